# Cross-compiling for 64-bit Windows with MinGW-w64 on Linux:
#   cmake --preset windows    (or -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake)
# The -posix compilers carry the threading std::mutex needs, which GoogleTest
# uses. Everything is linked statically, so dolmer.exe needs no DLLs beside
# the system's. Programs built here run under Wine, which CTest uses to run
# the tests.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(DOLMER_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${DOLMER_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${DOLMER_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${DOLMER_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${DOLMER_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# Wine runs through cmake/wine-fixed-layout.sh, which turns off address
# randomisation for it: see that script for why.
find_program(DOLMER_WINE NAMES wine wine64)
find_program(DOLMER_SETARCH NAMES setarch)
if(DOLMER_WINE AND DOLMER_SETARCH)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-fixed-layout.sh)
elseif(DOLMER_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${DOLMER_WINE})
endif()
