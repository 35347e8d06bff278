# Installs the build at BUILD_DIR into WORK_DIR/prefix, as a host author
# would, then configures, builds and runs the host project in this folder
# against it with find_package(Varnel).
#   optional: TOOLCHAIN (cross build of the host), EMULATOR (to run it),
#   C_FLAGS and LINK_FLAGS (those of the build, e.g. its sanitizers)
cmake_minimum_required(VERSION 3.25)
foreach(var BUILD_DIR WORK_DIR GENERATOR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} not given")
  endif()
endforeach()
set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(file include/varnel/instance.h include/varnel/fields.json
             lib/cmake/Varnel/VarnelConfig.cmake lib/cmake/Varnel/VarnelConfigVersion.cmake)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

set(args -S ${CMAKE_CURRENT_LIST_DIR} -B ${WORK_DIR}/build -G ${GENERATOR}
         -DCMAKE_BUILD_TYPE=Release "-DCMAKE_C_FLAGS=${C_FLAGS}"
         "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}")
if(TOOLCHAIN)
  # A cross toolchain looks for packages only under its own root.
  list(APPEND args -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DVarnel_DIR=${prefix}/lib/cmake/Varnel)
else()
  list(APPEND args -DCMAKE_PREFIX_PATH=${prefix})
endif()
run(${CMAKE_COMMAND} ${args})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)

file(GLOB host ${WORK_DIR}/build/installed_host ${WORK_DIR}/build/installed_host.exe)
run(${EMULATOR} ${host})
if(NOT output MATCHES "trip in fault step 10")
  message(FATAL_ERROR "unexpected output of the installed host:\n${output}")
endif()
message(STATUS "${output}")
