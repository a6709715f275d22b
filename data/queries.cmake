target_sources(Zeb08800Data PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/queries.h
  ${CMAKE_CURRENT_LIST_DIR}/queries.cpp
)
