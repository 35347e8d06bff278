# The host's header-only dependencies for the Windows build, taken from
# Debian's packages for the build machine: CLI11, toml++ and fmt are headers
# (toml++ and fmt in their header-only modes), so they compile for the target
# as they are. Only their folders are put on the include path: /usr/include
# itself would bring the build machine's C library headers.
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

# find_package in host/CMakeLists.txt finds these instead of the build
# machine's configurations, which name its shared libraries.
foreach(package CLI11 tomlplusplus fmt)
  set(${package}_DIR ${CMAKE_CURRENT_LIST_DIR} CACHE PATH "" FORCE)
endforeach()
