target_sources(RotGeralBase PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/dataset.h
  ${CMAKE_CURRENT_LIST_DIR}/dataset.cpp
  ${CMAKE_CURRENT_LIST_DIR}/datasetmodel.h
  ${CMAKE_CURRENT_LIST_DIR}/datasetmodel.cpp
)
