// Current-presence latches and the no-current countdown.
#include <cstdint>
#include <cstring>

#include "core/stages.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace varnel {

namespace {

// Evaluations after the last one without current before the quadrilateral
// zones count again.
constexpr uint8_t no_current_steps = 5;

}  // namespace

// The clear test comes second, so where both hold the latch clears; a NaN
// magnitude keeps the latch.
void update_current_latches(Varnel_instance &r) {
  for (int k = 0; k < 3; ++k) {
    const float x = r.current_mag_snapshot[k];
    if (x > r.i_presence_set_level) r.current_present[k] = 1;
    if (x < r.i_presence_clear_level) r.current_present[k] = 0;
    r.current_present[k] = r.current_present[k] != 0 ? 1 : 0;
  }
}

// Compared in double against 0.01: for a float x the same as x < 0.010000001f.
void update_no_current_countdown(Varnel_instance &r) {
  bool none = true;
  for (int k = 0; k < 3; ++k) none = none && static_cast<double>(r.current_mag_snapshot[k]) < 0.01;
  if (none) {
    r.no_current_countdown = no_current_steps;
  } else if (r.no_current_countdown != 0) {
    r.no_current_countdown = static_cast<uint8_t>(r.no_current_countdown - 1);
  }
}

#if defined(__SSE2__)
// Both stages for the fast path, the three phases in float lanes: a latch
// ends clear where x < clear, set where x > set, else as it was (0 or 1);
// the countdown's test as the float comparison it equals.
void update_current_presence_fast(Varnel_instance &r) {
  // Lane 3 is the float after the snapshots, never used.
  const __m128 x = _mm_loadu_ps(r.current_mag_snapshot);
  const auto below = [&](float level) {
    return static_cast<unsigned>(_mm_movemask_ps(_mm_cmplt_ps(x, _mm_set1_ps(level)))) & 7u;
  };
  const unsigned above =
      static_cast<unsigned>(_mm_movemask_ps(_mm_cmpgt_ps(x, _mm_set1_ps(r.i_presence_set_level))));
  const unsigned cleared = below(r.i_presence_clear_level);
  // current_present is bytes 0..2 of a record word; byte 3 is written back
  // as read.
  uint32_t w;
  std::memcpy(&w, r.current_present, sizeof w);
  const unsigned was = ~static_cast<unsigned>(_mm_movemask_epi8(
      _mm_cmpeq_epi8(_mm_cvtsi32_si128(static_cast<int>(w)), _mm_setzero_si128())));
  const unsigned present = (was | above) & ~cleared & 7u;
  // Bit j times 2^(7 j) lands on bit 8 j.
  w = (w & 0xff000000u) | ((present * 0x204081u) & 0x010101u);
  std::memcpy(r.current_present, &w, sizeof w);

  if (below(0.010000001f) == 7u) {
    r.no_current_countdown = no_current_steps;
  } else if (r.no_current_countdown != 0) {
    r.no_current_countdown = static_cast<uint8_t>(r.no_current_countdown - 1);
  }
}
#else
void update_current_presence_fast(Varnel_instance &r) {
  update_current_latches(r);
  update_no_current_countdown(r);
}
#endif

}  // namespace varnel
