// The fast path against the general path, step by step. Each step starts
// from one saved state (record, host memory, module countdowns), runs once
// through each path, and every record byte, host byte, analogue float, the
// countdowns and the trip result must agree. Scenarios are seeded and random:
// refs re-pointed mid-run into host memory, into the record's staging slots
// and result arrays, at null and back; ports sharing bytes or lying in the
// record; inputs overlapping or lying in the record; blocked steps; NaN, infinities, subnormals and
// signed zeros; and records that a host copied byte for byte. Where the CPU runs it, the library's
// AVX2 build of the fast path is compared as well. STEP_PATHS_SEED overrides the seed; a failure
// prints the seed, scenario and step.
//
// A NaN's sign and payload are compared as one NaN, as the determinism trace
// does: which operand's NaN an operation passes on depends on the order the
// compiler chose for commutative operands, in either path. For the same
// reason no bit port is pointed at a float's bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include <varnel/field_table.h>

#include "core/step_paths.h"
#include "supervision/countdowns.h"

#if VARNEL_AVX2_BUILD
namespace varnel_avx2 {
int32_t step_fast(Varnel_instance &r, const float *voltage_re, const float *voltage_im,
                  const float *current_re, const float *current_im);
bool fast_path_applies(const Varnel_instance &r);
}  // namespace varnel_avx2
#endif

namespace {

// The library's AVX2 build of the fast path, where this CPU can run it.
bool HaveAvx2Build() {
#if VARNEL_AVX2_BUILD
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
         __builtin_cpu_supports("bmi2");
#else
  return false;
#endif
}

uint32_t Seed() {
  const char *s = std::getenv("STEP_PATHS_SEED");
  return s != nullptr ? static_cast<uint32_t>(std::strtoul(s, nullptr, 0)) : 20u;
}

// Host memory: bytes the bit ports use and floats the refs may read or write.
struct Host {
  uint8_t bytes[8];
  float floats[16];
  uint8_t outputs[40];  // room for the 36 outputs one byte each, shifted
};

struct State {
  unsigned char record[VARNEL_RECORD_SIZE];
  Host host;
  int32_t countdowns[3];
  int32_t trip;
};

using Rng = std::mt19937;

int Pick(Rng &rng, int n) {
  return static_cast<int>(rng() % static_cast<uint32_t>(n));
}

// Mostly ordinary values, sometimes the edge cases of binary32.
float Value(Rng &rng, float scale) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  switch (Pick(rng, 40)) {
    case 0:
      return std::numeric_limits<float>::quiet_NaN();
    case 1:
      return inf;
    case 2:
      return -inf;
    case 3:
      return std::numeric_limits<float>::denorm_min() * static_cast<float>(Pick(rng, 1000));
    case 4:
      return -0.0f;
    case 5:
      return 0.0f;
    case 6:
      return 1e-3f * std::uniform_real_distribution<float>(-1.0f, 1.0f)(rng);
    default:
      return scale * std::uniform_real_distribution<float>(-1.0f, 1.0f)(rng);
  }
}

// The 45 refs creation points at staging slots, and those slots.
struct CreationRefs {
  signal_ref *ref[45];
  float *slot[45];
  int n = 0;
  void add(signal_ref &r, float &s) {
    ref[n] = &r;
    slot[n] = &s;
    ++n;
  }
  explicit CreationRefs(Varnel_instance &r) {
    for (int p = 0; p < 3; ++p) {
      add(r.current_refs[p][0], r.i_re[p]);
      add(r.current_refs[p][1], r.i_im[p]);
      add(r.current_refs[p][2], r.i_mag[p]);
      add(r.voltage_refs[p][0], r.v_re[p]);
      add(r.voltage_refs[p][1], r.v_im[p]);
      add(r.voltage_refs[p][2], r.v_mag[p]);
      add(r.pp_voltage_refs[p][2], r.v_pp_mag[p]);
    }
    add(r.pp_voltage_refs[0][0], r.v12_re);
    add(r.pp_voltage_refs[0][1], r.v12_im);
    add(r.pp_voltage_refs[1][0], r.v23_re);
    add(r.pp_voltage_refs[1][1], r.v23_im);
    add(r.pp_voltage_refs[2][0], r.v31_re);
    add(r.pp_voltage_refs[2][1], r.v31_im);
    signal_ref *triplet[6] = {r.i1_refs, r.i2_refs, r.i0_refs, r.v1_refs, r.v2_refs, r.v0_refs};
    float *first[6] = {&r.i1_re, &r.i2_re, &r.i0_re, &r.v1_re, &r.v2_re, &r.v0_re};
    for (int t = 0; t < 6; ++t) {
      add(triplet[t][0], first[t][0]);
      add(triplet[t][1], first[t][1]);
      add(triplet[t][2], first[t][2]);
    }
  }
};

