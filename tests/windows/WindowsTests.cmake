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
