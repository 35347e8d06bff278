# What `cmake --install` gives a host author, for either build:
#   include/varnel/instance.h     the record and the three entry points (C and C++)
#   include/varnel/fields.json    every record field, for hosts without a C header
#   lib/ or bin/                  Rizoro_dura.so, or Rizoro_dura.dll with its
#                                 import library Rizoro_dura.lib and the .def file
#   lib/cmake/Varnel/             find_package(Varnel): target Varnel::Rizoro_dura
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The JSON field table, written at build time from include/varnel/field_table.h. It does
# not depend on the target, so a cross build makes it with the build
# machine's own compiler.
set(VARNEL_FIELDS_JSON ${PROJECT_BINARY_DIR}/fields.json)
if(CMAKE_CROSSCOMPILING)
  find_program(VARNEL_BUILD_CXX NAMES c++ g++ clang++ REQUIRED)
  set(tool ${PROJECT_BINARY_DIR}/varnel_field_table_json_native)
  add_custom_command(OUTPUT ${VARNEL_FIELDS_JSON}
    COMMAND ${VARNEL_BUILD_CXX} -std=c++17 -I${PROJECT_SOURCE_DIR}/include
            ${PROJECT_SOURCE_DIR}/tools/field_table_json.cpp -o ${tool}
    COMMAND ${tool} ${VARNEL_FIELDS_JSON}
    DEPENDS ${PROJECT_SOURCE_DIR}/tools/field_table_json.cpp
            ${PROJECT_SOURCE_DIR}/include/varnel/field_table.h
    COMMENT "Writing the field table fields.json")
else()
  add_executable(varnel_field_table_json ${PROJECT_SOURCE_DIR}/tools/field_table_json.cpp)
  target_include_directories(varnel_field_table_json PRIVATE ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(varnel_field_table_json PRIVATE varnel_warnings)
  add_custom_command(OUTPUT ${VARNEL_FIELDS_JSON}
    COMMAND varnel_field_table_json ${VARNEL_FIELDS_JSON}
    DEPENDS varnel_field_table_json
    COMMENT "Writing the field table fields.json")
endif()
add_custom_target(varnel_fields_json ALL DEPENDS ${VARNEL_FIELDS_JSON})

target_include_directories(Rizoro_dura INTERFACE
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
install(TARGETS Rizoro_dura EXPORT VarnelTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/varnel/instance.h
              ${PROJECT_SOURCE_DIR}/include/varnel/field_table.h
              ${PROJECT_SOURCE_DIR}/include/varnel/loop_map.h ${VARNEL_FIELDS_JSON}
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/varnel)
if(WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/Rizoro_dura.def DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()

set(config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Varnel)
install(EXPORT VarnelTargets NAMESPACE Varnel:: DESTINATION ${config_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/VarnelConfig.cmake.in
  ${PROJECT_BINARY_DIR}/VarnelConfig.cmake
  INSTALL_DESTINATION ${config_dir}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/VarnelConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/VarnelConfig.cmake
              ${PROJECT_BINARY_DIR}/VarnelConfigVersion.cmake
  DESTINATION ${config_dir})
