# Resources of the Windows program: the two icon groups drawn by the brand art generator (the
# game's at index 0, the devkit's at index 1, PNG images 16 to 256 px), the version block and the
# application manifest. Needs EMW_GAME_ICO / EMW_DEVKIT_ICO from assets.cmake.
#
# Defines EMW_RESOURCE_SCRIPT, the resource script to add to a program's sources.
if(EMW_GAME_ICO STREQUAL "" OR EMW_DEVKIT_ICO STREQUAL "")
  message(FATAL_ERROR "The Windows program's icons come from the brand art, which this build "
                      "cannot draw (see the 'Brand art' line above; scripts/setup installs the fonts)")
endif()

set(EMW_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
set(EMW_VERSION_QUAD "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
set(EMW_ICON_GAME "${EMW_GAME_ICO}")
set(EMW_ICON_DEVKIT "${EMW_DEVKIT_ICO}")
set(EMW_MANIFEST_FILE "${CMAKE_BINARY_DIR}/generated/EMWUpdate.manifest")
configure_file("${CMAKE_SOURCE_DIR}/src/app/resources/EMWUpdate.manifest" "${EMW_MANIFEST_FILE}" @ONLY)
set(EMW_RESOURCE_SCRIPT "${CMAKE_BINARY_DIR}/generated/EMWUpdate.rc")
configure_file("${CMAKE_SOURCE_DIR}/src/app/resources/EMWUpdate.rc.in" "${EMW_RESOURCE_SCRIPT}" @ONLY)
# windres reads the icon files; the compile waits for the art to be drawn.
set_source_files_properties("${EMW_RESOURCE_SCRIPT}" PROPERTIES
  OBJECT_DEPENDS "${EMW_GAME_ICO};${EMW_DEVKIT_ICO};${EMW_MANIFEST_FILE}")
