target_sources(RotGeral PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/keys.h
  ${CMAKE_CURRENT_LIST_DIR}/keys.cpp
  ${CMAKE_CURRENT_LIST_DIR}/canvas.h
  ${CMAKE_CURRENT_LIST_DIR}/canvas.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dbgrid.h
  ${CMAKE_CURRENT_LIST_DIR}/dbgrid.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lookupdialog.h
  ${CMAKE_CURRENT_LIST_DIR}/lookupdialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/btnpesquisa.h
  ${CMAKE_CURRENT_LIST_DIR}/btnpesquisa.cpp
)
