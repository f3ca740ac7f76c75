# Cross build for 64-bit Windows with Debian's mingw-w64 toolchain.
#
# The -posix compilers are named on purpose: their C++ library has std::thread and std::mutex
# (winpthreads), and installing the -win32 variant flips the unsuffixed names to it.
#
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# Test programs run under wine (CMAKE_CROSSCOMPILING_EMULATOR); scripts/build-windows and
# scripts/test-windows wrap all of it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(EMW_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${EMW_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${EMW_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${EMW_MINGW_TRIPLE}-windres)

# Libraries and headers built for the target by scripts/setup --windows (GoogleTest, the
# header-only cpp-httplib for the test servers), kept per machine.
if(NOT DEFINED EMW_WINDOWS_DEPS)
  if(DEFINED ENV{EMW_WINDOWS_DEPS})
    set(EMW_WINDOWS_DEPS "$ENV{EMW_WINDOWS_DEPS}")
  elseif(DEFINED ENV{XDG_CACHE_HOME})
    set(EMW_WINDOWS_DEPS "$ENV{XDG_CACHE_HOME}/emwupdate/windows")
  else()
    set(EMW_WINDOWS_DEPS "$ENV{HOME}/.cache/emwupdate/windows")
  endif()
endif()
set(EMW_WINDOWS_DEPS "${EMW_WINDOWS_DEPS}" CACHE PATH "Windows builds of the test dependencies")

# Libraries and headers of the target come from the mingw sysroot and from those prefixes;
# programs are the build machine's.
set(CMAKE_FIND_ROOT_PATH /usr/${EMW_MINGW_TRIPLE} "${EMW_WINDOWS_DEPS}/googletest")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config of the target's .pc files (libgcrypt, zlib).
set(PKG_CONFIG_EXECUTABLE ${EMW_MINGW_TRIPLE}-pkg-config CACHE FILEPATH "pkg-config for the target")

# Static everything: the program then imports only system DLLs.
# (CMAKE_FIND_LIBRARY_SUFFIXES is set to .a by the project: CMake's platform files reset it.)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs run under wine, through a wrapper that gives each build folder a wine prefix of
# its own (its registry, certificate stores and temporary folder are the tests').
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run")
