target_sources(Zeb08800 PRIVATE ${CMAKE_CURRENT_LIST_DIR}/pkg_zeb08800.cpp)
