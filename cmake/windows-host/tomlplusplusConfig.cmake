varnel_compiled_package(tomlplusplus::tomlplusplus ${CMAKE_CURRENT_LIST_DIR}/toml_library.cpp
  TOML_HEADER_ONLY=0)
