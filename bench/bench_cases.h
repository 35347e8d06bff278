// The situations the benchmarks step: a relay set up as on a real line, under
// balanced load or during a phase-1-to-earth fault inside zone 1, and the
// input sequences for them. Shared by the timing benchmarks and the driver
// that counts instructions.
#ifndef VARNEL_BENCH_BENCH_CASES_H
#define VARNEL_BENCH_BENCH_CASES_H

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <varnel/instance.h>
#include "tests/library_loader.h"

namespace varnel_bench {

using complex_d = std::complex<double>;

// The library under measurement: VARNEL_LIBRARY if set, else the one built
// beside the benchmarks.
inline const varnel_test::Library &library() {
  static varnel_test::Library lib = [] {
    varnel_test::Library l;
    const char *env = std::getenv("VARNEL_LIBRARY");
    std::string error;
    if (!l.load(env != nullptr ? env : VARNEL_LIBRARY_PATH, &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      std::exit(2);
    }
    return l;
  }();
  return lib;
}

struct Phasors {
  float v_re[3], v_im[3], i_re[3], i_im[3];
};

// Line: zone 1 reaches X = 8, R = 4 ohm-equivalents at 75 degrees.
constexpr double kReachX = 8.0, kReachR = 4.0, kAngle = 75.0;
constexpr double kPi = 3.14159265358979323846;
const complex_d kK0 = {0.6, -0.05};

// Host memory of one relay: every output and input port on a byte of its
// own, the analogue outputs on host floats.
struct Relay {
  Varnel_instance *rec = nullptr;
  uint8_t outputs[36] = {};
  uint8_t inputs[4] = {};  // block, long timing, output block, bypass
  float analog[6] = {};

  Relay() {
    rec = library().init(kReachR, kReachX, kAngle, 1);
    if (rec == nullptr) std::exit(2);
    for (int i = 0; i < 36; ++i) rec->result_out[i] = {&outputs[i], 1, {}};
    rec->block_in = {&inputs[0], 1, {}};
    rec->long_timing_in = {&inputs[1], 1, {}};
    rec->output_block_in = {&inputs[2], 1, {}};
    rec->result_bypass_in = {&inputs[3], 1, {}};
    for (int i = 0; i < 6; ++i) rec->analog_out[i] = &analog[i];
    rec->k0_a_re = rec->k0_b_re = static_cast<float>(kK0.real());
    rec->k0_a_im = rec->k0_b_im = static_cast<float>(kK0.imag());
    rec->sector_slope_1 = -0.26794919f;  // -15 degrees
    rec->sector_slope_2 = 3.7320508f;    // 75 degrees
    rec->sector_2_reset_factor = 1.05f;
    rec->load_slope = 0.57735027f;  // 30 degrees
    rec->load_re_upper = 20.0f;
    rec->load_re_lower = -20.0f;
    rec->load_slope_reset_factor = 1.05f;
    rec->load_re_reset_factor = 0.95f;
    for (int z = 1; z < 6; ++z) rec->load_block_enable[z] = 1;
    rec->ef_i0_min = 0.1f;
    rec->ef_i0_ratio = 0.1f;
    rec->ef_v0_min = 0.02f;
    rec->earth_select_floor = 0.01f;
    rec->phase_select_floor = 0.01f;
    rec->low_voltage_check_enable = 1;
    rec->low_voltage_sq_threshold = 1e-4f;
    rec->output_block_enable = 1;
    rec->zone0_extra_limit = rec->zone1_extra_limit;
    rec->zone0_extra_limit_drop = rec->zone1_extra_limit_drop;
    // Zone 0 an overreaching circle around zone 1's reach point.
    rec->zone_circle[0] = 1;
    float *h = rec->zone_settings[0];
    for (int half = 0; half < 2; ++half, h += 8) {
      h[0] = static_cast<float>(kReachX * 0.6);
      h[1] = static_cast<float>(kReachR * 0.6);
      h[2] = static_cast<float>(kReachX * kReachX * 0.5);
      h[3] = h[0] / 1.05f;
      h[4] = h[1] / 1.05f;
      h[5] = h[2] * 1.1025f;
    }
  }
  Relay(const Relay &) = delete;
  Relay &operator=(const Relay &) = delete;
  ~Relay() { library().cleanup(rec); }

  int32_t step(const Phasors &p) { return library().step(rec, p.v_re, p.v_im, p.i_re, p.i_im); }
};

inline complex_d polar(double magnitude, double degrees) {
  return std::polar(magnitude, degrees * kPi / 180.0);
}

// Small deterministic variation, about +-0.5 %.
inline double wobble(uint32_t &state) {
  state = state * 1664525u + 1013904223u;
  return 1.0 + (static_cast<double>(state >> 8) / 16777216.0 - 0.5) * 0.01;
}

inline void store(Phasors &p, int k, complex_d v, complex_d i) {
  p.v_re[k] = static_cast<float>(v.real());
  p.v_im[k] = static_cast<float>(v.imag());
  p.i_re[k] = static_cast<float>(i.real());
  p.i_im[k] = static_cast<float>(i.imag());
}

// Balanced load, 1 pu voltage, 0.6 pu current 20 degrees behind, the system
// angle turning slowly and every magnitude wobbling.
inline std::vector<Phasors> load_sequence(int n) {
  std::vector<Phasors> s(n);
  uint32_t state = 12345;
  for (int t = 0; t < n; ++t) {
    const double base = 0.3 * t;
    for (int k = 0; k < 3; ++k) {
      const double a = base - 120.0 * k;
      store(s[t], k, polar(wobble(state), a), polar(0.6 * wobble(state), a - 20.0));
    }
  }
  return s;
}

// A bolted phase-1 earth fault at 40 % of zone 1's reactance: 6 pu of fault
// current 70 degrees behind, healthy phases loaded, and the phase-1 voltage
// chosen so that the compensated L1E loop point lies at the fault point. The
// fault runs for `fault` steps out of every `period`, so each inception sees
// the zone, sector and earth-fault timers count up again.
inline std::vector<Phasors> fault_sequence(int n, int period = 64, int fault = 56) {
  std::vector<Phasors> s(n);
  uint32_t state = 777;
  const complex_d point = {0.35 * kReachR, 0.4 * kReachX};
  for (int t = 0; t < n; ++t) {
    const double base = 0.3 * t;
    complex_d v[3], i[3];
    for (int k = 0; k < 3; ++k) {
      const double a = base - 120.0 * k;
      v[k] = polar(wobble(state), a);
      i[k] = polar(0.6 * wobble(state), a - 20.0);
    }
    if (t % period < fault) {
      i[0] = polar(6.0 * wobble(state), base - 70.0);
      const complex_d i0 = (i[0] + i[1] + i[2]) / 3.0;
      const complex_d ic = i[0] + kK0 * i0;
      // The loop point is conj(V) Ic / |Ic|.
      v[0] = std::conj(point * std::abs(ic) / ic);
    }
    for (int k = 0; k < 3; ++k) store(s[t], k, v[k], i[k]);
  }
  return s;
}

}  // namespace varnel_bench

#endif
