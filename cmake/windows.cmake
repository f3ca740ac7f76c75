# The Windows build: header-only dependencies taken from the build machine without its whole
# include folder. (The program's resources are in windows_resources.cmake, after the brand art.)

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
