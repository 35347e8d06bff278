// Staging of the step inputs: copies, magnitudes, phase-to-phase differences
// and sequence components. Every sum is associated exactly as written below;
// the results are compared bit for bit.
#include <cmath>

#include "core/stages.h"

namespace varnel {

namespace {

inline float magnitude(float re, float im) {
  return std::sqrt(re * re + im * im);
}

// sqrt(3) / 2 in single precision.
constexpr float s = 0.8660254f;

struct sequences {
  float zero_re, zero_im, pos_re, pos_im, neg_re, neg_im;
};

// A coefficient c = cr + j ci applied to x gives (xr cr) + (xi (-ci)) and
// (xr ci) + (xi cr), the real operand's product first. The three terms are
// summed left to right and truly divided by 3.
sequences symmetrical_components(const float *re, const float *im) {
  sequences q;
  q.zero_re = ((re[0] + re[1]) + re[2]) / 3.0f;
  q.zero_im = ((im[0] + im[1]) + im[2]) / 3.0f;
  // Positive sequence: X1 + a X2 + a^2 X3, a = -0.5 + j s.
  q.pos_re = ((re[0] + ((re[1] * -0.5f) + (im[1] * -s))) + ((re[2] * -0.5f) + (im[2] * s))) / 3.0f;
  q.pos_im = ((im[0] + ((re[1] * s) + (im[1] * -0.5f))) + ((re[2] * -s) + (im[2] * -0.5f))) / 3.0f;
  // Negative sequence: X1 + a^2 X2 + a X3.
  q.neg_re = ((re[0] + ((re[1] * -0.5f) + (im[1] * s))) + ((re[2] * -0.5f) + (im[2] * -s))) / 3.0f;
  q.neg_im = ((im[0] + ((re[1] * -s) + (im[1] * -0.5f))) + ((re[2] * s) + (im[2] * -0.5f))) / 3.0f;
  return q;
}

}  // namespace

void preprocess_inputs(Varnel_instance &r, const float *voltage_re, const float *voltage_im,
                       const float *current_re, const float *current_im) {
  for (int p = 0; p < 3; ++p) {
    r.v_re[p] = voltage_re[p];
    r.v_im[p] = voltage_im[p];
    r.i_re[p] = current_re[p];
    r.i_im[p] = current_im[p];
    r.v_mag[p] = magnitude(voltage_re[p], voltage_im[p]);
    r.i_mag[p] = magnitude(current_re[p], current_im[p]);
  }

  r.v12_re = r.v_re[0] - r.v_re[1];
  r.v12_im = r.v_im[0] - r.v_im[1];
  r.v23_re = r.v_re[1] - r.v_re[2];
  r.v23_im = r.v_im[1] - r.v_im[2];
  r.v31_re = r.v_re[2] - r.v_re[0];
  r.v31_im = r.v_im[2] - r.v_im[0];
  r.v_pp_mag[0] = magnitude(r.v12_re, r.v12_im);
  r.v_pp_mag[1] = magnitude(r.v23_re, r.v23_im);
  r.v_pp_mag[2] = magnitude(r.v31_re, r.v31_im);

  const sequences v = symmetrical_components(r.v_re, r.v_im);
  const sequences i = symmetrical_components(r.i_re, r.i_im);
  r.v0_re = v.zero_re;
  r.v0_im = v.zero_im;
  r.v1_re = v.pos_re;
  r.v1_im = v.pos_im;
  r.v2_re = v.neg_re;
  r.v2_im = v.neg_im;
  r.i0_re = i.zero_re;
  r.i0_im = i.zero_im;
  r.i1_re = i.pos_re;
  r.i1_im = i.pos_im;
  r.i2_re = i.neg_re;
  r.i2_im = i.neg_im;
  r.v0_mag = magnitude(r.v0_re, r.v0_im);
  r.v1_mag = magnitude(r.v1_re, r.v1_im);
  r.v2_mag = magnitude(r.v2_re, r.v2_im);
  r.i0_mag = magnitude(r.i0_re, r.i0_im);
  r.i1_mag = magnitude(r.i1_re, r.i1_im);
  r.i2_mag = magnitude(r.i2_re, r.i2_im);
}

}  // namespace varnel
