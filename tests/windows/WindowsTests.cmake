# Tests of the Windows build, included by tests/CMakeLists.txt under WIN32
# after the tests that both builds share. Every Windows program runs through
# wine-run.sh (the cross-compiling emulator) in the build's own wine prefix,
# which the first test creates.

# The DLL's export and import tables and its version resource.
add_test(NAME pe_tables
  COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:Rizoro_dura> -DOBJDUMP=${CMAKE_OBJDUMP}
          -DNM=${CMAKE_NM} -DWINDRES=${CMAKE_RC_COMPILER} -DVERSION=${PROJECT_VERSION}
          -P ${CMAKE_CURRENT_LIST_DIR}/check_pe_tables.cmake)

if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  message(WARNING "wine not found: the Windows programs are built but cannot run (make deps)")
  return()
endif()
# A Windows host built against the installed package, linked to the DLL
# through its import library.
add_test(NAME installed_package
  COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR}
          -DWORK_DIR=${CMAKE_BINARY_DIR}/install-test -DGENERATOR=${CMAKE_GENERATOR}
          -DTOOLCHAIN=${CMAKE_TOOLCHAIN_FILE} -DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}
          -P ${CMAKE_CURRENT_LIST_DIR}/../install/check_install.cmake)

add_test(NAME wine_prefix COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} wineboot -i)
set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine)
get_property(windows_tests DIRECTORY PROPERTY TESTS)
list(REMOVE_ITEM windows_tests wine_prefix pe_tables)
set_tests_properties(${windows_tests} PROPERTIES FIXTURES_REQUIRED wine)

# varnel.exe against the Linux host on the same inputs: the same files, byte
# for byte. `make test` builds the default preset first.
if(VARNEL_HOST)
  set(VARNEL_LINUX_HOST ${PROJECT_SOURCE_DIR}/build/default/varnel CACHE FILEPATH
      "The Linux build's varnel, the reference of the Windows host's tests")
  set(compare sh ${CMAKE_CURRENT_LIST_DIR}/compare_hosts.sh ${VARNEL_LINUX_HOST}
      ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:varnel> ${PROJECT_SOURCE_DIR}/examples
      ${VARNEL_VECTOR_DIR}/..)
  set(work ${CMAKE_BINARY_DIR}/host-compare)
  # The host's maths is its own (host/maths.h), so even the replays' and
  # searches' last bits agree.
  foreach(example earth_fault three_relays replay_330kv fault_earth_zone1 fault_phase_zone1
                  fault_beyond_zone1 fault_reverse)
    add_test(NAME host_same_run_${example}
      COMMAND ${compare} ${work}/run_${example} run examples/${example}.toml
              --out out/${example}.csv --comtrade-out out/${example}.cfg
              --report out/${example}.html)
  endforeach()
  add_test(NAME host_same_fault
    COMMAND ${compare} ${work}/fault fault examples/fault_earth_zone1.toml --out out/fault.csv)
  add_test(NAME host_same_fault_options
    COMMAND ${compare} ${work}/fault_options fault --type L23 --location 65 --r-fault 0.05
            --out out/fault.csv)
  foreach(record handler-Comtrade1.cfg wisp-3.cfg wisp-4.CFG wisp-sample_ascii.cfg
                 wisp-sample_bin.cfg)
    string(MAKE_C_IDENTIFIER ${record} name)
    add_test(NAME host_same_comtrade_${name}
      COMMAND ${compare} ${work}/comtrade_${name} comtrade ../shared/comtrade/${record}
              --write out/copy.cfg)
  endforeach()
  add_test(NAME host_same_comtrade_phasors
    COMMAND ${compare} ${work}/comtrade_phasors comtrade ../shared/comtrade/wisp-3.cfg
            --phasors out/phasors.csv --rated-side secondary --rated-voltage 100
            --rated-current 1 --mimic-tau 0.05)
  foreach(jobs 1 3)
    add_test(NAME host_same_sweep_jobs_${jobs}
      COMMAND ${compare} ${work}/sweep_${jobs} sweep examples/sweep.toml --jobs ${jobs}
              --out out/sweep.csv --report out/sweep.html)
  endforeach()
  # A failing point in a worker: the same message, of the lowest failing point.
  add_test(NAME host_same_sweep_failure
    COMMAND ${compare} ${work}/sweep_failure sweep ${CMAKE_CURRENT_LIST_DIR}/failing_sweep.toml
            --jobs 3 --out out/sweep.csv)
  foreach(kind location plane)
    add_test(NAME host_same_search_${kind}
      COMMAND ${compare} ${work}/search_${kind} search examples/search_${kind}.toml --jobs 3
              --out out/search.csv --report out/search.html)
  endforeach()
  # Windows paths (a drive letter, backslashes, spaces, names beyond ASCII) and
  # inputs with CRLF.
  add_test(NAME host_windows_paths
    COMMAND ${CMAKE_COMMAND} -DWINE_RUN=${CMAKE_CROSSCOMPILING_EMULATOR}
            -DEXE=$<TARGET_FILE:varnel> -DLINUX_VARNEL=${VARNEL_LINUX_HOST}
            -DEXAMPLES=${PROJECT_SOURCE_DIR}/examples -DRECORDS=${VARNEL_VECTOR_DIR}/../comtrade
            -DWORK=${work}/paths
            -P ${CMAKE_CURRENT_LIST_DIR}/check_windows_paths.cmake)
  # Without libsamplerate, a record that needs resampling is refused.
  add_test(NAME host_refuses_resampling
    COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:varnel> comtrade
            Z:${VARNEL_VECTOR_DIR}/../comtrade/wisp-3.cfg --phasors Z:${work}/refused.csv
            --rated-voltage 100 --rated-current 1 --samples-per-cycle 20)
  set_tests_properties(host_refuses_resampling PROPERTIES
    PASS_REGULAR_EXPRESSION "needs resampling.*no resampler \\(libsamplerate\\)")
  get_property(host_tests DIRECTORY PROPERTY TESTS)
  list(FILTER host_tests INCLUDE REGEX "^host_")
  set_tests_properties(${host_tests} PROPERTIES FIXTURES_REQUIRED wine)
  if(NOT EXISTS ${VARNEL_LINUX_HOST})
    message(STATUS "${VARNEL_LINUX_HOST} is not built yet: the host comparisons need it")
  endif()
endif()
