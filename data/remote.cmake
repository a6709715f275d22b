target_sources(Zeb08800Data PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/remote.h
  ${CMAKE_CURRENT_LIST_DIR}/remote.cpp
)
