// The three module-wide countdowns. They belong to the loaded library, not to
// an instance: every non-blocked evaluation of any instance updates each once,
// so instances of one process couple through them and are stepped one at a
// time.
#ifndef VARNEL_SUPERVISION_COUNTDOWNS_H
#define VARNEL_SUPERVISION_COUNTDOWNS_H

#include <cstdint>

// Outside namespace varnel: the baseline and the AVX2 build of the stages
// (core/avx2_build.cpp) share them.
namespace varnel_countdowns {

extern int32_t low_level;
extern int32_t neg_seq_lead;
extern int32_t neg_seq_lag;

}  // namespace varnel_countdowns

#endif
