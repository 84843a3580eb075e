# Finds GoogleTest for the test suite. dolmer itself needs only the standard
# library; the tests are built when GoogleTest is there (AUTO), always (ON:
# its absence is an error) or never (OFF). Sets DOLMER_TESTS_ENABLED and
# provides GTest::gtest_main when enabled.
set(DOLMER_TESTS_ENABLED OFF)
if(DOLMER_BUILD_TESTS STREQUAL "OFF")
  return()
endif()

if(CMAKE_CROSSCOMPILING)
  # A cross build cannot use the build machine's GoogleTest: it builds it
  # from the source Debian ships.
  set(DOLMER_GOOGLETEST_SOURCE /usr/src/googletest/googletest
      CACHE PATH "GoogleTest's source tree (the googletest folder inside the release)")
  set(DOLMER_GOOGLETEST_PACKAGE "Debian package googletest")
  if(EXISTS ${DOLMER_GOOGLETEST_SOURCE}/CMakeLists.txt)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(${DOLMER_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    # Its warnings are its own business.
    set_target_properties(gtest gtest_main PROPERTIES COMPILE_WARNING_AS_ERROR OFF CXX_CLANG_TIDY "")
    # GoogleTest 1.12 and later name it so themselves.
    if(NOT TARGET GTest::gtest_main)
      add_library(GTest::gtest_main ALIAS gtest_main)
    endif()
    set(DOLMER_GTEST_FOUND ON)
  endif()
else()
  set(DOLMER_GOOGLETEST_PACKAGE "Debian package libgtest-dev")
  find_package(GTest QUIET)
  set(DOLMER_GTEST_FOUND ${GTest_FOUND})
endif()

if(DOLMER_GTEST_FOUND)
  set(DOLMER_TESTS_ENABLED ON)
elseif(DOLMER_BUILD_TESTS STREQUAL "ON")
  message(FATAL_ERROR "DOLMER_BUILD_TESTS is ON but GoogleTest was not found; "
                      "install it (${DOLMER_GOOGLETEST_PACKAGE}) or configure with "
                      "-DDOLMER_BUILD_TESTS=OFF")
else()
  message(STATUS "GoogleTest not found (${DOLMER_GOOGLETEST_PACKAGE}): the tests are left out")
endif()
