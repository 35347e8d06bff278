// Magnitude snapshots and the blocking test at the head of every evaluation.
#include <cstdint>
#include <cstring>

#include "core/ports.h"
#include "core/stages.h"

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace varnel {

namespace {

#if defined(__SSE2__) && defined(__x86_64__)
// write_consecutive_outputs with every value clear, in 128-bit lanes: the
// same layout test, then each host byte loses its port's mask bits.
bool clear_consecutive_outputs(Varnel_instance &r) {
  const auto *ports = reinterpret_cast<const unsigned char *>(r.result_out);
  uintptr_t first;
  std::memcpy(&first, ports, sizeof first);
  const uintptr_t record = reinterpret_cast<uintptr_t>(&r);
  const bool outside =
      first + VARNEL_OUTPUTS <= record || first >= record + sizeof(Varnel_instance);
  if (first == 0 || !outside) return false;
  const __m128i apart = consecutive_ports::address_differences(ports, first);
  if (_mm_cvtsi128_si64(_mm_or_si128(apart, _mm_unpackhi_epi64(apart, apart))) != 0) return false;

  // The masks' bytes gathered by unpacking, as the output write does.
  using consecutive_ports::masks16;
  using consecutive_ports::masks4;
  auto *host = r.result_out[0].address;
  const auto at = [host](int i) { return reinterpret_cast<__m128i *>(host + i); };
  _mm_storeu_si128(at(0), _mm_andnot_si128(masks16(ports, 0), _mm_loadu_si128(at(0))));
  _mm_storeu_si128(at(16), _mm_andnot_si128(masks16(ports, 16), _mm_loadu_si128(at(16))));
  int32_t tail;
  std::memcpy(&tail, host + 32, sizeof tail);
  tail &= ~_mm_cvtsi128_si32(masks4(ports, 32));
  std::memcpy(host + 32, &tail, sizeof tail);
  return true;
}
#endif

}  // namespace

template <class In>
void take_magnitude_snapshots(Varnel_instance &r) {
  for (int k = 0; k < 3; ++k)
    r.current_mag_snapshot[k] = In::read(r.current_refs[k][2], r.i_mag[k]);
  for (int k = 0; k < 3; ++k)
    r.voltage_mag_snapshot[k] = In::read(r.voltage_refs[k][2], r.v_mag[k]);
}
template void take_magnitude_snapshots<through_refs>(Varnel_instance &);
template void take_magnitude_snapshots<from_staging>(Varnel_instance &);

// A blocked evaluation clears the 36 output bits and nothing else changes;
// block_in is not read while the evaluation is disabled.
template <class In>
bool evaluation_blocked(Varnel_instance &r, bool *consecutive) {
  if (r.evaluation_enable != 0 && !read_bit(r.block_in)) return false;
  if constexpr (In::fast) {
#if defined(__SSE2__) && defined(__x86_64__)
    const bool written = clear_consecutive_outputs(r);
#else
    const uint8_t clear[VARNEL_OUTPUTS] = {};
    const bool written = write_consecutive_outputs(r, clear);
#endif
    if (written) {
      if (consecutive != nullptr) *consecutive = true;
      return true;
    }
  }
  for (int i = 0; i < VARNEL_OUTPUTS; ++i) write_bit(r.result_out[i], false);
  return true;
}
template bool evaluation_blocked<through_refs>(Varnel_instance &, bool *);
template bool evaluation_blocked<from_staging>(Varnel_instance &, bool *);

}  // namespace varnel
