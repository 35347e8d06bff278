varnel_compiled_package(fmt::fmt ${CMAKE_CURRENT_LIST_DIR}/fmt_library.cpp)
