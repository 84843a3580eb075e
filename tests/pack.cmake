# dolmer-pack's tests: its command line and its packing over the fake
# platform (unit), and the built dolmer-pack under real faults (system).
add_executable(dolmer_pack_unit_tests pack_command_line_test.cpp pack_test.cpp)
target_link_libraries(dolmer_pack_unit_tests PRIVATE dolmer_pack dolmer_fake_platform
                      GTest::gtest_main)
dolmer_discover_tests(dolmer_pack_unit_tests unit)
