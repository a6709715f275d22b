# The wire codec (JSON-RPC messages and data packets) lives in RotGeralBase for the application
# server; the connection component, which blocks the user interface while it waits, lives in
# RotGeral (rotgeral/net).
if(NOT TARGET simdjson::simdjson)
  find_package(simdjson REQUIRED)
endif()
target_sources(RotGeralBase PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/jsonwriter.h
  ${CMAKE_CURRENT_LIST_DIR}/jsonwriter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/datapacket.h
  ${CMAKE_CURRENT_LIST_DIR}/datapacket.cpp
  ${CMAKE_CURRENT_LIST_DIR}/packetdecoder_p.h
  ${CMAKE_CURRENT_LIST_DIR}/rpcmessage.h
  ${CMAKE_CURRENT_LIST_DIR}/rpcmessage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sharedtoken.h
  ${CMAKE_CURRENT_LIST_DIR}/sharedtoken.cpp
  ${CMAKE_CURRENT_LIST_DIR}/listsummary.h
  ${CMAKE_CURRENT_LIST_DIR}/listsummary.cpp
)
target_link_libraries(RotGeralBase PRIVATE simdjson::simdjson)