class Scenario {
 public:
  Scenario(uint32_t seed, int kind) : rng_(seed) {
    original_ =
        Varnel_init(0.5 + 9.5 * Unit(), 0.5 + 9.5 * Unit(), 30.0 + 59.0 * Unit(), Pick(rng_, 4));
    // kind 1: a byte copy whose refs still point into the original; kind 2:
    // a byte copy whose host pointed the refs at the copy's own slots.
    if (kind == 0) {
      rec_ = original_;
    } else {
      copy_ = static_cast<Varnel_instance *>(std::calloc(1, sizeof(Varnel_instance)));
      std::memcpy(copy_, original_, sizeof(Varnel_instance));
      rec_ = copy_;
      if (kind == 2) {
        CreationRefs own(*copy_);
        for (int k = 0; k < own.n; ++k) *own.ref[k] = own.slot[k];
      }
    }
    Configure();
  }
  ~Scenario() {
    std::free(copy_);
    Varnel_cleanup(original_);
  }
  Scenario(const Scenario &) = delete;
  Scenario &operator=(const Scenario &) = delete;

  // Both paths from the same state; returns an empty string when they agree.
  long released() const { return released_; }
  std::string Step(bool *fast) {
    Mutate();
    // Inputs held for runs of steps, so that timers run up and zones operate
    // and release; now and then a new set, or one element changed.
    float(&in)[4][3] = in_;
    if (Pick(rng_, 16) == 0) {
      const float scale = Pick(rng_, 3) == 0 ? 8.0f : 1.5f;
      for (auto &row : in) {
        for (float &x : row) x = Value(rng_, scale);
      }
    } else if (Pick(rng_, 48) == 0) {
      // Every input one signed zero: only exact operations keep -0 all the way.
      const float zero = Pick(rng_, 2) == 0 ? -0.0f : 0.0f;
      for (auto &row : in) {
        for (float &x : row) x = zero;
      }
    } else if (Pick(rng_, 48) == 0) {
      // Phase currents on the current levels and the floats beside them,
      // imaginary parts zero: the magnitudes are those floats exactly.
      const Varnel_instance &r = *rec_;
      const float levels[] = {0.010000001f, r.i_presence_set_level, r.i_presence_clear_level};
      for (int k = 0; k < 3; ++k) {
        const float level = levels[Pick(rng_, 3)];
        const int side = Pick(rng_, 3);
        in[2][k] = side == 1 ? level : std::nextafter(level, side == 0 ? 0.0f : 1.0f);
        in[3][k] = 0.0f;
      }
    } else if (Pick(rng_, 4) == 0) {
      in[Pick(rng_, 4)][Pick(rng_, 3)] = Value(rng_, 1.5f);
    }
    // Now and then an input overlapping another or lying in the record, its
    // staging slots included, where each write of a slot changes what a
    // later read of the inputs sees.
    const float *inputs[4] = {in[0], in[1], in[2], in[3]};
    if (Pick(rng_, 8) == 0) {
      Varnel_instance &r = *rec_;
      const float *const places[] = {r.v_re,  r.v_im + 1, r.i_re,    r.i_im + 2, &r.v12_re,
                                     r.v_mag, r.loop_re,  &in[0][1], &in[1][2]};
      inputs[Pick(rng_, 4)] = places[Pick(rng_, static_cast<int>(sizeof places / sizeof *places))];
    }
    *fast = varnel::fast_path_applies(*rec_);
    const State before = Save(0);
    const int32_t t1 = varnel::step_general(*rec_, inputs[0], inputs[1], inputs[2], inputs[3]);
    const State general = Canonical(t1);
    for (uint8_t b : rec_->released_result) released_ += b != 0;
    Restore(before);
    const int32_t t2 = varnel::step_fast(*rec_, inputs[0], inputs[1], inputs[2], inputs[3]);
    const State fast_state = Canonical(t2);
    std::string diff = Compare(general, fast_state);
#if VARNEL_AVX2_BUILD
    if (diff.empty() && HaveAvx2Build()) {
      Restore(before);
      const int32_t t3 = varnel_avx2::step_fast(*rec_, inputs[0], inputs[1], inputs[2], inputs[3]);
      diff = Compare(general, Canonical(t3));
      if (!diff.empty()) diff = "AVX2 build: " + diff;
    }
#endif
    return diff;
  }

