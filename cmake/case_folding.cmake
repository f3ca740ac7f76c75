# The Unicode simple case folding table (CaseFolding.txt, statuses C and S) as C++ source:
# configure time reads Debian's unicode-data file and writes generated/depot/case_folding_table.inc,
# one "{from, to}," pair per line in ascending order of from.
#
# Defines EMW_CASE_FOLDING_FILE (the data file, overridable).

set(EMW_CASE_FOLDING_FILE "/usr/share/unicode/CaseFolding.txt" CACHE FILEPATH
    "Unicode CaseFolding.txt (Debian: unicode-data, installed by scripts/setup)")
if(NOT EXISTS "${EMW_CASE_FOLDING_FILE}")
  message(FATAL_ERROR "${EMW_CASE_FOLDING_FILE} is missing: run scripts/setup (it installs "
                      "unicode-data), or set EMW_CASE_FOLDING_FILE")
endif()
set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             "${EMW_CASE_FOLDING_FILE}")

file(STRINGS "${EMW_CASE_FOLDING_FILE}" _emw_fold_lines REGEX "^[0-9A-F]+; [CS]; [0-9A-F]+;")
set(_emw_fold_table "")
set(_emw_fold_count 0)
foreach(_line IN LISTS _emw_fold_lines)
  string(REGEX REPLACE "^([0-9A-F]+); [CS]; ([0-9A-F]+);.*$" "{0x\\1, 0x\\2},\n" _pair "${_line}")
  string(APPEND _emw_fold_table "${_pair}")
  math(EXPR _emw_fold_count "${_emw_fold_count} + 1")
endforeach()
if(_emw_fold_count LESS 1000)
  message(FATAL_ERROR "${EMW_CASE_FOLDING_FILE} holds only ${_emw_fold_count} simple foldings")
endif()
file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/generated/depot/case_folding_table.inc"
     CONTENT "// Generated from ${EMW_CASE_FOLDING_FILE} by cmake/case_folding.cmake.\n${_emw_fold_table}")
