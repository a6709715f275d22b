target_sources(RotGeralBase PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/exceptions.h
  ${CMAKE_CURRENT_LIST_DIR}/datetime.h
  ${CMAKE_CURRENT_LIST_DIR}/datetime.cpp
  ${CMAKE_CURRENT_LIST_DIR}/datatable.h
  ${CMAKE_CURRENT_LIST_DIR}/datatable.cpp
  ${CMAKE_CURRENT_LIST_DIR}/podbuffer.h
  ${CMAKE_CURRENT_LIST_DIR}/podbuffer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/variant.h
)