 private:
  double Unit() {
    return std::uniform_real_distribution<double>(0.0, 1.0)(rng_);
  }

  void Configure() {
    Varnel_instance &r = *rec_;
    for (int i = 0; i < 8; ++i) host_.bytes[i] = 0;
    for (float &f : host_.floats) f = Value(rng_, 1.0f);
    r.k0_a_re = Value(rng_, 1.0f);
    r.k0_a_im = Value(rng_, 0.2f);
    r.k0_b_re = Value(rng_, 1.0f);
    r.k0_b_im = Value(rng_, 0.2f);
    r.sector_slope_1 = -0.26794919f;
    r.sector_slope_2 = 3.7320508f;
    r.sector_2_reset_factor = 1.05f;
    r.load_slope = 0.57735027f;
    r.load_re_upper = 3.0f;
    r.load_re_lower = -3.0f;
    r.load_slope_reset_factor = 1.05f;
    r.load_re_reset_factor = 0.95f;
    r.ef_i0_min = 0.1f;
    r.ef_i0_ratio = 0.1f;
    r.ef_v0_min = 0.02f;
    r.earth_select_floor = 0.01f;
    r.phase_select_floor = 0.01f;
    r.low_voltage_check_enable = static_cast<uint8_t>(Pick(rng_, 2));
    r.low_voltage_sq_threshold = 1e-2f;
    r.output_block_enable = static_cast<uint8_t>(Pick(rng_, 2));
    r.short_count_zone = static_cast<uint8_t>(Pick(rng_, 7));
    r.parallel_k_re = Value(rng_, 0.5f);
    r.parallel_k_im = Value(rng_, 0.5f);
    r.parallel_scale = Pick(rng_, 2) == 0 ? 0.0f : 1.0f;
    for (int z = 0; z < 6; ++z) {
      r.load_block_enable[z] = static_cast<uint8_t>(Pick(rng_, 2));
      r.zone_circle[z] = static_cast<uint8_t>(Pick(rng_, 3) == 0);
      if (Pick(rng_, 4) == 0) r.zone_direction_mode[z] = static_cast<int16_t>(Pick(rng_, 4));
    }
    r.zone_settings[0][2] = r.zone_settings[0][10] = 4.0f;
    r.zone_settings[0][5] = r.zone_settings[0][13] = 4.41f;
    r.zone0_extra_limit = r.zone1_extra_limit;
    r.zone0_extra_limit_drop = r.zone1_extra_limit_drop;
    if (Pick(rng_, 2) == 0) {
      ConsecutiveOutputs();
    } else {
      for (int i = 0; i < VARNEL_OUTPUTS; ++i) PointOutput(r.result_out[i]);
    }
    for (bit_port *in : {&r.block_in, &r.long_timing_in, &r.output_block_in, &r.result_bypass_in}) {
      PointInput(*in);
    }
    for (signal_ref &out : r.analog_out) out = AnyFloat(true);
    r.parallel_i0_re_ref = AnyFloat(false);
    r.parallel_i0_im_ref = AnyFloat(false);
  }

