# GoogleTest built from source with the project's own compiler, for builds
# whose target cannot use the build machine's installed GoogleTest (a cross
# build for Windows). Debian ships the source in the googletest package.
# Provides GTest::gtest and GTest::gtest_main, as find_package(GTest) does.
set(DOLMER_GOOGLETEST_SOURCE /usr/src/googletest/googletest
    CACHE PATH "GoogleTest's source tree (the googletest folder inside the release)")
if(NOT EXISTS ${DOLMER_GOOGLETEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "No GoogleTest source in ${DOLMER_GOOGLETEST_SOURCE}; "
                      "install Debian's googletest package or set DOLMER_GOOGLETEST_SOURCE")
endif()

set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${DOLMER_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
