# Fails when the full name of a test in the build folder BUILD, as CTEST
# lists it, is longer than WIDTH characters; names every such test.
#   cmake -DCTEST=ctest -DBUILD=build/default -DWIDTH=80 -P test_names_fit.cmake
#
# CTest writes Testing/Temporary/LastTest.log of the folder it runs in, even
# when it only lists: run in BUILD itself, it would replace the log of the
# very run this test is part of, where CI reads each skip's reason. It lists
# from a folder of its own whose test file takes in BUILD's.
get_filename_component(BUILD "${BUILD}" ABSOLUTE)
set(listing_folder "${BUILD}/test_names_fit")
file(REMOVE_RECURSE "${listing_folder}")
file(WRITE "${listing_folder}/CTestTestfile.cmake" "subdirs(\"${BUILD}\")\n")
execute_process(COMMAND ${CTEST} --test-dir ${listing_folder} --show-only=json-v1
                OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ctest could not list the tests of ${BUILD}")
endif()
string(JSON count LENGTH "${listing}" tests)
if(count EQUAL 0)
  message(FATAL_ERROR "ctest lists no tests in ${BUILD}")
endif()
math(EXPR last "${count} - 1")
set(too_long "")
foreach(index RANGE ${last})
  string(JSON name GET "${listing}" tests ${index} name)
  string(LENGTH "${name}" length)
  if(length GREATER WIDTH)
    string(APPEND too_long "\n  ${length}: ${name}")
  endif()
endforeach()
if(too_long)
  message(FATAL_ERROR "test names longer than ${WIDTH} characters:${too_long}")
endif()
message(STATUS "${count} test names, none longer than ${WIDTH} characters")
