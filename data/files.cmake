# The module's data layer: the database queries and the application-server side.
include(${CMAKE_CURRENT_LIST_DIR}/queries.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/remote.cmake)
