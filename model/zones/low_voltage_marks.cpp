// Low-voltage marks: loops whose voltage is too small to give a direction,
// for which the release uses the sequence directional element instead.
#include <cstddef>

#include "core/loop_map.h"
#include "core/ports.h"
#include "core/stages.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace varnel {

namespace {

// Below this magnitude a loop's own voltage cannot give a direction.
constexpr float min_direction_voltage = 0.0001f;

}  // namespace

template <class In>
void mark_low_voltage_loops(Varnel_instance &r) {
  if (r.low_voltage_check_enable == 0) {
    for (int k = 0; k < VARNEL_LOOPS; ++k) r.loop_low_voltage[k] = 0;
    return;
  }
  for (int k = 0; k < VARNEL_LOOPS; ++k) {
    uint8_t mark = 0;
    if (r.low_voltage_sq_threshold > r.loop_sq[k]) {
      mark = 1;
    } else {
      // The phase-to-phase magnitude is read through its ref, and only here.
      const float v = k < L12 ? r.voltage_mag_snapshot[k % 3]
                              : In::read(r.pp_voltage_refs[k - L12][2], r.v_pp_mag[k - L12]);
      mark = min_direction_voltage > v ? 1 : 0;
    }
    r.loop_low_voltage[k] = mark;
  }
}

template void mark_low_voltage_loops<through_refs>(Varnel_instance &);
template void mark_low_voltage_loops<from_staging>(Varnel_instance &);

void mark_low_voltage_loops_fast(Varnel_instance &r) {
#if defined(__SSE2__)
  // Both tests in every lane, then one mark per lane: a small loop_sq
  // decides alone, and the voltage test has no effect, so its result is
  // only ored in. Loop k's voltage: the snapshot of phase k % 3 for the
  // earth loops, the pair magnitude's staging slot for L12..L31.
  static_assert(L12 == 6 && VARNEL_LOOPS == 9, "six earth loops, three pairs");
  // Sixteen bytes from loop_sq + 8, from voltage_mag_snapshot and from
  // v_pp_mag stay inside the record; the lanes past them are dropped.
  const auto *base = reinterpret_cast<const unsigned char *>(&r);
  const auto at = [base](size_t offset) {
    return _mm_loadu_ps(reinterpret_cast<const float *>(base + offset));
  };
  const __m128 snap = at(offsetof(Varnel_instance, voltage_mag_snapshot));
  const __m128 pairs = at(offsetof(Varnel_instance, v_pp_mag));
  const __m128 volts[3] = {_mm_shuffle_ps(snap, snap, _MM_SHUFFLE(0, 2, 1, 0)),
                           _mm_shuffle_ps(snap, pairs, _MM_SHUFFLE(1, 0, 2, 1)),
                           _mm_shuffle_ps(pairs, pairs, _MM_SHUFFLE(2, 2, 2, 2))};
  const __m128 threshold = _mm_set1_ps(r.low_voltage_sq_threshold);
  const __m128 minimum = _mm_set1_ps(min_direction_voltage);
  __m128i marks[3];
  for (int g = 0; g < 3; ++g) {
    const __m128 sq = at(offsetof(Varnel_instance, loop_sq) + 16 * static_cast<size_t>(g));
    marks[g] =
        _mm_castps_si128(_mm_or_ps(_mm_cmplt_ps(sq, threshold), _mm_cmplt_ps(volts[g], minimum)));
  }
  // All marks clear when the check is off.
  const __m128i on = _mm_set1_epi8(static_cast<char>(r.low_voltage_check_enable != 0 ? 1 : 0));
  const __m128i bytes = _mm_and_si128(
      _mm_packs_epi16(_mm_packs_epi32(marks[0], marks[1]), _mm_packs_epi32(marks[2], marks[2])),
      on);
  _mm_storel_epi64(reinterpret_cast<__m128i *>(r.loop_low_voltage), bytes);
  r.loop_low_voltage[8] = static_cast<uint8_t>(_mm_cvtsi128_si32(_mm_srli_si128(bytes, 8)));
#else
  mark_low_voltage_loops<from_staging>(r);
#endif
}

}  // namespace varnel
