# Fonts from the npm packages (installed by scripts/setup), the brand art drawn by tools/emw-art at
# build time, and C++ sources that embed both into the program.
#
# Defines for later parts of the build:
#   EMW_ART_DIR                  folder of the generated pictures (empty when no art is built)
#   EMW_GAME_ICO, EMW_DEVKIT_ICO the Windows icon files (PNG entries 16 to 256 px)
#   emw_art                      target that draws them
#   emw_embed(<var> <symbol> <file>)  appends to <var> a generated source defining the file's
#                                bytes as <symbol>[] and <symbol>_size

set(EMW_FONT_DISPLAY "${EMW_FONT_DIR}/cinzel-decorative/700Bold/CinzelDecorative_700Bold.ttf")
set(EMW_FONT_CAPS "${EMW_FONT_DIR}/cinzel/400Regular/Cinzel_400Regular.ttf")
set(EMW_FONT_BODY "${EMW_FONT_DIR}/fira-sans/400Regular/FiraSans_400Regular.ttf")
set(EMW_FONT_STRONG "${EMW_FONT_DIR}/fira-sans/600SemiBold/FiraSans_600SemiBold.ttf")

set(_emw_fonts_present TRUE)
foreach(_font ${EMW_FONT_DISPLAY} ${EMW_FONT_CAPS} ${EMW_FONT_BODY} ${EMW_FONT_STRONG})
  if(NOT EXISTS "${_font}")
    set(_emw_fonts_present FALSE)
    set(_emw_missing_font "${_font}")
  endif()
endforeach()
if(NOT _emw_fonts_present AND EMW_WINDOW)
  message(FATAL_ERROR "Font ${_emw_missing_font} is missing: run scripts/setup "
                      "(it runs npm ci in src/ui/assets/fonts), or set EMW_FONT_DIR")
endif()

function(emw_embed out_var symbol input)
  set(output "${CMAKE_BINARY_DIR}/generated/embed/${symbol}.cpp")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" -DINPUT=${input} -DOUTPUT=${output} -DSYMBOL=${symbol}
            -P "${CMAKE_SOURCE_DIR}/cmake/embed_file.cmake"
    DEPENDS "${input}" "${CMAKE_SOURCE_DIR}/cmake/embed_file.cmake"
    COMMENT "Embedding ${symbol}"
    VERBATIM)
  set(${out_var} ${${out_var}} "${output}" PARENT_SCOPE)
endfunction()

# --- Brand art --------------------------------------------------------------------------------------
set(EMW_ART_DIR "")
set(EMW_GAME_ICO "")
set(EMW_DEVKIT_ICO "")
set(_emw_art_program "")
if(NOT _emw_fonts_present)
  message(STATUS "Brand art: not drawn (fonts missing; run scripts/setup)")
elseif(NOT EMW_ART_GENERATOR STREQUAL "")
  set(_emw_art_program "${EMW_ART_GENERATOR}")
elseif(NOT CMAKE_CROSSCOMPILING)
  add_subdirectory(tools/emw-art)
  set(_emw_art_program "$<TARGET_FILE:emw-art>")
  set(_emw_art_depends emw-art)
else()
  # A cross build compiles the generator for the build machine itself, with that machine's C++
  # compiler and its stb headers (the target's compiler could not run the result).
  set(EMW_HOST_CXX "c++" CACHE STRING "C++ compiler of the build machine, for build-time programs")
  find_program(EMW_HOST_PKG_CONFIG NAMES pkg-config NO_CMAKE_FIND_ROOT_PATH)
  set(_emw_stb_flags "")
  if(EMW_HOST_PKG_CONFIG)
    execute_process(COMMAND "${EMW_HOST_PKG_CONFIG}" --cflags --libs stb
                    OUTPUT_VARIABLE _emw_stb_flags OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE _emw_stb_result)
    if(NOT _emw_stb_result EQUAL 0)
      set(_emw_stb_flags "")
    endif()
  endif()
  if(_emw_stb_flags STREQUAL "")
    message(FATAL_ERROR "The build machine's stb (libstb-dev) is needed to draw the brand art")
  endif()
  separate_arguments(_emw_stb_flags UNIX_COMMAND "${_emw_stb_flags}")
  file(GLOB _emw_art_sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tools/emw-art/*.cpp")
  set(_emw_art_program "${CMAKE_BINARY_DIR}/host/emw-art")
  add_custom_command(
    OUTPUT "${_emw_art_program}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_BINARY_DIR}/host"
    COMMAND ${EMW_HOST_CXX} -std=c++20 -O2 ${_emw_art_sources} ${_emw_stb_flags}
            -o "${_emw_art_program}"
    DEPENDS ${_emw_art_sources} "${CMAKE_SOURCE_DIR}/tools/emw-art/art.h"
    COMMENT "Building the brand art generator for the build machine"
    VERBATIM)
  set(_emw_art_depends "${_emw_art_program}")
endif()

if(NOT _emw_art_program STREQUAL "")
  set(EMW_ART_DIR "${CMAKE_BINARY_DIR}/generated/art")
  set(_emw_art_outputs
      "${EMW_ART_DIR}/window_icon_64.png" "${EMW_ART_DIR}/emblem_128.png"
      "${EMW_ART_DIR}/wordmark_480x179.png" "${EMW_ART_DIR}/wordmark_973x363.png"
      "${EMW_ART_DIR}/game.ico" "${EMW_ART_DIR}/devkit.ico")
  foreach(_size 16 20 24 32 40 48 64 96 128 256)
    list(APPEND _emw_art_outputs "${EMW_ART_DIR}/game_${_size}.png" "${EMW_ART_DIR}/devkit_${_size}.png")
  endforeach()
  add_custom_command(
    OUTPUT ${_emw_art_outputs}
    COMMAND "${_emw_art_program}" --font "${EMW_FONT_DISPLAY}" --out "${EMW_ART_DIR}"
    DEPENDS ${_emw_art_depends} "${EMW_FONT_DISPLAY}"
    COMMENT "Drawing the brand art"
    VERBATIM)
  add_custom_target(emw_art ALL DEPENDS ${_emw_art_outputs})
  set(EMW_GAME_ICO "${EMW_ART_DIR}/game.ico")
  set(EMW_DEVKIT_ICO "${EMW_ART_DIR}/devkit.ico")
endif()
