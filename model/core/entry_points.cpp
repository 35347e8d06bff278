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
  return varnel::step_fast(*instance, voltage_re, voltage_im, current_re, current_im);
}

VARNEL_API void VARNEL_CALL Varnel_cleanup(Varnel_instance *instance) {
  std::free(instance);
}

}  // extern "C"
