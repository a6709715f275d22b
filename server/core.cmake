# The application server's core: everything of zeb-appserver but its main(). The server, the
# tests and the fuzz project (which compiles it again with its own instrumentation) take the
# list from here.
set(ZEB_SERVER_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/appserver.h
  ${CMAKE_CURRENT_LIST_DIR}/appserver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/listener.h
  ${CMAKE_CURRENT_LIST_DIR}/listener.cpp
  ${CMAKE_CURRENT_LIST_DIR}/clientconnection.h
  ${CMAKE_CURRENT_LIST_DIR}/clientconnection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/workerpool.h
  ${CMAKE_CURRENT_LIST_DIR}/workprogress.h
  ${CMAKE_CURRENT_LIST_DIR}/workerpool.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dispatcher.h
  ${CMAKE_CURRENT_LIST_DIR}/dispatcher.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rdmcancelapurac.h
  ${CMAKE_CURRENT_LIST_DIR}/rdmcancelapurac.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rpcfailure.h
  ${CMAKE_CURRENT_LIST_DIR}/serversql.h
  ${CMAKE_CURRENT_LIST_DIR}/serversql.cpp
  ${CMAKE_CURRENT_LIST_DIR}/packetpipeline.h
  ${CMAKE_CURRENT_LIST_DIR}/packetpipeline.cpp
  ${CMAKE_CURRENT_LIST_DIR}/serverlog.h
  ${CMAKE_CURRENT_LIST_DIR}/serverlog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/signalwatcher.h
  ${CMAKE_CURRENT_LIST_DIR}/signalwatcher.cpp
)