  // Host bytes, often shared, sometimes a record byte the evaluation writes
  // itself, or null.
  uint8_t *AnyByte() {
    Varnel_instance &r = *rec_;
    switch (Pick(rng_, 10)) {
      case 0:
        return nullptr;
      case 1:
        return &r.released_result[Pick(rng_, VARNEL_OUTPUTS)];
      case 2:
        return &r.zone_operate[0][0] + Pick(rng_, VARNEL_ZONES * VARNEL_POSITIONS);
      case 3:
        return &r.sector_1[0][0] + Pick(rng_, VARNEL_ZONES * VARNEL_LOOPS);
      default:
        return &host_.bytes[Pick(rng_, 8)];
    }
  }
  uint8_t AnyMask() {
    return static_cast<uint8_t>(Pick(rng_, 8) == 0 ? rng_() : 1u << Pick(rng_, 8));
  }
  // The outputs on 36 consecutive bytes, as most hosts connect them: host
  // bytes, or record bytes where the fast path must not write them at once
  // (the reserved tail, the released results themselves).
  void ConsecutiveOutputs() {
    Varnel_instance &r = *rec_;
    uint8_t *first = &host_.outputs[Pick(rng_, 5)];
    if (Pick(rng_, 6) == 0) first = r.reserved_2884 + Pick(rng_, 64);
    if (Pick(rng_, 8) == 0) first = &r.released_result[0] + Pick(rng_, 3);
    const bool one_mask = Pick(rng_, 2) == 0;
    for (int i = 0; i < VARNEL_OUTPUTS; ++i) {
      r.result_out[i] = {first + i, one_mask ? uint8_t{1} : AnyMask(), {}};
    }
    // Ports without a bit, among them zone 1's, whose bits give the trip.
    if (Pick(rng_, 3) == 0) {
      r.result_out[VARNEL_POSITIONS + Pick(rng_, VARNEL_POSITIONS)].mask = 0;
      r.result_out[Pick(rng_, VARNEL_OUTPUTS)].mask = 0;
    }
  }
  void PointOutput(bit_port &port) {
    port = {AnyByte(), AnyMask(), {}};
  }
  void PointInput(bit_port &port) {
    // Inputs mostly clear, so that most steps evaluate.
    port = {Pick(rng_, 2) == 0 ? nullptr : AnyByte(), AnyMask(), {}};
  }

  // A float of the host, of the record's staging slots or result arrays, or
  // null; `written` adds the record bytes that are neither (an output there
  // is outside every ref, or on the port table's reserved bytes).
  float *AnyFloat(bool written) {
    Varnel_instance &r = *rec_;
    switch (Pick(rng_, written ? 9 : 8)) {
      case 0:
        return nullptr;
      case 1:  // one of the 45 staging slots, 2608..2788
        return reinterpret_cast<float *>(reinterpret_cast<unsigned char *>(&r) +
                                         offsetof(Varnel_instance, v_re) + 4 * Pick(rng_, 45));
      case 2:
        return &r.loop_re[Pick(rng_, VARNEL_LOOPS)];
      case 3:
        return &r.loop_sq[Pick(rng_, VARNEL_LOOPS)];
      case 4:
        return &r.tilt_axis_offset[Pick(rng_, 3)];
      case 5:
        return &r.current_mag_snapshot[Pick(rng_, 3)];
      case 8:
        return reinterpret_cast<float *>(&r.reserved_408[4 * Pick(rng_, 4)]);
      default:
        return &host_.floats[Pick(rng_, 16)];
    }
  }

