// Reading and writing the host's ports. No port is ever dereferenced while
// null: an unconnected bit input reads as clear, an unconnected float ref as
// 0.0f, and an unconnected output is skipped.
#ifndef VARNEL_CORE_PORTS_H
#define VARNEL_CORE_PORTS_H

#include <varnel/instance.h>

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__AVX2__)
#include <immintrin.h>
#endif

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
#if defined(__SSE2__)
namespace consecutive_ports {

// Port i's mask in byte 0 of 16 bytes from it (from port 35's they end
// inside block_in, still in the record). Masks i..i+3 in bytes 0..3, and
// i..i+15 in bytes 0..15, by a tree of unpacks.
inline __m128i mask_lane(const unsigned char *ports, int i) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i *>(ports + 16 * i + 8));
}
inline __m128i masks4(const unsigned char *ports, int i) {
  return _mm_unpacklo_epi16(_mm_unpacklo_epi8(mask_lane(ports, i), mask_lane(ports, i + 1)),
                            _mm_unpacklo_epi8(mask_lane(ports, i + 2), mask_lane(ports, i + 3)));
}
inline __m128i masks16(const unsigned char *ports, int i) {
  return _mm_unpacklo_epi64(_mm_unpacklo_epi32(masks4(ports, i), masks4(ports, i + 4)),
                            _mm_unpacklo_epi32(masks4(ports, i + 8), masks4(ports, i + 12)));
}

// Port i's address xor (first + i), ored over the ports two at a time: all
// zero where every address is first + i.
inline __m128i address_differences(const unsigned char *ports, uintptr_t first) {
  const __m128i base = _mm_set1_epi64x(static_cast<long long>(first));
  __m128i apart = _mm_setzero_si128();
#pragma GCC unroll 18
  for (int i = 0; i < VARNEL_OUTPUTS; i += 2) {
    const __m128i pair = _mm_castps_si128(_mm_loadh_pi(
        _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(ports + 16 * i))),
        reinterpret_cast<const __m64 *>(ports + 16 * i + 16)));
    apart = _mm_or_si128(apart, _mm_xor_si128(_mm_sub_epi64(pair, _mm_set_epi64x(i + 1, i)), base));
  }
  return apart;
}

// Host byte i becomes (byte & ~mask) | (mask where value i is not 0).
inline __m128i combine(__m128i host, __m128i masks, __m128i values) {
  const __m128i unset = _mm_cmpeq_epi8(values, _mm_setzero_si128());
  return _mm_or_si128(_mm_andnot_si128(masks, host), _mm_andnot_si128(unset, masks));
}

#if defined(__AVX2__)
// Two ports per 256-bit load: addresses in quadwords 0 and 2, masks at
// bytes 8 and 24. The address of port 2 p + j is the first port's address
// plus 2 p + j; pair p's shuffle moves its two masks to byte p of either
// half (pairs 16 and 17 to bytes 0 and 1 of their own register), so the
// halves hold the even and the odd ports. The last pair's masks load ends
// in block_in, inside the record.
struct constants {
  alignas(32) uint64_t offset[VARNEL_OUTPUTS / 2][4];
  alignas(32) uint8_t shuffle[16][32];
};
constexpr constants make_constants() {
  constants t{};
  for (int p = 0; p < VARNEL_OUTPUTS / 2; ++p) {
    t.offset[p][0] = static_cast<uint64_t>(2 * p);
    t.offset[p][2] = static_cast<uint64_t>(2 * p + 1);
  }
  for (int p = 0; p < 16; ++p) {
    for (int b = 0; b < 32; ++b) t.shuffle[p][b] = 0x80;  // zero
    t.shuffle[p][p] = 0;
    t.shuffle[p][16 + p] = 0;
  }
  return t;
}
inline constexpr constants table = make_constants();

