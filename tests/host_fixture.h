// A small host for the tests: loads the built library by path, creates one
// instance and connects every port to memory of its own.
#ifndef VARNEL_TESTS_HOST_FIXTURE_H
#define VARNEL_TESTS_HOST_FIXTURE_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include <varnel/instance.h>
#include "tests/library_loader.h"

namespace varnel_test {

// The library, loaded once per test program.
inline const Library &library() {
  static Library lib = [] {
    Library l;
    std::string error;
    if (!l.load(VARNEL_LIBRARY_PATH, &error)) {
      ADD_FAILURE() << error;
      std::abort();
    }
    return l;
  }();
  return lib;
}

// The four input vectors of one step, phases 1 to 3.
struct Phasors {
  float v_re[3] = {0, 0, 0};
  float v_im[3] = {0, 0, 0};
  float i_re[3] = {0, 0, 0};
  float i_im[3] = {0, 0, 0};

  void voltage(int phase, double magnitude, double degrees) {
    v_re[phase] = static_cast<float>(magnitude * std::cos(degrees * kRad));
    v_im[phase] = static_cast<float>(magnitude * std::sin(degrees * kRad));
  }
  void current(int phase, double magnitude, double degrees) {
    i_re[phase] = static_cast<float>(magnitude * std::cos(degrees * kRad));
    i_im[phase] = static_cast<float>(magnitude * std::sin(degrees * kRad));
  }
  static constexpr double kRad = 3.14159265358979323846 / 180.0;
};

// Balanced positive-sequence voltages of magnitude v and currents of
// magnitude i lagging them by lag degrees.
inline Phasors balanced(double v, double i, double lag = 20.0) {
  Phasors p;
  for (int k = 0; k < 3; ++k) {
    p.voltage(k, v, -120.0 * k);
    p.current(k, i, -120.0 * k - lag);
  }
  return p;
}

// Bit inputs, each on its own bit of one host byte.
enum Input : uint8_t { kBlock = 0x01, kLongTiming = 0x02, kBypass = 0x04, kOutputBlock = 0x08 };

class TestRelay {
 public:
  explicit TestRelay(double reach_r = 1.0, double reach_x = 1.0, double angle_deg = 80.0,
                     int32_t direction_mode = 0) {
    rec = library().init(reach_r, reach_x, angle_deg, direction_mode);
    if (rec == nullptr) {
      ADD_FAILURE() << "creation returned null";
      std::abort();
    }
    for (int i = 0; i < VARNEL_OUTPUTS; ++i) {
      rec->result_out[i].address = &outputs[i / 8];
      rec->result_out[i].mask = static_cast<uint8_t>(1u << (i % 8));
    }
    rec->block_in = {&inputs, kBlock, {}};
    rec->long_timing_in = {&inputs, kLongTiming, {}};
    rec->result_bypass_in = {&inputs, kBypass, {}};
    rec->output_block_in = {&inputs, kOutputBlock, {}};
    for (int j = 0; j < 6; ++j) rec->analog_out[j] = &analog[j];
    rec->parallel_i0_re_ref = &parallel[0];
    rec->parallel_i0_im_ref = &parallel[1];
  }
  ~TestRelay() { library().cleanup(rec); }
  TestRelay(const TestRelay &) = delete;
  TestRelay &operator=(const TestRelay &) = delete;

  int step(const Phasors &p) { return library().step(rec, p.v_re, p.v_im, p.i_re, p.i_im); }
  bool output(int i) const { return (outputs[i / 8] >> (i % 8)) & 1; }
  void set_input(Input bit, bool on) {
    inputs = static_cast<uint8_t>(on ? (inputs | bit) : (inputs & ~bit));
  }

  Varnel_instance *rec = nullptr;
  uint8_t outputs[5] = {};
  uint8_t inputs = 0;
  float analog[6] = {};
  float parallel[2] = {};
};

inline uint32_t bits_of(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

}  // namespace varnel_test

#endif