  void Mutate() {
    Varnel_instance &r = *rec_;
    CreationRefs refs(r);
    // A negative-sequence countdown running, so that the directional
    // zones' release is held.
    if (Pick(rng_, 16) == 0) {
      int32_t &countdown =
          Pick(rng_, 2) == 0 ? varnel_countdowns::neg_seq_lead : varnel_countdowns::neg_seq_lag;
      countdown = Pick(rng_, 20);
    }
    switch (Pick(rng_, 24)) {
      case 0:
        *refs.ref[Pick(rng_, refs.n)] = AnyFloat(false);
        break;
      case 1: {  // back to the creation value
        const int k = Pick(rng_, refs.n);
        *refs.ref[k] = refs.slot[k];
        break;
      }
      case 2:
        for (int k = 0; k < refs.n; ++k) *refs.ref[k] = refs.slot[k];
        break;
      case 3:
        r.analog_out[Pick(rng_, 6)] = AnyFloat(true);
        break;
      case 4:
        r.analog_out[Pick(rng_, 6)] = nullptr;
        break;
      case 5:
        host_.bytes[Pick(rng_, 8)] = static_cast<uint8_t>(rng_());
        break;
      case 6:
        host_.bytes[Pick(rng_, 8)] = 0;
        break;
      case 7:
        host_.floats[Pick(rng_, 16)] = Value(rng_, 1.0f);
        break;
      case 8:
        r.evaluation_enable = static_cast<uint8_t>(Pick(rng_, 4) != 0);
        break;
      case 9:
        PointOutput(r.result_out[Pick(rng_, VARNEL_OUTPUTS)]);
        break;
      case 11:
        ConsecutiveOutputs();
        break;
      case 12:
        host_.outputs[Pick(rng_, 40)] = static_cast<uint8_t>(rng_());
        break;
      case 10:
        r.parallel_i0_re_ref = AnyFloat(false);
        break;
      case 13: {  // timer state a host wrote: odd flag bytes, counters off the limits
        uint8_t *flags[3] = {&r.sector_1[0][0], &r.sector_2[0][0], &r.zone_pick[0][0]};
        int16_t *counts[2] = {&r.sector_1_count[0][0], &r.sector_2_count[0][0]};
        for (int j = 0; j < 4; ++j) {
          const int which = Pick(rng_, 3);
          const int i = Pick(
              rng_, which == 2 ? VARNEL_ZONES * VARNEL_POSITIONS : VARNEL_ZONES * VARNEL_LOOPS);
          flags[which][i] = static_cast<uint8_t>(rng_());
          // Now and then a counter past what a byte holds.
          const int16_t far[] = {127, 128, 255, -32768, 32767};
          counts[Pick(rng_, 2)][Pick(rng_, VARNEL_ZONES * VARNEL_LOOPS)] =
              Pick(rng_, 8) == 0 ? far[Pick(rng_, 5)] : static_cast<int16_t>(Pick(rng_, 30) - 5);
        }
        break;
      }
      default:
        break;
    }
  }

  State Save(int32_t trip) const {
    State s;
    std::memcpy(s.record, rec_, sizeof s.record);
    s.host = host_;
    s.countdowns[0] = varnel_countdowns::low_level;
    s.countdowns[1] = varnel_countdowns::neg_seq_lead;
    s.countdowns[2] = varnel_countdowns::neg_seq_lag;
    s.trip = trip;
    return s;
  }
  // The state with every NaN in a float field made one NaN.
  State Canonical(int32_t trip) const {
    State s = Save(trip);
    for (const auto &f : varnel::record_fields) {
      if (f.type == varnel::field_type::f32) Canonicalise(s.record + f.offset, f.count);
    }
    Canonicalise(&s.host.floats, 16);
    // Reserved bytes that analogue outputs may write.
    Canonicalise(s.record + offsetof(Varnel_instance, reserved_408), 4);
    return s;
  }
  static void Canonicalise(void *p, size_t count) {
    auto *b = static_cast<unsigned char *>(p);
    for (size_t i = 0; i < count; ++i) {
      uint32_t u;
      std::memcpy(&u, b + 4 * i, 4);
      if ((u & 0x7f800000u) == 0x7f800000u && (u & 0x007fffffu) != 0) u = 0x7fc00000u;
      std::memcpy(b + 4 * i, &u, 4);
    }
  }
  void Restore(const State &s) {
    std::memcpy(rec_, s.record, sizeof s.record);
    host_ = s.host;
    varnel_countdowns::low_level = s.countdowns[0];
    varnel_countdowns::neg_seq_lead = s.countdowns[1];
    varnel_countdowns::neg_seq_lag = s.countdowns[2];
  }
  static std::string Compare(const State &a, const State &b) {
    for (size_t i = 0; i < sizeof a.record; ++i) {
      if (a.record[i] != b.record[i]) {
        uint32_t x, y;
        std::memcpy(&x, a.record + (i & ~3u), 4);
        std::memcpy(&y, b.record + (i & ~3u), 4);
        char buf[64];
        std::snprintf(buf, sizeof buf, " (%08x / %08x)", x, y);
        return "record byte " + std::to_string(i) + buf;
      }
    }
    const auto *ha = reinterpret_cast<const unsigned char *>(&a.host);
    const auto *hb = reinterpret_cast<const unsigned char *>(&b.host);
    for (size_t i = 0; i < sizeof a.host; ++i) {
      if (ha[i] != hb[i]) return "host byte " + std::to_string(i);
    }
    for (int k = 0; k < 3; ++k) {
      if (a.countdowns[k] != b.countdowns[k]) return "countdown " + std::to_string(k);
    }
    if (a.trip != b.trip) return "trip result";
    return {};
  }