// The masks in port order and whether every address is first + i.
inline bool gather(const unsigned char *ports, uintptr_t first, __m128i &low, __m128i &high,
                   __m128i &last) {
  const __m256i f = _mm256_set1_epi64x(static_cast<long long>(first));
  __m256i apart = _mm256_setzero_si256(), pairs = apart, tail = apart;
  const auto pair = [&](int p, __m256i &into) {
    // The addresses against first + i, and the masks by a second load from
    // byte 8 (masks at bytes 0 and 16).
    const __m256i two = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(ports + 32 * p));
    const __m256i off = _mm256_load_si256(reinterpret_cast<const __m256i *>(table.offset[p]));
    apart = _mm256_or_si256(apart, _mm256_xor_si256(two, _mm256_add_epi64(f, off)));
    const __m256i masks = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(ports + 32 * p + 8));
    into = _mm256_or_si256(
        into,
        _mm256_shuffle_epi8(
            masks, _mm256_load_si256(reinterpret_cast<const __m256i *>(table.shuffle[p % 16]))));
    // An empty asm on the two sums keeps them chains: regrouped as trees,
    // they made gcc load all eighteen pairs first and spill them.
    __asm__("" : "+x"(into), "+x"(apart));
  };
#pragma GCC unroll 16
  for (int p = 0; p < 16; ++p) pair(p, pairs);
  pair(16, tail);
  pair(17, tail);
  const __m128i even = _mm256_castsi256_si128(pairs), odd = _mm256_extracti128_si256(pairs, 1);
  low = _mm_unpacklo_epi8(even, odd);
  high = _mm_unpackhi_epi8(even, odd);
  last = _mm_unpacklo_epi8(_mm256_castsi256_si128(tail), _mm256_extracti128_si256(tail, 1));
  const __m256i addresses = _mm256_set_epi64x(0, -1, 0, -1);
  return _mm256_testz_si256(apart, addresses) != 0;
}
#else
// The addresses one by one; each mask's quadword by one load, its byte 0
// the mask, and a tree of unpacks that keeps byte 0 of each in port order.
inline bool gather(const unsigned char *ports, uintptr_t first, __m128i &low, __m128i &high,
                   __m128i &last) {
  const __m128i pairs = address_differences(ports, first);
  const bool apart = _mm_movemask_epi8(_mm_cmpeq_epi8(pairs, _mm_setzero_si128())) != 0xffff;
  if (apart) return false;  // before any mask is read: they would be spilled
  low = masks16(ports, 0);
  high = masks16(ports, 16);
  last = masks4(ports, 32);  // bytes 4..15 are not used
  return true;
}
#endif

}  // namespace consecutive_ports
#endif

inline bool write_consecutive_outputs(Varnel_instance &r, const uint8_t *values) {
  const uintptr_t first = reinterpret_cast<uintptr_t>(r.result_out[0].address);
  const uintptr_t record = reinterpret_cast<uintptr_t>(&r);
  const bool outside =
      first + VARNEL_OUTPUTS <= record || first >= record + sizeof(Varnel_instance);
#if defined(__SSE2__)
  // The 576 bytes of the output ports lie inside the record.
  __m128i low, high, last;
  const bool apart = !consecutive_ports::gather(
      reinterpret_cast<const unsigned char *>(r.result_out), first, low, high, last);
  if (first == 0 || apart || !outside) return false;
  uint8_t *host = r.result_out[0].address;
  const __m128i h0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(host));
  const __m128i h1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(host + 16));
  uint32_t h2_bits, v2_bits;
  std::memcpy(&h2_bits, host + 32, sizeof h2_bits);
  std::memcpy(&v2_bits, values + 32, sizeof v2_bits);
  const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(values));
  const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(values + 16));
  const __m128i o2 = consecutive_ports::combine(_mm_cvtsi32_si128(static_cast<int>(h2_bits)), last,
                                                _mm_cvtsi32_si128(static_cast<int>(v2_bits)));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(host), consecutive_ports::combine(h0, low, v0));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(host + 16),
                   consecutive_ports::combine(h1, high, v1));
  const uint32_t o2_bits = static_cast<uint32_t>(_mm_cvtsi128_si32(o2));
  std::memcpy(host + 32, &o2_bits, sizeof o2_bits);
  return true;
#else
  uintptr_t apart = 0;
  for (int i = 0; i < VARNEL_OUTPUTS; ++i) {
    apart |=
        reinterpret_cast<uintptr_t>(r.result_out[i].address) ^ (first + static_cast<uintptr_t>(i));
  }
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
#endif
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
