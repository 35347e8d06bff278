# The host's dependencies for the Windows build, taken from Debian's packages
# for the build machine: CLI11, toml++ and fmt are headers, so they compile
# for the target as they are. toml++ and fmt are compiled once each into a
# static library (their header-only modes compiled fmt again in every file
# of the host: about 8 s a file, half the Windows build). Only their folders
# are put on the include path: /usr/include itself would bring the build
# machine's C library headers.
set(VARNEL_HOST_HEADERS ${PROJECT_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${VARNEL_HOST_HEADERS})
foreach(folder CLI toml++ fmt)
  if(NOT EXISTS /usr/include/${folder})
    message(FATAL_ERROR "/usr/include/${folder} is missing: install the host's packages (make deps)")
  endif()
  file(CREATE_LINK /usr/include/${folder} ${VARNEL_HOST_HEADERS}/${folder} SYMBOLIC)
endforeach()

function(varnel_header_package target)
  if(NOT TARGET ${target})
    add_library(${target} INTERFACE IMPORTED GLOBAL)
    set_target_properties(${target} PROPERTIES
      INTERFACE_INCLUDE_DIRECTORIES ${VARNEL_HOST_HEADERS}
      INTERFACE_COMPILE_DEFINITIONS "${ARGN}")
  endif()
endfunction()

# A library compiled from one file that includes the package's own
# implementation; ARGN: the definitions its users compile with.
function(varnel_compiled_package target source)
  if(NOT TARGET ${target})
    string(REPLACE "::" "_" name ${target})
    add_library(${name} STATIC ${source})
    target_include_directories(${name} SYSTEM PUBLIC ${VARNEL_HOST_HEADERS})
    target_compile_definitions(${name} PUBLIC ${ARGN})
    target_link_libraries(${name} PRIVATE varnel_fp)
    add_library(${target} ALIAS ${name})
  endif()
endfunction()

# find_package in host/CMakeLists.txt finds these instead of the build
# machine's configurations, which name its shared libraries.
foreach(package CLI11 tomlplusplus fmt)
  set(${package}_DIR ${CMAKE_CURRENT_LIST_DIR} CACHE PATH "" FORCE)
endforeach()
