# The host's readers, fuzzed: every file the host reads. Included from
# fuzz/CMakeLists.txt when the host is built; the host's objects carry the
# preset's instrumentation already.
foreach(name scenario phasor_csv fault_toml)
  add_executable(${name}_fuzzer ${CMAKE_CURRENT_LIST_DIR}/${name}_fuzzer.cpp)
  target_link_libraries(${name}_fuzzer PRIVATE varnel_host varnel_warnings)
  target_link_options(${name}_fuzzer PRIVATE -fsanitize=fuzzer)
endforeach()
target_link_libraries(fault_toml_fuzzer PRIVATE varnel_fault)
if(TARGET varnel_comtrade)
  add_executable(comtrade_fuzzer ${PROJECT_SOURCE_DIR}/host/comtrade/comtrade_fuzz.cpp)
  target_link_libraries(comtrade_fuzzer PRIVATE varnel_comtrade varnel_warnings)
  target_link_options(comtrade_fuzzer PRIVATE -fsanitize=fuzzer)
endif()
