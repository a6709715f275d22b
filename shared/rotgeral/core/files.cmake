target_sources(RotGeral PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/eventmodel.h
  ${CMAKE_CURRENT_LIST_DIR}/eventmodel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/routines.h
  ${CMAKE_CURRENT_LIST_DIR}/routines.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hostcontext.h
  ${CMAKE_CURRENT_LIST_DIR}/hostcontext.cpp
  ${CMAKE_CURRENT_LIST_DIR}/application.h
  ${CMAKE_CURRENT_LIST_DIR}/application.cpp
  ${CMAKE_CURRENT_LIST_DIR}/messages.h
  ${CMAKE_CURRENT_LIST_DIR}/messages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dialogs.h
  ${CMAKE_CURRENT_LIST_DIR}/dialogs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rotigeral.h
  ${CMAKE_CURRENT_LIST_DIR}/rotigeral.cpp
)
