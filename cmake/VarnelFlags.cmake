# Floating point is part of the interface: results must be identical to the
# bit on every compiler, flag set and -march. Contraction into fused
# multiply-add changes rounding, so it is off everywhere, and fast-math is
# never used. -fno-math-errno lets sqrt compile to the correctly rounded
# instruction instead of a call into the C runtime; it changes no result.
add_library(varnel_fp INTERFACE)
target_compile_options(varnel_fp INTERFACE
  -ffp-contract=off -fno-fast-math -fno-math-errno)

# Every target's warnings; the library's are errors in every build, the rest
# with VARNEL_WERROR (CI). The stricter set is gcc's, which every preset but
# clang-native and fuzz uses: clang's -Wconversion is a wider family of its
# own. -Wmissing-declarations applies to C++ only.
add_library(varnel_warnings INTERFACE)
target_compile_options(varnel_warnings INTERFACE -Wall -Wextra
  $<$<CXX_COMPILER_ID:GNU>:-Wshadow -Wconversion -Wpedantic>
  $<$<AND:$<CXX_COMPILER_ID:GNU>,$<COMPILE_LANGUAGE:CXX>>:-Wmissing-declarations>
  $<$<BOOL:${VARNEL_WERROR}>:-Werror>)

if(CMAKE_CXX_FLAGS MATCHES "fast-math" OR CMAKE_C_FLAGS MATCHES "fast-math")
  message(FATAL_ERROR "fast-math changes the model's results; remove it from the flags")
endif()
