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

# Release builds, from which the packages are made, name the sources
# relative to the source and build folders wherever a path reaches the
# binary (__FILE__, debug information), so that the same commit built in
# another folder gives the same bytes.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_compile_options(dolmer_options INTERFACE
    "$<$<CONFIG:Release>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=;-ffile-prefix-map=${PROJECT_BINARY_DIR}/=>")
endif()

# dolmer_strict_warnings: the stricter set that the program's own sources
# build under; the tests keep dolmer_options, since GoogleTest's macros trip
# -Wshadow and its kin.
add_library(dolmer_strict_warnings INTERFACE)
if(NOT MSVC)
  target_compile_options(dolmer_strict_warnings INTERFACE -Wconversion -Wsign-conversion -Wshadow
    -Wold-style-cast -Wnon-virtual-dtor -Wnull-dereference)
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

# dolmer_add_program(NAME LIBRARY DESCRIPTION): the executable NAME from its
# folder's this_program.cpp (the program's binding to the frame), the
# platform's entry point and LIBRARY, with what every program links the same
# way: wmain, the manifest and a version resource that carries DESCRIPTION
# on Windows, the C++ runtime linked in elsewhere (loading the shared one is
# half of what a run on one small container costs, bench/README.md).
function(dolmer_add_program name library description)
  add_executable(${name} this_program.cpp)
  # Every program lands at the top of the build folder, where scripts and
  # the quick start find it.
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
  target_link_libraries(${name} PRIVATE ${library} dolmer_platform dolmer_entry
                        dolmer_strict_warnings)
  if(WIN32)
    # The manifest and the resource script, with the project's version.
    set(DOLMER_PROGRAM ${name})
    set(DOLMER_PROGRAM_DESCRIPTION "${description}")
    set(DOLMER_VERSION_QUAD
        ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0)
    string(REPLACE "." "," DOLMER_VERSION_COMMAS ${DOLMER_VERSION_QUAD})
    file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE DOLMER_COPYRIGHT REGEX "^Copyright " LIMIT_COUNT 1)
    set(windows ${PROJECT_SOURCE_DIR}/src/platform/windows)
    set(DOLMER_MANIFEST ${PROJECT_BINARY_DIR}/generated/dolmer.manifest)
    configure_file(${windows}/dolmer.manifest.in ${DOLMER_MANIFEST} @ONLY)
    set(resources ${PROJECT_BINARY_DIR}/generated/${name}.rc)
    configure_file(${windows}/program.rc.in ${resources} @ONLY)
    target_sources(${name} PRIVATE ${resources})
    set_source_files_properties(${resources} PROPERTIES OBJECT_DEPENDS ${DOLMER_MANIFEST})
    if(MINGW)
      target_link_options(${name} PRIVATE -municode)
    endif()
  elseif(DOLMER_STATIC_RUNTIME AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" AND NOT APPLE
         AND NOT DOLMER_SANITIZE)
    target_link_options(${name} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()
