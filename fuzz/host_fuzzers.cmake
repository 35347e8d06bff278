# The host's readers, fuzzed: every file the host reads. Included from
# fuzz/CMakeLists.txt when the host is built; the host's objects carry the
# preset's instrumentation already.
foreach(name scenario phasor_csv fault_toml)
  add_executable(${name}_fuzzer ${CMAKE_CURRENT_LIST_DIR}/${name}_fuzzer.cpp)
  target_link_libraries(${name}_fuzzer PRIVATE varnel_host varnel_warnings)
  target_link_options(${name}_fuzzer PRIVATE -fsanitize=fuzzer)
endforeach()
target_link_libraries(fault_toml_fuzzer PRIVATE varnel_fault)
# The relay library from the instrumented objects, loaded by the scenario
# fuzzer to run what it read; linked without --no-undefined, as the
# sanitizers' runtime comes with the fuzzer.
add_library(scenario_fuzzer_relay SHARED $<TARGET_OBJECTS:varnel_model>)
set_target_properties(scenario_fuzzer_relay PROPERTIES PREFIX "")
add_dependencies(scenario_fuzzer scenario_fuzzer_relay)
target_compile_definitions(scenario_fuzzer PRIVATE
  VARNEL_FUZZ_RELAY="$<TARGET_FILE:scenario_fuzzer_relay>")
target_link_libraries(scenario_fuzzer PRIVATE varnel_replay varnel_fault)
foreach(name comtrade sweep)
  add_executable(${name}_fuzzer ${CMAKE_CURRENT_LIST_DIR}/${name}_fuzzer.cpp)
  target_link_options(${name}_fuzzer PRIVATE -fsanitize=fuzzer)
endforeach()
target_link_libraries(comtrade_fuzzer PRIVATE varnel_comtrade varnel_warnings)
target_link_libraries(sweep_fuzzer PRIVATE varnel_study varnel_warnings)
