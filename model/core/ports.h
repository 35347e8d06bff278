// Reading and writing the host's ports. No port is ever dereferenced while
// null: an unconnected bit input reads as clear, an unconnected float ref as
// 0.0f, and an unconnected output is skipped.
#ifndef VARNEL_CORE_PORTS_H
#define VARNEL_CORE_PORTS_H

#include <varnel/instance.h>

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

// How a stage reads one of the 45 refs that creation points at the staging
// slots. Every call names the ref and the slot it was pointed at; the fast
// path reads the slot itself, which is the same read at the same moment once
// the guard has seen that the ref still holds its creation value.
struct through_refs {
  static float read(signal_ref ref, const float &) { return read_ref(ref); }
};
struct from_staging {
  static float read(signal_ref, const float &slot) { return slot; }
};

}  // namespace varnel

#endif
