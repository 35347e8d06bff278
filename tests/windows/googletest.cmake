# GoogleTest for the Windows programs, built with the cross compiler from the
# sources of Debian's googletest package (the packaged libraries are Linux).
set(VARNEL_GTEST_SOURCE /usr/src/googletest CACHE PATH
    "GoogleTest sources to build for Windows (Debian package googletest)")
if(NOT EXISTS ${VARNEL_GTEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "no GoogleTest sources in ${VARNEL_GTEST_SOURCE}: apt-get install googletest")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${VARNEL_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
