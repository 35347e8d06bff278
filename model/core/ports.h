// Reading and writing the host's ports. No port is ever dereferenced while
// null: an unconnected bit input reads as clear, an unconnected float ref as
// 0.0f, and an unconnected output is skipped.
#ifndef VARNEL_CORE_PORTS_H
#define VARNEL_CORE_PORTS_H

#include <varnel/instance.h>

#include <cstdint>
#include <cstring>

namespace varnel {

inline bool read_bit(const bit_port &port) {
  return port.address != nullptr && (*port.address & port.mask) != 0;
}

// Only the masked bits change, so several ports may share one host byte.
inline void write_bit(const bit_port &port, bool value) {
  if (port.address == nullptr) return;
  if (value) {
    *port.address = static_cast<uint8_t>(*port.address | port.mask);
  } else {
    *port.address = static_cast<uint8_t>(*port.address & ~port.mask);
  }
}

// Refs may point into the record itself or at floats the evaluation writes
// through another ref, so every read happens at the moment the logic needs it.
inline float read_ref(signal_ref ref) {
  return ref != nullptr ? *ref : 0.0f;
}

inline void write_ref(signal_ref ref, float value) {
  if (ref != nullptr) *ref = value;
}

// The 36 output ports on 36 consecutive bytes outside the record, as a host
// that gives each output a byte of its own connects them: port i gets bit i
// of values (0 or not) as write_bit would give it, all at once. Returns
// false, having written nothing, for any other layout.
inline bool write_consecutive_outputs(Varnel_instance &r, const uint8_t *values) {
  const uintptr_t first = reinterpret_cast<uintptr_t>(r.result_out[0].address);
  uintptr_t apart = 0;
  for (int i = 0; i < VARNEL_OUTPUTS; ++i) {
    apart |=
        reinterpret_cast<uintptr_t>(r.result_out[i].address) ^ (first + static_cast<uintptr_t>(i));
  }
  const uintptr_t record = reinterpret_cast<uintptr_t>(&r);
  const bool outside =
      first + VARNEL_OUTPUTS <= record || first >= record + sizeof(Varnel_instance);
  if (first == 0 || apart != 0 || !outside) return false;
  uint8_t bytes[VARNEL_OUTPUTS];
  std::memcpy(bytes, r.result_out[0].address, sizeof bytes);
  for (int i = 0; i < VARNEL_OUTPUTS; ++i) {
    const uint8_t m = r.result_out[i].mask;
    const uint8_t set = values[i] != 0 ? m : 0;
    bytes[i] = static_cast<uint8_t>((bytes[i] & ~m) | set);
  }
  std::memcpy(r.result_out[0].address, bytes, sizeof bytes);
  return true;
}

// How a stage reads one of the 45 refs that creation points at the staging
// slots. Every call names the ref and the slot it was pointed at; the fast
// path reads the slot itself, which is the same read at the same moment once
// the guard has seen that the ref still holds its creation value.
// The fast path also writes the outputs by write_consecutive_outputs where
// it can.
struct through_refs {
  static constexpr bool fast = false;
  static float read(signal_ref ref, const float &) { return read_ref(ref); }
};
struct from_staging {
  static constexpr bool fast = true;
  static float read(signal_ref, const float &slot) { return slot; }
};

}  // namespace varnel

#endif