  Rng rng_;
  Varnel_instance *original_ = nullptr;
  Varnel_instance *copy_ = nullptr;
  Varnel_instance *rec_ = nullptr;
  Host host_{};
  long released_ = 0;
  float in_[4][3] = {
      {1.0f, -0.5f, -0.5f}, {0.0f, -0.866f, 0.866f}, {0.6f, -0.3f, -0.3f}, {-0.2f, -0.4f, 0.6f}};
};

TEST(StepPaths, FastPathMatchesTheGeneralPathByteForByte) {
  const uint32_t seed = Seed();
  long fast_steps = 0, general_steps = 0, released = 0;
  for (int n = 0; n < 300; ++n) {
    Scenario scenario(seed * 1000003u + static_cast<uint32_t>(n), n % 4 == 3 ? 1 + n / 4 % 2 : 0);
    for (int t = 0; t < 300; ++t) {
      bool fast = false;
      const std::string diff = scenario.Step(&fast);
      ASSERT_EQ(diff, "") << "seed " << seed << " scenario " << n << " step " << t
                          << (fast ? " (fast path)" : " (general path)");
      (fast ? fast_steps : general_steps) += 1;
    }
    released += scenario.released();
  }
  if (!HaveAvx2Build()) std::printf("no AVX2 build or CPU: its path was not compared\n");
  // Both paths must have been exercised for the comparison to mean anything.
  EXPECT_GT(fast_steps, 10000);
  EXPECT_GT(general_steps, 10000);
  // And zones must have operated and had their results released.
  EXPECT_GT(released, 10000);
}

// The guard itself: a fresh instance takes the fast path; every one of the
// 45 refs moved, and an analogue output over a ref's bytes, send it to the
// general path.
TEST(StepPaths, GuardSeesEveryCreationRefAndOutputsOverThePortTable) {
  Varnel_instance *r = Varnel_init(1.0, 1.0, 80.0, 0);
  ASSERT_NE(r, nullptr);
  // Both builds' guards, where this CPU runs the AVX2 one.
  const auto expect = [r](bool fast, const std::string &what) {
    EXPECT_EQ(varnel::fast_path_applies(*r), fast) << what;
#if VARNEL_AVX2_BUILD
    if (HaveAvx2Build()) {
      EXPECT_EQ(varnel_avx2::fast_path_applies(*r), fast) << what << ", AVX2";
    }
#endif
  };
  expect(true, "fresh");
  float host = 0.0f;
  CreationRefs refs(*r);
  for (int k = 0; k < refs.n; ++k) {
    *refs.ref[k] = &host;
    expect(false, "ref " + std::to_string(k));
    *refs.ref[k] = refs.slot[k];
  }
  expect(true, "refs back");
  auto *base = reinterpret_cast<unsigned char *>(r);
  const struct {
    int offset;
    bool fast;
  } outputs[] = {{0, false}, {32, false}, {391, false}, {421, false}, {424, true}, {1056, true}};
  for (int k = 0; k < 6; ++k) {
    float *const connected = r->analog_out[k];
    for (const auto &o : outputs) {
      r->analog_out[k] = reinterpret_cast<float *>(base + o.offset);
      expect(o.fast, "output " + std::to_string(k) + " at " + std::to_string(o.offset));
    }
    r->analog_out[k] = connected;
  }
  Varnel_cleanup(r);
}

