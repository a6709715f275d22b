target_sources(RotGeral PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/netconnection.h
  ${CMAKE_CURRENT_LIST_DIR}/netconnection.cpp
)
