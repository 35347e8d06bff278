// The two paths of one step. The general path reads every creation ref
// through the ref, as the model is written; the fast path reads the staging
// slots the refs were pointed at. Both give the same bytes everywhere, and
// the fast path is taken only where that follows from the record itself: no
// state outside the record decides it, so a record copied byte for byte, or
// one a host built without Varnel_init, is stepped correctly either way.
#ifndef VARNEL_CORE_STEP_PATHS_H
#define VARNEL_CORE_STEP_PATHS_H

#include <varnel/instance.h>

namespace varnel {

// The 45 creation refs still hold their creation values, and no analogue
// output can overwrite one of them during the step.
bool fast_path_applies(const Varnel_instance &r);

// One step of a valid instance with valid inputs; returns the trip result.
int32_t step_general(Varnel_instance &r, const float *voltage_re, const float *voltage_im,
                     const float *current_re, const float *current_im);
// The fast path where it applies, otherwise the general path.
int32_t step_fast(Varnel_instance &r, const float *voltage_re, const float *voltage_im,
                  const float *current_re, const float *current_im);

}  // namespace varnel

#endif
