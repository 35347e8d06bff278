# Windows specifics of the library, included by the top-level CMakeLists.txt
# under WIN32 (the windows preset cross-compiles with mingw-w64).
#
# The DLL must load on a bare Windows machine: it links the compiler's support
# code statically and uses no C++ runtime at all, so its import table names
# only KERNEL32 and the C runtime (calloc, free). Its maths are its own.
enable_language(RC)

configure_file(${PROJECT_SOURCE_DIR}/cmake/Rizoro_dura.rc.in
               ${PROJECT_BINARY_DIR}/Rizoro_dura.rc @ONLY)
target_sources(Rizoro_dura PRIVATE
  ${PROJECT_SOURCE_DIR}/cmake/Rizoro_dura.def
  ${PROJECT_BINARY_DIR}/Rizoro_dura.rc)
target_link_options(Rizoro_dura PRIVATE -static-libgcc -static-libstdc++)
# The import library for hosts that link at load time, named as MSVC hosts
# expect it; GNU ld finds it by -lRizoro_dura too.
set_target_properties(Rizoro_dura PROPERTIES IMPORT_PREFIX "" IMPORT_SUFFIX ".lib")

# Programs built here run under wine or on a bare machine: they carry their
# C++ runtime and thread library.
add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-static>)

# Tests run the Windows programs through wine, in a private prefix inside the
# build tree, without Mono/Gecko prompts or desktop entries.
find_program(VARNEL_WINE NAMES wine wine64)
if(VARNEL_WINE)
  set(VARNEL_WINEPREFIX ${PROJECT_BINARY_DIR}/wine-prefix)
  configure_file(${PROJECT_SOURCE_DIR}/tests/windows/wine-run.sh.in
                 ${PROJECT_BINARY_DIR}/wine-run.sh @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                  GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_BINARY_DIR}/wine-run.sh)
endif()

# varnel.exe: the host's header-only libraries compiled for the target.
if(VARNEL_HOST)
  include(${PROJECT_SOURCE_DIR}/cmake/windows-host/VarnelWindowsHost.cmake)
endif()
