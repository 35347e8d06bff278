// Determinism trace: long seeded random scenarios stepped through a library
// loaded by path, one hash per scenario of everything a step can change.
//
//   varnel_trace LIBRARY [--seed N] [--scenarios N] [--steps N] [--only I]
//                [--steps-out FILE] [--dump-at STEP] [--expect FILE]
//
// A scenario runs several instances with random creation arguments, random
// (sometimes absurd) settings, ports connected, unconnected or pointed into a
// record, host writes into the record while it runs, and inputs that pass
// from load through faults to NaN, infinities, subnormals and huge values.
// After every step the return value, the host bytes and floats and the
// stepped record (bytes 1056..3671 without the address fields) go into the
// hash. Two builds of the library are the same when their hashes are; the
// sign and payload of a NaN are left out (see canonical_float_bits).
//
// The generator itself uses only integer arithmetic and float + - * on
// literals, so the scenarios do not depend on how this program was compiled.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <varnel/field_table.h>
#include <varnel/instance.h>
#include "tests/library_loader.h"

namespace {

// ---------------------------------------------------------------- random

struct Rng {
  // The whole generator state is this one word, so the sequence of draws is fixed by the seed.
  // Adding, removing or reordering a draw shifts what every later draw returns and so changes the
  // scenario hashes.
  uint64_t s;
  uint64_t next() {  // splitmix64
    uint64_t z = (s += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  // Returns 0 to n - 1, so it can index a table of n entries; n must not be 0.
  uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }
  // Takes one draw whatever the rate: 0 is never true, 1000 is always true, 150 is true for about
  // 15 percent of draws.
  bool chance(uint32_t per_mille) { return below(1000) < per_mille; }
  // Uniform in [lo, hi) on a grid of 2^-20 of the span: exact in float.
  float uniform(float lo, float hi) {
    // The shift leaves 20 bits, 0 to 1048575, which a float holds exactly; u therefore ends at 1 -
    // 2^-20 and does not reach 1.
    const float u = static_cast<float>(next() >> 44) * 0x1p-20f;
    return lo + (hi - lo) * u;
  }
};

// Copies the bits instead of converting the number, so 0x3f800000 becomes 1.0 and NaN payloads can
// be written down as integers.
float from_bits(uint32_t b) {
  float f;
  std::memcpy(&f, &b, 4);
  return f;
}

// NaNs of both signs and several payloads, signalling ones included,
// infinities, subnormals, signed zeros and the extremes of the range.
constexpr uint32_t odd_float_bits[] = {0x7fc00000,
                                       0xffc00000,
                                       0x7f800001,
                                       0xffa5a5a5,
                                       0x7fc12345,
                                       0x7f800000,
                                       0xff800000,
                                       0x00000001,
                                       0x80000001,
                                       0x007fffff,
                                       0x807fffff,
                                       0x00800000,
                                       0x80000000,
                                       0x00000000,
                                       0x7f7fffff,
                                       0xff7fffff,
                                       0x7149f2ca /* 1e30 */,
                                       0xf149f2ca,
                                       0x0da24260 /* 1e-30 */,
                                       0x3f800000,
                                       0xbf800000,
                                       0x4b800000 /* 2^24 */};

float odd_float(Rng &g) {
  return from_bits(odd_float_bits[g.below(sizeof odd_float_bits / sizeof odd_float_bits[0])]);
}

// Mostly a value in [lo, hi), sometimes an odd one.
float setting(Rng &g, float lo, float hi, uint32_t odd_per_mille) {
  // Both branches take one draw after the one for the chance, so an odd value does not shift the
  // draws that follow.
  return g.chance(odd_per_mille) ? odd_float(g) : g.uniform(lo, hi);
}

// Doubles for the creation arguments: NaNs, infinities, the smallest subnormal, zeros of both
// signs, the largest finite value and a few ordinary numbers that are out of place as a reach or
// an angle.
double odd_double(Rng &g) {
  static const uint64_t bits[] = {0x7ff8000000000000ull,
                                  0xfff8000000000000ull,
                                  0x7ff0000000000000ull,
                                  0xfff0000000000000ull,
                                  0x0000000000000001ull,
                                  0x8000000000000000ull,
                                  0x0000000000000000ull,
                                  0x7fefffffffffffffull,
                                  0x4415af1d78b58c40ull /* 1e20 */,
                                  0x4056800000000000ull /* 90 */,
                                  0xc046800000000000ull /* -45 */,
                                  0x4066800000000000ull /* 180 */};
  double d;
  std::memcpy(&d, &bits[g.below(sizeof bits / sizeof bits[0])], 8);
  return d;
}

// ---------------------------------------------------------------- hashing

struct Hash {
  uint64_t h = 0x6a09e667f3bcc908ull;
  // The xor, the multiplication by an odd constant and the shifted xor can each be undone, so two
  // hashes that differ before a word still differ after the same word. A difference in one step is
  // therefore not lost in the equal words that follow it. The order of the words counts as well.
  void word(uint64_t w) {
    h ^= w;
    h *= 0x9e3779b97f4a7c15ull;
    h ^= h >> 29;
  }
  // Reads whole 8-byte words, so a length with a remainder would read past the end of the buffer.
  void bytes(const void *p, size_t n) {  // n a multiple of 8
    const uint8_t *b = static_cast<const uint8_t *>(p);
    for (size_t i = 0; i < n; i += 8) {
      uint64_t w;
      std::memcpy(&w, b + i, 8);
      word(w);
    }
  }
};

// Record bytes that a step may change, without the three addresses and the
// analogue output refs, whose values differ from run to run.
constexpr struct {
  // Each end is exclusive and each length is a multiple of 8, as Hash::bytes needs. The three
  // 8-byte gaps at 1928, 1992 and 2008 leave out the addresses, and the 48 bytes from 2560 leave
  // out the analogue refs. A change of the record layout must be carried over here.
  size_t begin, end;
} hashed_ranges[] = {{1056, 1928}, {1936, 1992}, {2000, 2008}, {2016, 2560}, {2608, 3672}};

// A NaN's sign and payload are the one thing builds may differ in: which
// operand's NaN an operation passes on depends on the order the compiler
// chose for commutative operands. Every NaN is hashed as the same NaN.
uint32_t canonical_float_bits(uint32_t b) {
  // All exponent bits set with a nonzero fraction is a NaN: 0xffa5a5a5 becomes 0x7fc00000. An
  // infinity such as 0xff800000 has a zero fraction and keeps its bits, sign included.
  return (b & 0x7f800000u) == 0x7f800000u && (b & 0x007fffffu) != 0 ? 0x7fc00000u : b;
}

// Works on the words as integers through memcpy, so p needs no float alignment and no NaN is
// changed by a floating-point load on the way.
void canonicalise_floats(void *p, size_t count) {
  uint8_t *b = static_cast<uint8_t *>(p);
  for (size_t i = 0; i < count; ++i) {
    uint32_t u;
    std::memcpy(&u, b + 4 * i, 4);
    u = canonical_float_bits(u);
    std::memcpy(b + 4 * i, &u, 4);
  }
}

// A copy of the record with every NaN in a float field made canonical.
struct CanonicalRecord {
  alignas(8) uint8_t bytes[VARNEL_RECORD_SIZE];
  // The live record is copied first and keeps its own NaNs, so hashing or dumping it does not
  // influence the next step. Which words count as floats comes from the type in the field table;
  // other fields stay as they are.
  explicit CanonicalRecord(const Varnel_instance *r) {
    std::memcpy(bytes, r, sizeof bytes);
    for (const auto &f : varnel::record_fields) {
      if (f.type == varnel::field_type::f32) canonicalise_floats(bytes + f.offset, f.count);
    }
  }
};

void hash_record(Hash &h, const Varnel_instance *r) {
  const CanonicalRecord c(r);
  for (const auto &range : hashed_ranges) h.bytes(c.bytes + range.begin, range.end - range.begin);
}

// ---------------------------------------------------------------- host memory

constexpr int kHostBytes = 16;  // 0..7 outputs, 8..15 inputs
constexpr int kHostFloats = 32;
constexpr uint64_t kCanary = 0xc3a5c3a5c3a5c3a5ull;

// Memory the ports and refs point into, with 32 bytes of canary before, between and after the two
// arrays. A stray write just past either end of an array lands in a canary and is seen by
// canaries_intact after the step.
struct HostMemory {
  uint64_t canary_0[4];
  alignas(8) uint8_t bits[kHostBytes];
  uint64_t canary_1[4];
  alignas(8) float floats[kHostFloats];
  uint64_t canary_2[4];
};

void set_canaries(HostMemory &m) {
  for (int i = 0; i < 4; ++i) m.canary_0[i] = m.canary_1[i] = m.canary_2[i] = kCanary;
}

bool canaries_intact(const HostMemory &m) {
  for (int i = 0; i < 4; ++i) {
    if (m.canary_0[i] != kCanary || m.canary_1[i] != kCanary || m.canary_2[i] != kCanary) {
      return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------- scenario

constexpr int kMaxInstances = 4;

struct Phasors {
  float v_re[3], v_im[3], i_re[3], i_im[3];
};

// What the inputs do during one segment of a scenario.
enum class Segment {
  load,
  earth_fault,
  phase_fault,
  three_phase,
  open,
  low_level,
  in_phase,
  noise,
  odd
};

// One run of up to four instances that share one block of host memory. create comes first, then
// for each step host_events, inputs and the library step, and destroy at the end. The records hold
// pointers into host, so the object must stay at its address from create to destroy. All random
// choices come from g, which makes the order of these calls part of the result.
struct Scenario {
  Rng g;
  const varnel_test::Library &lib;
  HostMemory host{};
  Varnel_instance *inst[kMaxInstances] = {};
  int n = 0;
  float reach_x = 10.0f, reach_r = 5.0f;  // of instance 0, for faults inside zone 1
  // Slowly rotating positive-sequence reference, phase 1.
  float rot_re = 1.0f, rot_im = 0.0f;
  Segment segment = Segment::load;
  // Starting at 0 makes the first call of inputs choose a segment.
  int segment_left = 0;
  int fault_phase = 0;
  float fault_r = 1.0f, fault_x = 1.0f, load_i = 0.5f, load_angle_re = 0.95f, load_angle_im = 0.3f;

  Scenario(uint64_t seed, const varnel_test::Library &l) : g{seed}, lib(l) {}

  // Gives refs a target inside a record, so that an evaluation can read or write through a port a
  // float it also uses directly. The result then depends on the order of reads and writes within
  // the step, which the hash picks up.
  float *random_record_float(Varnel_instance *r) {
    // A staging slot, a loop value or a zone setting: floats the evaluation
    // itself writes or reads.
    float *b = reinterpret_cast<float *>(reinterpret_cast<uint8_t *>(r) + 2608);
    switch (g.below(3)) {
      case 0:
        // The 45 floats from byte 2608 end at byte 2788.
        return b + g.below(45);
      case 1:
        return &r->loop_re[g.below(9)];
      default:
        return &r->zone_settings[g.below(6)][g.below(16)];
    }
  }

  // Outputs pass 0 and inputs pass 8, which keeps the two groups in separate halves of host.bits.
  // Ports may share a byte or even a bit. About 30 percent are left unconnected, and those still
  // get a mask.
  void connect_bit(bit_port &p, int first_byte) {
    if (g.chance(300)) {
      p.address = nullptr;
    } else {
      p.address = &host.bits[first_byte + g.below(8)];
    }
    // A zero mask never reads set; several bits at once act as one.
    p.mask =
        g.chance(100) ? static_cast<uint8_t>(g.below(256)) : static_cast<uint8_t>(1u << g.below(8));
  }

  // One in five refs becomes null, two in five point to a host float, one into the record itself
  // and one into the record of a random instance, possibly the same. The last case needs all n
  // instances to exist already.
  void repoint_ref(signal_ref &ref, Varnel_instance *self) {
    switch (g.below(5)) {
      case 0:
        ref = nullptr;
        break;
      case 1:
      case 2:
        ref = &host.floats[g.below(kHostFloats)];
        break;
      case 3:
        ref = random_record_float(self);
        break;
      default:
        ref = random_record_float(inst[g.below(n)]);
        break;
    }
  }

  // Runs once per instance in create and now and then between steps, so the wiring can change
  // under a record that already has evaluation state.
  void configure_ports(Varnel_instance *r) {
    for (auto &p : r->result_out) connect_bit(p, 0);
    if (g.chance(200)) {  // every output unconnected
      for (auto &p : r->result_out) p.address = nullptr;
    }
    connect_bit(r->block_in, 8);
    connect_bit(r->long_timing_in, 8);
    connect_bit(r->output_block_in, 8);
    connect_bit(r->result_bypass_in, 8);
    for (auto &a : r->analog_out) {
      // 0 to 4 is a host float, 5 a float of the record itself, 6 to 9 unconnected.
      const uint32_t c = g.below(10);
      if (c < 5) {
        a = &host.floats[g.below(kHostFloats)];
      } else if (c < 6) {
        a = random_record_float(r);
      } else {
        a = nullptr;
      }
    }
    r->parallel_i0_re_ref = g.chance(500) ? &host.floats[g.below(kHostFloats)] : nullptr;
    r->parallel_i0_im_ref = g.chance(500) ? &host.floats[g.below(kHostFloats)] : nullptr;
    if (g.chance(400)) {
      // The 47 refs from current_refs to aux_ref_2 lie back to back.
      const int count = 1 + static_cast<int>(g.below(6));
      // Overwrites one to six slots, and the same slot may be hit twice. Offsets run from 32 to 32
      // + 8 * 46 = 400. Slots that are not hit keep the ref they had.
      for (int i = 0; i < count; ++i) {
        signal_ref ref;
        repoint_ref(ref, r);
        std::memcpy(reinterpret_cast<uint8_t *>(r) + 32 + 8 * g.below(47), &ref, sizeof ref);
      }
    }
  }

  // Fills eight floats from two reaches, keeping the derived values consistent with them. For x =
  // 10 and rr = 5 they are 10, 5, 100, 9.52, 4.76, 110.25, 15 and 14.29. An odd input carries
  // through: a NaN x makes four of them NaN, and x = 1e30 makes both squares infinite.
  void zone_half(float *h, float x, float rr) {
    h[0] = x;
    h[1] = rr;
    h[2] = x * x;
    h[3] = x / 1.05f;
    h[4] = rr / 1.05f;
    h[5] = h[2] * 1.1025f;
    h[6] = rr * 3.0f;
    h[7] = h[4] * 3.0f;
  }

  void configure_settings(Varnel_instance *r) {
    // About 30 percent of the instances draw an odd value for 15 percent of these settings, the
    // others for 0.5 percent, so most instances keep mostly plausible settings.
    const uint32_t odd = g.chance(300) ? 150 : 5;  // some instances get many odd settings
    r->k0_a_re = setting(g, 0.3f, 1.2f, odd);
    r->k0_a_im = setting(g, -0.2f, 0.2f, odd);
    r->k0_b_re = setting(g, 0.3f, 1.2f, odd);
    r->k0_b_im = setting(g, -0.2f, 0.2f, odd);
    r->sector_slope_1 = setting(g, -0.5f, -0.1f, odd);
    r->sector_slope_2 = setting(g, 2.0f, 6.0f, odd);
    r->sector_2_reset_factor = setting(g, 0.9f, 1.1f, odd);
    r->load_slope = setting(g, 0.3f, 0.8f, odd);
    r->load_re_upper = setting(g, 5.0f, 40.0f, odd);
    r->load_re_lower = setting(g, -40.0f, -5.0f, odd);
    r->load_slope_reset_factor = setting(g, 0.9f, 1.1f, odd);
    r->load_re_reset_factor = setting(g, 0.9f, 1.1f, odd);
    r->ef_i0_min = setting(g, 0.02f, 0.2f, odd);
    r->ef_i0_ratio = setting(g, 0.05f, 0.3f, odd);
    r->ef_v0_min = setting(g, 0.005f, 0.1f, odd);
    r->earth_select_floor = setting(g, 0.0f, 0.5f, odd);
    r->phase_select_floor = setting(g, 0.0f, 0.5f, odd);
    r->low_voltage_sq_threshold = setting(g, 0.0f, 0.01f, odd);
    r->zone0_extra_limit = setting(g, 0.0f, 60.0f, odd);
    r->zone0_extra_limit_drop = setting(g, 0.0f, 60.0f, odd);
    // When the chance fails, the values from creation stay in place, so both cases are covered.
    if (g.chance(400)) {
      r->parallel_k_re = setting(g, 0.1f, 0.6f, odd);
      r->parallel_k_im = setting(g, -0.1f, 0.1f, odd);
      r->parallel_scale = setting(g, 0.5f, 1.0f, odd);
    }
    if (g.chance(300)) r->impedance_scale = setting(g, 0.5f, 4.0f, odd);
    r->low_voltage_check_enable = static_cast<uint8_t>(g.below(2));
    r->output_block_enable = static_cast<uint8_t>(g.below(2));
    // Usually 0 to 5, the zone indices; one time in ten any byte, so that numbers beyond the last
    // zone occur too.
    r->short_count_zone =
        g.chance(100) ? static_cast<uint8_t>(g.below(256)) : static_cast<uint8_t>(g.below(6));
    for (int z = 0; z < 6; ++z) {
      r->load_block_enable[z] = static_cast<uint8_t>(g.chance(300));
      r->zone_circle[z] = static_cast<uint8_t>(g.chance(200));
      if (g.chance(150)) r->zone_direction_mode[z] = static_cast<int16_t>(g.below(3));
    }
    // Zone 0 is unset after creation; a circle zone needs its radii.
    zone_half(r->zone_settings[0], setting(g, 0.5f, 8.0f, odd), setting(g, 0.5f, 8.0f, odd));
    // The 16 floats of a zone are two halves of eight with the same layout, each with its own
    // reaches.
    zone_half(r->zone_settings[0] + 8, setting(g, 0.5f, 8.0f, odd), setting(g, 0.5f, 8.0f, odd));
    for (int z = 1; z < 6; ++z) {
      if (r->zone_circle[z] || g.chance(200)) {
        zone_half(r->zone_settings[z], setting(g, 1.0f, 40.0f, odd), setting(g, 1.0f, 40.0f, odd));
        zone_half(r->zone_settings[z] + 8, setting(g, 1.0f, 40.0f, odd),
                  setting(g, 1.0f, 40.0f, odd));
      }
    }
  }

  // Creates all instances before configuring any, and returns false as soon as init returns null.
  bool create() {
    set_canaries(host);
    n = 1 + static_cast<int>(g.below(kMaxInstances));
    for (int k = 0; k < n; ++k) {
      double rx = g.uniform(1.0f, 30.0f), rr = g.uniform(0.5f, 20.0f),
             angle = g.uniform(50.0f, 88.0f);
      int32_t mode = static_cast<int32_t>(g.below(3));
      // Each argument turns odd independently of the others, so one bad argument also occurs among
      // good ones.
      if (g.chance(150)) rx = odd_double(g);
      if (g.chance(150)) rr = odd_double(g);
      if (g.chance(150)) angle = odd_double(g);
      if (g.chance(150)) {
        // 65536, 65537 and 0x10002 hold 0, 1 and 2 in their low 16 bits, so code that narrows the
        // mode before testing it behaves differently from code that tests all 32 bits.
        const int32_t odd_modes[] = {-1, 3, 65536, 65537, INT32_MIN, INT32_MAX, 0x10002};
        mode = odd_modes[g.below(7)];
      }
      inst[k] = lib.init(rx, rr, angle, mode);
      if (inst[k] == nullptr) return false;
      if (k == 0) {
        reach_x = static_cast<float>(rx);
        reach_r = static_cast<float>(rr);
      }
    }
    // A separate loop, because configure_ports may point a ref into any of the n records.
    for (int k = 0; k < n; ++k) {
      configure_settings(inst[k]);
      configure_ports(inst[k]);
    }
    for (float &f : host.floats) f = g.uniform(-2.0f, 2.0f);
    return true;
  }

  void destroy() {
    for (int k = 0; k < n; ++k) lib.cleanup(inst[k]);
    n = 0;
  }

  // Draws the next kind of input and its parameters. The limits give load 35 percent, earth fault
  // 20, phase fault 13, three-phase 6, open 5, low level 5, in phase 4, noise 6 and odd 6.
  void next_segment() {
    const uint32_t c = g.below(100);
    if (c < 35) {
      segment = Segment::load;
    } else if (c < 55) {
      segment = Segment::earth_fault;
    } else if (c < 68) {
      segment = Segment::phase_fault;
    } else if (c < 74) {
      segment = Segment::three_phase;
    } else if (c < 79) {
      segment = Segment::open;
    } else if (c < 84) {
      segment = Segment::low_level;
    } else if (c < 88) {
      segment = Segment::in_phase;
    } else if (c < 94) {
      segment = Segment::noise;
    } else {
      segment = Segment::odd;
    }
    // Usually 20 to 419, for one segment in five up to 3019. The long ones give counters and
    // countdowns time to run out.
    segment_left = 20 + static_cast<int>(g.below(g.chance(200) ? 3000 : 400));
    fault_phase = static_cast<int>(g.below(3));
    // Mostly inside zone 1 of instance 0, sometimes anywhere.
    const float scale = g.chance(700) ? g.uniform(0.05f, 0.9f) : g.uniform(0.0f, 4.0f);
    // A NaN reach fails the comparison with itself, and one of 1e6 or more fails the second test;
    // both fall back to 10 here and to 5 below. A creation reach of 1e20 thus still gives faults
    // of ordinary size.
    fault_x = (reach_x == reach_x && reach_x < 1e6f ? reach_x : 10.0f) * scale;
    fault_r = (reach_r == reach_r && reach_r < 1e6f ? reach_r : 5.0f) * g.uniform(0.0f, 0.8f);
    if (g.chance(200)) fault_x = -fault_x;  // reverse
    load_i = g.uniform(0.05f, 1.2f);
    load_angle_re = g.uniform(0.8f, 1.0f);
    load_angle_im = g.uniform(-0.5f, 0.5f);
  }

  // Multiplies (re, im) by 1 at -120 degrees.
  static void rotate_120(float &re, float &im) {
    const float c = -0.5f, s = -0.8660254f;
    // The new real part waits in r2 because the imaginary part still needs the old one. (1, 0)
    // becomes (-0.5, -0.866).
    const float r2 = re * c - im * s;
    im = re * s + im * c;
    re = r2;
  }

  // Builds a balanced load for all three phases first, then lets the segment overwrite parts of
  // it. Called once per library step, whichever instance is stepped, so the reference rotates with
  // the scenario and not with a single instance.
  Phasors inputs() {
    // The test comes before the decrement and the new length is set after it, so a length of 20
    // gives 21 steps.
    if (segment_left-- <= 0) next_segment();
    // 1 at about 0.06 degrees per step.
    const float c = 0.99999946f, s = 0.0010471974f;
    const float r2 = rot_re * c - rot_im * s;
    rot_im = rot_re * s + rot_im * c;
    rot_re = r2;

    Phasors p;
    // The jitter of up to 0.5 percent is drawn once per component for phase 1; phases 2 and 3 are
    // this value rotated and so stay balanced with it.
    float vr = rot_re * g.uniform(0.995f, 1.005f), vi = rot_im * g.uniform(0.995f, 1.005f);
    for (int k = 0; k < 3; ++k) {
      p.v_re[k] = vr;
      p.v_im[k] = vi;
      const float m = load_i * g.uniform(0.99f, 1.01f);
      // The voltage times the conjugate of the load angle, times m: a positive load_angle_im makes
      // the current lag. A voltage of 1 with 0.95, 0.3 and m = 0.5 gives 0.475 - j0.15.
      p.i_re[k] = (vr * load_angle_re + vi * load_angle_im) * m;
      p.i_im[k] = (vi * load_angle_re - vr * load_angle_im) * m;
      rotate_120(vr, vi);
    }
    const int a = fault_phase, b = (fault_phase + 1) % 3;
    switch (segment) {
      case Segment::load:
        break;
      case Segment::earth_fault: {
        const float f = g.uniform(4.0f, 12.0f);
        // The current is derived from the healthy voltage, so it must be computed before the
        // voltage is replaced. For a voltage of 1 and f = 4 it is 4 - j12.
        p.i_re[a] = p.v_re[a] * f;
        p.i_im[a] = p.v_im[a] * f - p.v_re[a] * f * 3.0f;
        // V = Z I with Z = fault_r + j fault_x.
        p.v_re[a] = fault_r * p.i_re[a] - fault_x * p.i_im[a];
        p.v_im[a] = fault_r * p.i_im[a] + fault_x * p.i_re[a];
        break;
      }
      case Segment::phase_fault: {
        const float f = g.uniform(4.0f, 12.0f);
        // Phases a and b carry the same current in opposite directions, driven by the healthy
        // voltage between them.
        const float ir = (p.v_re[a] - p.v_re[b]) * f, ii = (p.v_im[a] - p.v_im[b]) * f * 0.5f;
        p.i_re[a] = ir;
        p.i_im[a] = ii;
        p.i_re[b] = -ir;
        p.i_im[b] = -ii;
        const float dr = fault_r * ir - fault_x * ii, di = fault_r * ii + fault_x * ir;
        // Makes Va - Vb = 2 Z I. As Ia - Ib is 2 I, the impedance between the two phases comes out
        // as fault_r + j fault_x, the same value the earth fault uses.
        p.v_re[b] = p.v_re[a] - dr * 2.0f;
        p.v_im[b] = p.v_im[a] - di * 2.0f;
        break;
      }
      case Segment::three_phase:
        for (int k = 0; k < 3; ++k) {
          const float f = g.uniform(4.0f, 12.0f);
          // Both parts are taken from the healthy voltage before the lines below overwrite it with
          // Z I. Each phase draws its own f, so the three currents are not quite balanced.
          const float ir = p.v_re[k] * f, ii = -p.v_re[k] * f * 2.0f + p.v_im[k] * f;
          p.i_re[k] = ir;
          p.i_im[k] = ii;
          p.v_re[k] = fault_r * ir - fault_x * ii;
          p.v_im[k] = fault_r * ii + fault_x * ir;
        }
        break;
      case Segment::open:
        for (int k = 0; k < 3; ++k) p.i_re[k] = p.i_im[k] = 0.0f;
        break;
      case Segment::low_level:
        for (int k = 0; k < 3; ++k) {
          // Leaves a voltage of about 0.01 and currents below 0.002, under the levels of 0.0625
          // and 0.01 that supervision_test.cpp uses for the low-level condition.
          p.v_re[k] *= 0.01f;
          p.v_im[k] *= 0.01f;
          p.i_re[k] *= 0.001f;
          p.i_im[k] *= 0.001f;
        }
        break;
      case Segment::in_phase:
        for (int k = 0; k < 3; ++k) {
          // All three voltages follow the one reference without the 120 degree shifts, and the
          // jitter of 2 percent turns them only a few degrees apart. The currents stay those of
          // the load.
          p.v_re[k] = rot_re * 0.1f * g.uniform(0.98f, 1.02f);
          p.v_im[k] = rot_im * 0.1f * g.uniform(0.98f, 1.02f);
        }
        break;
      case Segment::noise:
        for (float *x : {p.v_re, p.v_im, p.i_re, p.i_im}) {
          for (int k = 0; k < 3; ++k) x[k] = g.uniform(-20.0f, 20.0f);
        }
        break;
      case Segment::odd:
        for (float *x : {p.v_re, p.v_im, p.i_re, p.i_im}) {
          for (int k = 0; k < 3; ++k) {
            // Replaces about one component in four, so odd values meet ordinary ones in the same
            // evaluation.
            if (g.chance(250)) x[k] = odd_float(g);
          }
        }
        break;
    }
    return p;
  }

  // A host that writes into the record while it runs: any field but the
  // port table and the addresses, evaluation state included.
  void host_write(Varnel_instance *r) {
    constexpr size_t count = sizeof varnel::record_fields / sizeof varnel::record_fields[0];
    const varnel::field *f;
    do {
      // Draws again until the field may be overwritten. A random number in an address, a ref or a
      // port would send the library to arbitrary memory.
      f = &varnel::record_fields[g.below(count)];
    } while (f->offset < 1056 || f->type == varnel::field_type::address ||
             f->type == varnel::field_type::signal_ref || f->type == varnel::field_type::bit_port);
    // Picks one element of an array field; g.below(1) is 0 for a single value.
    uint8_t *at = reinterpret_cast<uint8_t *>(r) + f->offset +
                  g.below(f->count) * varnel::element_size(f->type);
    switch (f->type) {
      case varnel::field_type::u8:
      case varnel::field_type::bytes: {
        const uint8_t values[] = {0, 1, 2, 5, 6, 255, static_cast<uint8_t>(g.below(256))};
        *at = values[g.below(7)];
        break;
      }
      case varnel::field_type::i16: {
        const int16_t values[] = {
            0, 1, -1, 2, 5, 7, 16, 100, -32768, 32767, static_cast<int16_t>(g.below(65536))};
        std::memcpy(at, &values[g.below(11)], 2);
        break;
      }
      // Every type without a case above is written as a 4-byte float, so a field type of another
      // size would need its own case.
      default: {
        const float v = g.chance(300) ? odd_float(g) : g.uniform(-20.0f, 20.0f);
        std::memcpy(at, &v, 4);
        break;
      }
    }
  }

  void host_events() {
    for (int b = 8; b < kHostBytes; ++b) {
      // A given input byte changes about once in 333 steps and is cleared by the next statement
      // about once in 400, so blocking inputs come and go during a run.
      if (g.chance(3)) host.bits[b] = static_cast<uint8_t>(g.below(256));
    }
    if (g.chance(20)) host.bits[8 + g.below(8)] = 0;
    if (g.chance(4)) host_write(inst[g.below(n)]);
    if (g.chance(1)) configure_ports(inst[g.below(n)]);
    if (g.chance(1)) host.floats[g.below(kHostFloats)] = odd_float(g);
  }
};

// Brings the module-wide countdowns back to zero, so that every scenario
// starts from the same library state whichever scenarios ran before it.
void settle(const varnel_test::Library &lib) {
  Varnel_instance *r = lib.init(10.0, 5.0, 75.0, 0);
  float vr[3] = {1.0f, -0.5f, -0.5f}, vi[3] = {0.0f, -0.8660254f, 0.8660254f};
  float ir[3] = {0.5f, -0.25f, -0.25f}, ii[3] = {0.0f, -0.4330127f, 0.4330127f};
  // Balanced load with no negative sequence does not reload the countdowns, and 12 steps outlast
  // the 7 evaluations that supervision_test.cpp counts after a load with long timing.
  for (int i = 0; i < 12; ++i) lib.step(r, vr, vi, ir, ii);
  lib.cleanup(r);
}

struct Options {
  std::string library;
  uint64_t seed = 1;
  int scenarios = 24;
  int steps = 20000;
  int only = -1;
  std::string steps_out;
  // Negative values switch the choice off: no step number equals -1, and only = -1 runs every
  // scenario.
  long dump_at = -1;
  std::string expect;
};

// Prints the canonical copy and leaves out addresses and refs, so dumps of the same step from two
// builds can be compared as text.
void dump_record(FILE *out, const Varnel_instance *r, const HostMemory &m) {
  const CanonicalRecord c(r);
  const uint8_t *b = c.bytes;
  for (const auto &f : varnel::record_fields) {
    if (f.offset < 1056 || f.type == varnel::field_type::address ||
        f.type == varnel::field_type::signal_ref) {
      continue;
    }
    std::fprintf(out, "%-26s", f.name);
    const size_t n = f.count * varnel::element_size(f.type);
    // Bytes appear in memory order, so on a little-endian host 1.0 reads 0000803f here, while the
    // host floats below print it as 3f800000.
    for (size_t i = 0; i < n; ++i) std::fprintf(out, "%02x", b[f.offset + i]);
    std::fprintf(out, "\n");
  }
  std::fprintf(out, "%-26s", "host bytes");
  for (uint8_t x : m.bits) std::fprintf(out, "%02x", x);
  std::fprintf(out, "\n%-26s", "host floats");
  for (float x : m.floats) {
    uint32_t u;
    std::memcpy(&u, &x, 4);
    std::fprintf(out, " %08x", canonical_float_bits(u));
  }
  std::fprintf(out, "\n");
}

// Returns the scenario hash, or 0 after a fault it reported.
uint64_t run_scenario(const varnel_test::Library &lib, const Options &o, int index,
                      FILE *steps_out) {
  settle(lib);
  // The seed depends on --seed and the index alone, so a scenario run by itself with --only
  // repeats what it did in the full run, and fewer steps give the same beginning.
  Rng seeder{o.seed * 0x100000001b3ull + static_cast<uint64_t>(index)};
  Scenario sc(seeder.next(), lib);
  if (!sc.create()) {
    std::fprintf(stderr, "scenario %d: Varnel_init returned null\n", index);
    return 0;
  }
  Hash total;
  for (long step = 0; step < o.steps; ++step) {
    sc.host_events();
    // Mostly in turn, otherwise at random, so that instances sharing the module-wide countdowns
    // are also stepped in irregular order or twice running.
    const int k =
        sc.g.chance(850) ? static_cast<int>(step % sc.n) : static_cast<int>(sc.g.below(sc.n));
    const Phasors p = sc.inputs();
    const int32_t ret = sc.lib.step(sc.inst[k], p.v_re, p.v_im, p.i_re, p.i_im);
    if (!canaries_intact(sc.host)) {
      std::fprintf(stderr, "scenario %d step %ld: host memory written outside its ports\n", index,
                   step);
      sc.destroy();
      return 0;
    }
    Hash h;
    // The cast through uint32_t keeps a negative return value out of the upper half, which holds
    // the instance: -1 from instance 2 gives 0x00000002ffffffff.
    h.word(static_cast<uint64_t>(static_cast<uint32_t>(ret)) | static_cast<uint64_t>(k) << 32);
    h.bytes(sc.host.bits, sizeof sc.host.bits);
    float floats[kHostFloats];
    // Works on a copy, because the next step must read the original NaNs.
    std::memcpy(floats, sc.host.floats, sizeof floats);
    canonicalise_floats(floats, kHostFloats);
    h.bytes(floats, sizeof floats);
    // Covers the stepped record alone; a change to another instance's record enters the hash when
    // that instance is next stepped.
    hash_record(h, sc.inst[k]);
    total.word(h.h);
    if (steps_out != nullptr) {
      // Writes the hash of this single step, not the running total, so the first line that differs
      // between two files names the step where the runs part.
      std::fprintf(steps_out, "%d %ld %d %d %016" PRIx64 "\n", index, step, k, ret, h.h);
    }
    // Applies to each scenario that runs, so --only is needed to get a single dump.
    if (step == o.dump_at) {
      std::printf("scenario %d step %ld instance %d returned %d\n", index, step, k, ret);
      dump_record(stdout, sc.inst[k], sc.host);
    }
  }
  sc.destroy();
  return total.h;
}

bool parse(int argc, char **argv, Options &o) {
  if (argc < 2) return false;
  o.library = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    // Every option takes a value, so a last argument without one is rejected before its name is
    // looked at.
    if (i + 1 >= argc) return false;
    const char *v = argv[++i];
    if (a == "--seed") {
      o.seed = std::strtoull(v, nullptr, 0);
    } else if (a == "--scenarios") {
      o.scenarios = std::atoi(v);
    } else if (a == "--steps") {
      o.steps = std::atoi(v);
    } else if (a == "--only") {
      o.only = std::atoi(v);
    } else if (a == "--steps-out") {
      o.steps_out = v;
    } else if (a == "--dump-at") {
      o.dump_at = std::atol(v);
    } else if (a == "--expect") {
      o.expect = v;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

// Exits with 0 when all hashes were accepted, 1 when a scenario failed or did not match, and 2 for
// bad usage or a file or library that cannot be opened.
int main(int argc, char **argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: %s LIBRARY [--seed N] [--scenarios N] [--steps N] [--only I]\n"
                 "       [--steps-out FILE] [--dump-at STEP] [--expect FILE]\n",
                 argv[0]);
    return 2;
  }
  varnel_test::Library lib;
  std::string error;
  if (!lib.load(o.library, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }

  // Expected lines "scenario I hash H", as this program prints them.
  std::map<int, std::string> expected;
  if (!o.expect.empty()) {
    std::ifstream in(o.expect);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", o.expect.c_str());
      return 2;
    }
    std::string word, hash;
    int index;
    while (in >> word) {
      // Reads word by word and skips what does not fit, such as the header line, so saved output
      // of an earlier run serves as the expected file. A repeated index keeps its last hash.
      if (word == "scenario" && in >> index >> word >> hash && word == "hash") {
        expected[index] = hash;
      }
    }
  }

  FILE *steps_out = nullptr;
  if (!o.steps_out.empty()) {
    steps_out = std::fopen(o.steps_out.c_str(), "w");
    if (steps_out == nullptr) {
      std::fprintf(stderr, "cannot write %s\n", o.steps_out.c_str());
      return 2;
    }
  }

  std::printf("# seed %" PRIu64 " scenarios %d steps %d\n", o.seed, o.scenarios, o.steps);
  int failures = 0;
  for (int i = 0; i < o.scenarios; ++i) {
    // Skips without renumbering, as the index is part of the seed; --only must therefore be below
    // --scenarios for anything to run.
    if (o.only >= 0 && i != o.only) continue;
    const uint64_t h = run_scenario(lib, o, i, steps_out);
    char text[17];
    // Sixteen digits with leading zeros and the terminator, the same form as in the expected file,
    // so the comparison can be made on text.
    std::snprintf(text, sizeof text, "%016" PRIx64, h);
    std::printf("scenario %d hash %s\n", i, text);
    const auto e = expected.find(i);
    // With --expect, a scenario that the file does not list counts as a mismatch. Without it, only
    // the hash 0 that run_scenario returns after a fault is a failure.
    const bool mismatch = !o.expect.empty() && (e == expected.end() || e->second != text);
    if (h == 0 || mismatch) {
      ++failures;
      std::fprintf(stderr,
                   "scenario %d: hash %s, expected %s\n  reproduce: %s %s --seed %" PRIu64
                   " --scenarios %d --steps %d --only %d --steps-out steps.txt\n"
                   "  (compare steps.txt with the same run of a good build; --dump-at STEP "
                   "prints the record there)\n",
                   i, text, e == expected.end() ? "none" : e->second.c_str(), argv[0],
                   o.library.c_str(), o.seed, o.scenarios, o.steps, i);
    }
  }
  if (steps_out != nullptr) std::fclose(steps_out);
  return failures == 0 ? 0 : 1;
}
