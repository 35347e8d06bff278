// The three module-wide countdowns. They belong to the loaded library, not to
// an instance: every non-blocked evaluation of any instance updates each once,
// so instances of one process couple through them and are stepped one at a
// time.
#ifndef VARNEL_SUPERVISION_COUNTDOWNS_H
#define VARNEL_SUPERVISION_COUNTDOWNS_H

#include <cstdint>

namespace varnel {

extern int32_t low_level_countdown;
extern int32_t neg_seq_lead_countdown;
extern int32_t neg_seq_lag_countdown;

}  // namespace varnel

#endif
