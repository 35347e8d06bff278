// Driving the relays of a scenario through the library: create, connect
// every port to host memory, write the settings, then step all relays one
// after the other in every sample.
#ifndef VARNEL_HOST_RUN_H
#define VARNEL_HOST_RUN_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <varnel/instance.h>
#include "host/library.h"
#include "host/scenario.h"

namespace varnel_host {

struct relay_trace {
  std::vector<uint8_t> trip;      // per step: what Varnel_step returned
  std::vector<uint64_t> outputs;  // per step: bit i is output i
  std::vector<std::array<float, 6>> analog;

  bool output(std::size_t step_index, int i) const { return (outputs[step_index] >> i) & 1u; }
};

struct run_result {
  std::size_t steps = 0;
  std::vector<relay_trace> relays;  // in scenario order
};

// Called after each relay's step; step counts from 1.
using step_observer =
    std::function<void(std::size_t step, std::size_t relay, const Varnel_instance &record)>;

// Creates and connects the relays, steps them through their input and
// releases them. Throws host_error when creation returns null.
run_result run_scenario(const relay_library &lib, const scenario &s,
                        const step_observer &observe = {});

// Called as a run goes on: steps [0, done) of result are final and are not
// written again; result holds every step's room from the start, so another
// thread may read those steps while the run goes on.
using run_progress = std::function<void(const run_result &result, std::size_t done)>;
// The same, calling progress every few thousand steps and after the last.
run_result run_scenario(const relay_library &lib, const scenario &s, const step_observer &observe,
                        const run_progress &progress);

struct connected_relay;

// The relays of a scenario created and connected, for a host that hands
// them their rows itself: relay k's rows have the columns of its input.
class relay_stepper {
 public:
  // Throws host_error when creation returns null.
  relay_stepper(const relay_library &lib, const scenario &s);
  ~relay_stepper();
  relay_stepper(const relay_stepper &) = delete;
  relay_stepper &operator=(const relay_stepper &) = delete;

  // Steps every relay, one after the other, through count rows, relay k's
  // from rows[k]; the steps go to into's steps [at, at + count), which
  // exist, and observe sees them as steps at + 1 on.
  void step(const float *const *rows, std::size_t count, run_result &into, std::size_t at,
            const step_observer &observe = {});

 private:
  // Per relay, what a step reads: the row's columns, and the bit inputs and
  // parallel-line current held constant.
  struct columns {
    std::size_t stride;
    int phasor[12];
    int bits[4];
    uint8_t constant_bits;
    int parallel[2];
    float constant_parallel[2];
  };
  const relay_library &lib_;
  std::vector<std::unique_ptr<connected_relay>> relays_;
  std::vector<columns> cols_;
};

// A created relay with every port connected to host memory and the
// scenario's settings written, released on destruction; for hosts that
// step relays themselves.
struct connected_relay {
  struct ports {
    uint8_t outputs[VARNEL_OUTPUTS];  // one byte per output, mask 0x01
    uint8_t inputs;                   // block, long timing, bypass, output block
    float parallel_i0[2];
    float analog[6];
  };
  const relay_library *lib = nullptr;
  Varnel_instance *record = nullptr;
  ports memory{};

  connected_relay(const relay_library &lib, const relay_definition &def);
  connected_relay(const connected_relay &) = delete;
  connected_relay &operator=(const connected_relay &) = delete;
  ~connected_relay();
};

// Bit i of the result is bit 0 of outputs[i] (a connected_relay's output
// bytes): eight bytes at a time, a multiply gathering the eight bits into
// the top byte (no two partial products meet, so nothing carries); the last
// four bytes so into the top nibble of 32 bits.
inline uint64_t output_bits(const uint8_t (&outputs)[VARNEL_OUTPUTS]) {
#if defined(__SSE2__) && VARNEL_OUTPUTS == 36
  // With SSE2: each byte's bit 0 shifted into its own bit 7 (within 64-bit
  // lanes) and the bytes' top bits gathered by movemask.
  const auto sixteen = [&outputs](int i) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(outputs + i));
    return static_cast<uint64_t>(
        static_cast<uint32_t>(_mm_movemask_epi8(_mm_slli_epi64(bytes, 7))));
  };
  int32_t four;
  std::memcpy(&four, outputs + 32, sizeof four);
  const uint64_t last =
      static_cast<uint32_t>(_mm_movemask_epi8(_mm_slli_epi64(_mm_cvtsi32_si128(four), 7))) & 0xFu;
  return sixteen(0) | sixteen(16) << 16 | last << 32;
#elif defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ && VARNEL_OUTPUTS == 36
  const auto eight = [&outputs](int i) {
    uint64_t bytes;
    std::memcpy(&bytes, outputs + i, sizeof bytes);
    return ((bytes & 0x0101010101010101u) * 0x0102040810204080u) >> 56;
  };
  uint32_t four;
  std::memcpy(&four, outputs + 32, sizeof four);
  const uint64_t last = ((four & 0x01010101u) * 0x10204080u) >> 28;
  return eight(0) | eight(8) << 8 | eight(16) << 16 | eight(24) << 24 | last << 32;
#else
  uint64_t bits = 0;
  for (int i = 0; i < VARNEL_OUTPUTS; ++i) {
    if (outputs[i] & 0x01) bits |= uint64_t{1} << i;
  }
  return bits;
#endif
}

}  // namespace varnel_host

#endif
