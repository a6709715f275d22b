target_sources(RotGeral PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/eventmodel.h
  ${CMAKE_CURRENT_LIST_DIR}/eventmodel.cpp
)
