# dolmer_options: the compile and link options of the project's own targets,
# and of nothing else (GoogleTest built from source keeps its own). Warnings
# become errors through CMAKE_COMPILE_WARNING_AS_ERROR, which the CI presets
# set.
add_library(dolmer_options INTERFACE)
if(MSVC)
  target_compile_options(dolmer_options INTERFACE /W4)
else()
  target_compile_options(dolmer_options INTERFACE -Wall -Wextra -Wpedantic)
endif()

if(DOLMER_SANITIZE)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    message(FATAL_ERROR "DOLMER_SANITIZE needs GCC or clang")
  endif()
  set(DOLMER_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all
      -fno-omit-frame-pointer)
  target_compile_options(dolmer_options INTERFACE ${DOLMER_SANITIZER_FLAGS})
  target_link_options(dolmer_options INTERFACE ${DOLMER_SANITIZER_FLAGS})
endif()

# clang-tidy for the Windows sources in a MinGW-w64 cross build. clang finds
# the MinGW-w64 C headers itself but not the C++ library of the compiler:
# it is handed the compiler's own C++ include folders.
option(DOLMER_WINDOWS_TIDY "Run clang-tidy for the MinGW-w64 target as the sources compile" OFF)
if(DOLMER_WINDOWS_TIDY)
  set(DOLMER_TIDY_COMMAND clang-tidy --quiet --extra-arg=--target=x86_64-w64-mingw32
      --extra-arg=-nostdinc++)
  foreach(folder IN LISTS CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
    if(folder MATCHES "/include/c\\+\\+")
      list(APPEND DOLMER_TIDY_COMMAND --extra-arg=-isystem${folder})
    endif()
  endforeach()
  set(CMAKE_CXX_CLANG_TIDY ${DOLMER_TIDY_COMMAND})
endif()
