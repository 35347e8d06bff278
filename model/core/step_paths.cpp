// The guard of the fast path and the two step paths.
#include "core/step_paths.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/ports.h"
#include "core/stages.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__AVX2__)
#include <immintrin.h>
#endif

namespace varnel {

namespace {

// The zone 1 outputs, whose bits give the step's trip result.
constexpr int zone1_first_output = VARNEL_POSITIONS;

// Read back from the host bytes after the evaluation wrote them; a null port
// among the zone 1 outputs is skipped.
int32_t trip_result(const Varnel_instance &r) {
  for (int i = zone1_first_output; i < zone1_first_output + VARNEL_POSITIONS; ++i) {
    if (read_bit(r.result_out[i])) return 1;
  }
  return 0;
}

// The same once write_consecutive_outputs wrote values: each zone 1 port's
// bit is its value where its mask has a bit, and nothing wrote the host's
// bytes afterwards.
int32_t consecutive_trip_result(const Varnel_instance &r) {
  for (int i = zone1_first_output; i < zone1_first_output + VARNEL_POSITIONS; ++i) {
    if (r.released_result[i] != 0 && r.result_out[i].mask != 0) return 1;
  }
  return 0;
}

inline uintptr_t address(const void *p) {
  return reinterpret_cast<uintptr_t>(p);
}

// The offsets of the staging slots creation points the 45 refs at, in the
// order of the refs in the record (core/creation.cpp).
constexpr int creation_refs = 45;
struct slot_table {
  alignas(16) uintptr_t offset[creation_refs];
};
constexpr slot_table creation_slots() {
  slot_table t{};
  int k = 0;
  for (uintptr_t p = 0; p < 3; ++p) {
    t.offset[k++] = offsetof(Varnel_instance, i_re) + 4 * p;
    t.offset[k++] = offsetof(Varnel_instance, i_im) + 4 * p;
    t.offset[k++] = offsetof(Varnel_instance, i_mag) + 4 * p;
  }
  for (uintptr_t p = 0; p < 3; ++p) {
    t.offset[k++] = offsetof(Varnel_instance, v_re) + 4 * p;
    t.offset[k++] = offsetof(Varnel_instance, v_im) + 4 * p;
    t.offset[k++] = offsetof(Varnel_instance, v_mag) + 4 * p;
  }
  const uintptr_t pairs[3] = {offsetof(Varnel_instance, v12_re), offsetof(Varnel_instance, v23_re),
                              offsetof(Varnel_instance, v31_re)};
  for (uintptr_t p = 0; p < 3; ++p) {
    t.offset[k++] = pairs[p];
    t.offset[k++] = pairs[p] + 4;
    t.offset[k++] = offsetof(Varnel_instance, v_pp_mag) + 4 * p;
  }
  // i1, i2, i0, v1, v2, v0: re, im, magnitude each.
  const uintptr_t triplets[6] = {
      offsetof(Varnel_instance, i1_re), offsetof(Varnel_instance, i2_re),
      offsetof(Varnel_instance, i0_re), offsetof(Varnel_instance, v1_re),
      offsetof(Varnel_instance, v2_re), offsetof(Varnel_instance, v0_re)};
  for (int q = 0; q < 6; ++q) {
    for (uintptr_t j = 0; j < 3; ++j) t.offset[k++] = triplets[q] + 4 * j;
  }
  return t;
}
constexpr slot_table creation_slot_table = creation_slots();
constexpr const uintptr_t *creation_slot = creation_slot_table.offset;
static_assert(offsetof(Varnel_instance, v0_refs) + 3 * sizeof(signal_ref) ==
                  offsetof(Varnel_instance, current_refs) + creation_refs * sizeof(signal_ref),
              "the creation refs are contiguous");

// The record lines the evaluation reads: the port table, the state, the
// settings and the staging slots, bytes 0..2787.
inline void prefetch_record(const char *bytes) {
  constexpr size_t read_end = offsetof(Varnel_instance, aux_block_1);
#pragma GCC unroll 64
  for (size_t at = 0; at < read_end; at += 64) __builtin_prefetch(bytes + at);
  // A record not 64-byte aligned ends in a line of its own.
  __builtin_prefetch(bytes + read_end - 1);
}

// Which record the host stepped after which, learnt from the order of the
// steps, so that a host stepping its relays in the same order every round
// has a record's lines requested one or two steps before it reads them.
// Only a hint for the prefetch: a wrong or stale entry (a record freed,
// another allocated at its address, two records in one slot) costs wasted
// prefetches, never a result, and nothing else reads the table. Relaxed
// atomics: threads stepping records at once race here for nothing but the
// hint. The record stepped last is per thread: one shared pointer, written
// every step, would bounce its line between the cores of a threaded host.
// Learnt only on ELF targets, where that pointer is a few bytes of the
// static TLS glibc keeps for libraries loaded later (initial-exec, no call
// per step); mingw's thread_local would make the DLL import winpthread.
#if defined(__ELF__)
constexpr int successor_bits = 13;
std::atomic<const char *> successor[1 << successor_bits];
__attribute__((tls_model("initial-exec"))) thread_local const char *last_stepped = nullptr;

inline std::atomic<const char *> &successor_of(const char *record) {
  const uint64_t mixed = static_cast<uint64_t>(address(record)) * 0x9E3779B97F4A7C15u;
  return successor[mixed >> (64 - successor_bits)];
}

void prefetch_records(const Varnel_instance &r) {
  const auto *bytes = reinterpret_cast<const char *>(&r);
  const char *previous = last_stepped;
  // The same record as the step before: its lines are still in cache.
  if (previous == bytes) return;
  prefetch_record(bytes);
  if (previous != nullptr) {
    // Stored only when it changes: an order that repeats leaves the table's
    // lines clean, so other cores keep their copies.
    auto &slot = successor_of(previous);
    if (slot.load(std::memory_order_relaxed) != bytes) slot.store(bytes, std::memory_order_relaxed);
  }
  last_stepped = bytes;
  const char *next = successor_of(bytes).load(std::memory_order_relaxed);
  if (next != nullptr && next != bytes) {
    prefetch_record(next);
    // The slot the next step looks its own successor up in.
    __builtin_prefetch(&successor_of(next));
    // And the record after it: from memory shared with other cores, 45
    // lines take longer than one step to arrive (the next step asks for
    // them again, which costs nothing while they are on their way).
    const char *after = successor_of(next).load(std::memory_order_relaxed);
    if (after != nullptr && after != next && after != bytes) prefetch_record(after);
  }
}
#else
void prefetch_records(const Varnel_instance &r) {
  prefetch_record(reinterpret_cast<const char *>(&r));
}
#endif

}  // namespace

bool fast_path_applies(const Varnel_instance &r) {
  // The 45 refs fill bytes 32..392 of the record, one after the other; each
  // must hold the record's address plus its slot's offset. Differences are
  // gathered without branches and tested once.
  const auto *table = reinterpret_cast<const unsigned char *>(&r.current_refs[0][0]);
  const uintptr_t base = address(&r);
  uintptr_t diff = 0;
#if defined(__SSE2__) && defined(__x86_64__) && !defined(__AVX2__)
  // Two refs at a time; gcc's own vectorising of the loop below takes half
  // as many instructions again on SSE2.
  const __m128i at = _mm_set1_epi64x(static_cast<int64_t>(base));
  __m128i pairs = _mm_setzero_si128();
#pragma GCC unroll 22
  for (int k = 0; k + 1 < creation_refs; k += 2) {
    const __m128i refs = _mm_loadu_si128(reinterpret_cast<const __m128i *>(table + 8 * k));
    const __m128i slots = _mm_load_si128(reinterpret_cast<const __m128i *>(creation_slot + k));
    pairs = _mm_or_si128(pairs, _mm_xor_si128(_mm_sub_epi64(refs, slots), at));
  }
  static_assert(creation_refs % 2 == 1, "one ref on its own");
  uintptr_t last;
  std::memcpy(&last, table + 8 * (creation_refs - 1), sizeof last);
  diff = static_cast<uintptr_t>(
             _mm_cvtsi128_si64(_mm_or_si128(pairs, _mm_unpackhi_epi64(pairs, pairs)))) |
         ((last - base) ^ creation_slot[creation_refs - 1]);
#else
  for (int k = 0; k < creation_refs; ++k) {
    uintptr_t ref;
    std::memcpy(&ref, table + sizeof(signal_ref) * static_cast<size_t>(k), sizeof ref);
    diff |= (ref - base) ^ creation_slot[k];
  }
#endif
  // The analogue outputs are the only host writes before the last ref is
  // read; a float written over a byte of the port table could change a ref.
  // A float at a overlaps the table, bytes 0..424, where a - base + 3 is
  // below 424 + 3; unsigned, a null output and any a below base - 3 wrap
  // above it.
  constexpr uintptr_t reach = sizeof(float) - 1;
  constexpr uintptr_t table_bytes = offsetof(Varnel_instance, result_out);
  bool overlap = false;
#if defined(__AVX2__)
  // The same unsigned test as signed comparisons, sign bits flipped by adding
  // 2^63; the six outputs as outputs 0 to 3 and 2 to 5.
  static_assert(sizeof r.analog_out == 6 * sizeof(signal_ref), "six analogue outputs");
  constexpr uint64_t flip = uint64_t{1} << 63;
  const __m256i shift = _mm256_set1_epi64x(static_cast<int64_t>(reach - base + flip));
  const __m256i limit = _mm256_set1_epi64x(static_cast<int64_t>(table_bytes + reach + flip));
  const auto *outs = reinterpret_cast<const __m256i *>(r.analog_out);
  const auto *later = reinterpret_cast<const __m256i *>(r.analog_out + 2);
  const __m256i hits = _mm256_or_si256(
      _mm256_cmpgt_epi64(limit, _mm256_add_epi64(_mm256_loadu_si256(outs), shift)),
      _mm256_cmpgt_epi64(limit, _mm256_add_epi64(_mm256_loadu_si256(later), shift)));
  overlap = _mm256_movemask_epi8(hits) != 0;
#else
  for (const signal_ref out : r.analog_out) {
    overlap |= address(out) - base + reach < table_bytes + reach;
  }
#endif
  return diff == 0 && !overlap;
}

int32_t step_general(Varnel_instance &r, const float *voltage_re, const float *voltage_im,
                     const float *current_re, const float *current_im) {
  preprocess_inputs(r, voltage_re, voltage_im, current_re, current_im);
  evaluate_instance<through_refs>(r);
  return trip_result(r);
}

int32_t step_fast(Varnel_instance &r, const float *voltage_re, const float *voltage_im,
                  const float *current_re, const float *current_im) {
  // A blocked step reads only the six magnitude refs, through the refs, and
  // writes the outputs, so it needs no guard; the outputs' own layout check
  // is all the consecutive write relies on.
  // A record out of cache costs more than the step: ask for every line the
  // evaluation reads at once, before the first of them, instead of one miss
  // after the other (issued after the blocking test, it left 1024 records
  // stepped in turn slower), and for the lines of the two records the host
  // stepped next last time. Not for a step the blocking test will end: its
  // condition is read here as a hint only (preprocessing may still change
  // the byte), under the same condition as the test reads it.
  if (r.evaluation_enable != 0 && !read_bit(r.block_in)) prefetch_records(r);
  if (!preprocess_inputs_fast(r, voltage_re, voltage_im, current_re, current_im)) {
    preprocess_inputs(r, voltage_re, voltage_im, current_re, current_im);
  }
  take_magnitude_snapshots<through_refs>(r);
  bool consecutive = false;
  if (evaluation_blocked<from_staging>(r, &consecutive)) {
    // Every output written clear.
    return consecutive ? 0 : trip_result(r);
  }
  // The refs cannot change between this test and the evaluation's reads:
  // preprocessing writes only staging slots and the snapshots only record
  // state, neither of which holds a ref.
  consecutive = fast_path_applies(r) ? evaluate_unblocked<from_staging>(r)
                                     : evaluate_unblocked<through_refs>(r);
  return consecutive ? consecutive_trip_result(r) : trip_result(r);
}

}  // namespace varnel
