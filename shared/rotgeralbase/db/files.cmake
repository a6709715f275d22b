target_sources(RotGeralBase PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/dbconnection.h
  ${CMAKE_CURRENT_LIST_DIR}/dbconnection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dtmdbgeral.h
  ${CMAKE_CURRENT_LIST_DIR}/dtmdbgeral.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sqlparams.h
  ${CMAKE_CURRENT_LIST_DIR}/sqlparams.cpp
  ${CMAKE_CURRENT_LIST_DIR}/adoibquery.h
  ${CMAKE_CURRENT_LIST_DIR}/adoibquery.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dbdialect.h
  ${CMAKE_CURRENT_LIST_DIR}/dbdialect.cpp
  ${CMAKE_CURRENT_LIST_DIR}/writetransaction.h
  ${CMAKE_CURRENT_LIST_DIR}/writetransaction.cpp
)
