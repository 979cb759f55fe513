# The win32 layer, by service, for every target that links the real seam.
set(platform_win32_sources
  ${CMAKE_CURRENT_LIST_DIR}/nt.cpp
  ${CMAKE_CURRENT_LIST_DIR}/files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/listing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/registry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/session.cpp
  ${CMAKE_CURRENT_LIST_DIR}/process.cpp)
