# The window's libraries in the Windows build: SDL2 (static) and Dear ImGui with its SDL2 and
# SDL_Renderer back ends, built for mingw-w64 by scripts/setup-windows-window into
# EMW_WINDOWS_DEPS/window. Defines the same two targets as the Linux build takes from
# pkg-config: emw_sdl2 and emw_imgui (the latter with both back ends inside).
set(EMW_WINDOW_DEPS "${EMW_WINDOWS_DEPS}/window" CACHE PATH
    "SDL2 and Dear ImGui built for Windows (scripts/setup-windows-window)")
if(NOT EXISTS "${EMW_WINDOW_DEPS}/lib/libSDL2.a" OR NOT EXISTS "${EMW_WINDOW_DEPS}/lib/libimgui.a"
   OR NOT EXISTS "${EMW_WINDOW_DEPS}/lib/libstb.a")
  message(FATAL_ERROR "SDL2 and Dear ImGui for Windows are not in ${EMW_WINDOW_DEPS}: "
                      "run scripts/setup-windows (or build with -DEMW_WINDOW=OFF)")
endif()

# SDL2's own CMake package names the system libraries a static link needs.
find_package(SDL2 CONFIG REQUIRED PATHS "${EMW_WINDOW_DEPS}/lib/cmake/SDL2" NO_DEFAULT_PATH
             NO_CMAKE_FIND_ROOT_PATH)
add_library(emw_sdl2 INTERFACE)
target_link_libraries(emw_sdl2 INTERFACE SDL2::SDL2-static)
# The program has its own main (UTF-8 arguments from the wide command line), not SDL's.
target_compile_definitions(emw_sdl2 INTERFACE SDL_MAIN_HANDLED)

# stb as Debian's libstb gives it on Linux: headers named without their folder, code in a library.
add_library(emw_stb STATIC IMPORTED)
set_target_properties(emw_stb PROPERTIES
  IMPORTED_LOCATION "${EMW_WINDOW_DEPS}/lib/libstb.a"
  INTERFACE_INCLUDE_DIRECTORIES "${EMW_WINDOW_DEPS}/include/stb")

add_library(emw_imgui STATIC IMPORTED)
set_target_properties(emw_imgui PROPERTIES
  IMPORTED_LOCATION "${EMW_WINDOW_DEPS}/lib/libimgui.a"
  INTERFACE_INCLUDE_DIRECTORIES "${EMW_WINDOW_DEPS}/include/imgui;${EMW_WINDOW_DEPS}/include/imgui/backends"
  INTERFACE_LINK_LIBRARIES "emw_sdl2;emw_stb")
