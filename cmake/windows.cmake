# The Windows build: header-only dependencies taken from the build machine without its whole
# include folder, and the program's resources (icons, version block, manifest).

# nlohmann-json is header-only. Its folder is linked into the build tree alone, so that the cross
# compiler never sees the build machine's /usr/include.
set(EMW_NLOHMANN_DIR "/usr/include/nlohmann" CACHE PATH "Folder of nlohmann-json's headers")
if(NOT EXISTS "${EMW_NLOHMANN_DIR}/json.hpp")
  message(FATAL_ERROR "nlohmann-json not found in ${EMW_NLOHMANN_DIR} (apt-get install nlohmann-json3-dev)")
endif()
set(_third_party "${CMAKE_BINARY_DIR}/third_party/include")
file(MAKE_DIRECTORY "${_third_party}")
if(NOT EXISTS "${_third_party}/nlohmann")
  file(CREATE_LINK "${EMW_NLOHMANN_DIR}" "${_third_party}/nlohmann" SYMBOLIC)
endif()
add_library(nlohmann_json INTERFACE)
target_include_directories(nlohmann_json SYSTEM INTERFACE "${_third_party}")
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)

# ---- Icons -------------------------------------------------------------------------------------
# Two icon files: the game's (index 0) and the devkit's (index 1). EMW_ICON_DIR names a folder
# holding game.ico and devkit.ico; without it the build draws PLACEHOLDER icons with a small
# program of its own, compiled for the build machine.
set(EMW_ICON_DIR "" CACHE PATH "Folder with game.ico and devkit.ico (default: placeholder icons)")
set(EMW_HOST_CXX "c++" CACHE STRING "C++ compiler of the build machine, for build-time programs")
if(EMW_ICON_DIR)
  set(EMW_ICON_GAME "${EMW_ICON_DIR}/game.ico")
  set(EMW_ICON_DEVKIT "${EMW_ICON_DIR}/devkit.ico")
  set(_icon_depends "${EMW_ICON_GAME}" "${EMW_ICON_DEVKIT}")
else()
  set(_icons "${CMAKE_BINARY_DIR}/generated/icons")
  set(_tool "${CMAKE_BINARY_DIR}/host/placeholder_icons")
  set(_tool_source "${CMAKE_SOURCE_DIR}/tools/placeholder-icons/placeholder_icons.cpp")
  set(EMW_ICON_GAME "${_icons}/game.ico")
  set(EMW_ICON_DEVKIT "${_icons}/devkit.ico")
  add_custom_command(
    OUTPUT "${EMW_ICON_GAME}" "${EMW_ICON_DEVKIT}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${_icons}" "${CMAKE_BINARY_DIR}/host"
    COMMAND ${EMW_HOST_CXX} -std=c++17 -O2 "${_tool_source}" -lz -o "${_tool}"
    COMMAND "${_tool}" "${_icons}"
    DEPENDS "${_tool_source}"
    COMMENT "Drawing the placeholder icons"
    VERBATIM)
  set(_icon_depends "${EMW_ICON_GAME}" "${EMW_ICON_DEVKIT}")
  message(STATUS "Icons: PLACEHOLDER (set EMW_ICON_DIR for the brand art)")
endif()

# ---- Resource script ---------------------------------------------------------------------------
set(EMW_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
set(EMW_VERSION_QUAD "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
set(EMW_MANIFEST_FILE "${CMAKE_BINARY_DIR}/generated/EMWUpdate.manifest")
configure_file("${CMAKE_SOURCE_DIR}/src/app/resources/EMWUpdate.manifest" "${EMW_MANIFEST_FILE}" @ONLY)
set(EMW_RESOURCE_SCRIPT "${CMAKE_BINARY_DIR}/generated/EMWUpdate.rc")
configure_file("${CMAKE_SOURCE_DIR}/src/app/resources/EMWUpdate.rc.in" "${EMW_RESOURCE_SCRIPT}" @ONLY)
set_source_files_properties("${EMW_RESOURCE_SCRIPT}" PROPERTIES
  OBJECT_DEPENDS "${_icon_depends};${EMW_MANIFEST_FILE}")
