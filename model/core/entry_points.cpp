// Every exported entry point of the library, and nothing else. No other file
// knows about exports.
#include <cstdlib>

#if defined(_WIN32)
#define VARNEL_API __declspec(dllexport)
#else
#define VARNEL_API __attribute__((visibility("default")))
#endif

#include "core/ports.h"
#include "core/stages.h"
#include "core/step_paths.h"

#if VARNEL_AVX2_BUILD
#include <cpuid.h>

#include <atomic>

namespace varnel_avx2 {
int32_t step_fast(Varnel_instance &r, const float *voltage_re, const float *voltage_im,
                  const float *current_re, const float *current_im);
}

namespace {

// x86-64-v3: AVX, AVX2, BMI1, BMI2, F16C, FMA, LZCNT, MOVBE, and an operating
// system that saves the YMM registers (XCR0 bits 1 and 2).
bool cpu_is_x86_64_v3() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
  const unsigned leaf1 = bit_AVX | bit_OSXSAVE | bit_FMA | bit_F16C | bit_MOVBE;
  if ((c & leaf1) != leaf1) return false;
  unsigned xcr0 = 0, xcr0_high = 0;
  __asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0_high) : "c"(0));
  if ((xcr0 & 6u) != 6u) return false;
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
  const unsigned leaf7 = bit_AVX2 | bit_BMI | bit_BMI2;
  if ((b & leaf7) != leaf7) return false;
  if (__get_cpuid(0x80000001u, &a, &b, &c, &d) == 0) return false;
  return (c & bit_LZCNT) != 0;
}

// 0 unknown, 1 baseline, 2 AVX2: found on the first step. Both builds give
// the same bytes, so which one a race picks does not matter.
std::atomic<int> chosen_build{0};

int32_t step_chosen(Varnel_instance &r, const float *voltage_re, const float *voltage_im,
                    const float *current_re, const float *current_im) {
  int build = chosen_build.load(std::memory_order_relaxed);
  if (build == 0) {
    build = cpu_is_x86_64_v3() ? 2 : 1;
    chosen_build.store(build, std::memory_order_relaxed);
  }
  return build == 2 ? varnel_avx2::step_fast(r, voltage_re, voltage_im, current_re, current_im)
                    : varnel::step_fast(r, voltage_re, voltage_im, current_re, current_im);
}

}  // namespace
#else
namespace {

int32_t step_chosen(Varnel_instance &r, const float *voltage_re, const float *voltage_im,
                    const float *current_re, const float *current_im) {
  return varnel::step_fast(r, voltage_re, voltage_im, current_re, current_im);
}

}  // namespace
#endif

extern "C" {

VARNEL_API Varnel_instance *VARNEL_CALL Varnel_init(double reach_r, double reach_x,
                                                    double angle_deg, int32_t direction_mode) {
  // calloc gives the zero fill that every field not written below relies on.
  void *block = std::calloc(1, sizeof(Varnel_instance));
  if (block == nullptr) return nullptr;
  Varnel_instance *instance = static_cast<Varnel_instance *>(block);
  varnel::derive_creation_settings(*instance, reach_r, reach_x, angle_deg, direction_mode);
  return instance;
}

VARNEL_API int32_t VARNEL_CALL Varnel_step(Varnel_instance *instance, const float *voltage_re,
                                           const float *voltage_im, const float *current_re,
                                           const float *current_im) {
  if (instance == nullptr || voltage_re == nullptr || voltage_im == nullptr ||
      current_re == nullptr || current_im == nullptr) {
    return 0;
  }
  return step_chosen(*instance, voltage_re, voltage_im, current_re, current_im);
}

VARNEL_API void VARNEL_CALL Varnel_cleanup(Varnel_instance *instance) {
  std::free(instance);
}

}  // extern "C"
