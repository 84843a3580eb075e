# dolmer-pack's tests: its command line and its packing over the fake
# platform (unit), and the built dolmer-pack under real faults (system).
add_executable(dolmer_pack_unit_tests pack_command_line_test.cpp pack_test.cpp)
target_link_libraries(dolmer_pack_unit_tests PRIVATE dolmer_pack dolmer_fake_platform
                      dolmer_test_containers GTest::gtest_main)
dolmer_discover_tests(dolmer_pack_unit_tests unit)

# Packing in-process over the real platform, on every system; on POSIX also
# the built binary, started by the runner of whichever binary DOLMER_BINARY
# names: here dolmer-pack.
add_executable(dolmer_pack_system_tests pack_platform_test.cpp)
target_link_libraries(dolmer_pack_system_tests PRIVATE dolmer_pack dolmer_platform
                      dolmer_fake_platform GTest::gtest_main)
dolmer_discover_tests(dolmer_pack_system_tests system)
if(NOT WIN32)
  target_sources(dolmer_pack_system_tests PRIVATE pack_end_to_end_test.cpp)
  target_link_libraries(dolmer_pack_system_tests PRIVATE dolmer_test_support)
  target_compile_definitions(dolmer_pack_system_tests PRIVATE DOLMER_VERSION="${PROJECT_VERSION}")
  add_dependencies(dolmer_pack_system_tests dolmer dolmer-pack)
endif()
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  target_sources(dolmer_pack_system_tests PRIVATE pack_faults_test.cpp)
  target_link_libraries(dolmer_pack_system_tests PRIVATE dolmer_linux_faults)
endif()

# The round trip over many generated containers, on the built binaries and
# against the model.
if(Python3_FOUND AND NOT WIN32)
  add_test(NAME pack_round_trip
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/model/round_trip.py
            $<TARGET_FILE:dolmer> $<TARGET_FILE:dolmer-pack>)
  set_tests_properties(pack_round_trip PROPERTIES LABELS "system;slow")
endif()
