# The icon and the version (CMake's project version) of a Windows program,
# as a resource compiled by windres into the executable.
function(morvane_windows_resource target description)
  set(RC_NAME ${target})
  set(RC_DESCRIPTION "${description}")
  set(RC_ICON_LINE "1 ICON \"${PROJECT_SOURCE_DIR}/data/morvane.ico\"")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/windows-version.rc.in ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
endfunction()
