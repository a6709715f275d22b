# The form unit of the screen: one class, its implementation split by concern.
target_sources(Zeb08800Screen PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/TFRMCANCAPURAC.ui
  ${CMAKE_CURRENT_LIST_DIR}/cli_zeb08800.h
  ${CMAKE_CURRENT_LIST_DIR}/cli_zeb08800_layout.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cli_zeb08800_lifecycle.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cli_zeb08800_queries.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cli_zeb08800_remote.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cli_zeb08800_validators.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cli_zeb08800_notas.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cli_zeb08800_cancel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cli_zeb08800_listed.cpp
)
