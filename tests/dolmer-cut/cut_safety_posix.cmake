# dolmer-cut as a whole through the real system on Linux: what sits at a
# piece name, a full disk, a small file system, signals, a list read from
# a FIFO or a pipe (system).
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND TARGET dolmer-cut)
  add_executable(dolmer_cut_safety_tests cut_safety_posix_test.cpp cut_list_posix_test.cpp)
  target_link_libraries(dolmer_cut_safety_tests PRIVATE dolmer_linux_faults GTest::gtest_main)
  add_dependencies(dolmer_cut_safety_tests dolmer-cut)
  dolmer_discover_tests(dolmer_cut_safety_tests system)
endif()