// The negative-sequence windows, which the fast path decides on products in
// double away from their boundaries: inputs of pure negative sequence placed
// on both sides of each boundary, inside and outside the margin (about 0.057
// degree), must load the same countdowns on both paths, and the geometric
// window where the degrees cannot be in doubt.
TEST(StepPaths, NegativeSequenceWindowsAgreeOnBothSidesOfTheMargin) {
  Varnel_instance *r = Varnel_init(1.0, 1.0, 80.0, 0);
  ASSERT_NE(r, nullptr);
  const double rad = 3.14159265358979323846 / 180.0;
  const double boundaries[] = {45.0, 135.0, -45.0, -135.0};
  const double offsets[] = {0.0,    1e-6,  -1e-6,  1e-4, -1e-4, 0.01, -0.01, 0.05, -0.05, 0.056,
                            -0.056, 0.058, -0.058, 0.06, -0.06, 0.1,  -0.1,  1.0,  -1.0};
  int checked = 0;
  for (double phase : {10.0, 100.0, -170.0}) {
    for (double b : boundaries) {
      for (double o : offsets) {
        // Phase k of a pure negative sequence X2 is X2 rotated by +120 k degrees.
        float v_re[3], v_im[3], i_re[3], i_im[3];
        for (int k = 0; k < 3; ++k) {
          const double va = (phase + 120.0 * k) * rad, ia = (phase + b + o + 120.0 * k) * rad;
          v_re[k] = static_cast<float>(0.5 * std::cos(va));
          v_im[k] = static_cast<float>(0.5 * std::sin(va));
          i_re[k] = static_cast<float>(0.3 * std::cos(ia));
          i_im[k] = static_cast<float>(0.3 * std::sin(ia));
        }
        unsigned char saved[VARNEL_RECORD_SIZE];
        std::memcpy(saved, r, sizeof saved);
        int32_t general[2], fast[2];
        varnel_countdowns::neg_seq_lead = varnel_countdowns::neg_seq_lag = 0;
        varnel::step_general(*r, v_re, v_im, i_re, i_im);
        general[0] = varnel_countdowns::neg_seq_lead;
        general[1] = varnel_countdowns::neg_seq_lag;
        std::memcpy(r, saved, sizeof saved);
        varnel_countdowns::neg_seq_lead = varnel_countdowns::neg_seq_lag = 0;
        ASSERT_TRUE(varnel::fast_path_applies(*r));
        varnel::step_fast(*r, v_re, v_im, i_re, i_im);
        fast[0] = varnel_countdowns::neg_seq_lead;
        fast[1] = varnel_countdowns::neg_seq_lag;
        const std::string where = "boundary " + std::to_string(b) + " offset " + std::to_string(o) +
                                  " phase " + std::to_string(phase);
        EXPECT_EQ(general[0], fast[0]) << where;
        EXPECT_EQ(general[1], fast[1]) << where;
        if (std::fabs(o) >= 0.01) {
          const double theta = b + o;
          const bool lead = 45.0 < theta && theta < 135.0;
          const bool lag = -135.0 < theta && theta < -45.0;
          EXPECT_EQ(general[0] != 0, lead) << where;
          EXPECT_EQ(general[1] != 0, lag) << where;
        }
        ++checked;
      }
    }
  }
  EXPECT_EQ(checked, 3 * 4 * 19);
  Varnel_cleanup(r);
}

}  // namespace
