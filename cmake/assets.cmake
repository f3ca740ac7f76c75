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
  message(STATUS "Brand art: not drawn (cross build without -DEMW_ART_GENERATOR=<host emw-art>)")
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
