// The guard of the fast path and the two step paths.
#include "core/step_paths.h"

#include <cstdint>

#include "core/ports.h"
#include "core/stages.h"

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

inline uintptr_t address(const void *p) {
  return reinterpret_cast<uintptr_t>(p);
}

}  // namespace

bool fast_path_applies(const Varnel_instance &r) {
  // Differences are gathered without branches and tested once.
  uintptr_t diff = 0;
  auto same = [&diff](signal_ref ref, const float &slot) { diff |= address(ref) ^ address(&slot); };
  for (int p = 0; p < 3; ++p) {
    same(r.current_refs[p][0], r.i_re[p]);
    same(r.current_refs[p][1], r.i_im[p]);
    same(r.current_refs[p][2], r.i_mag[p]);
    same(r.voltage_refs[p][0], r.v_re[p]);
    same(r.voltage_refs[p][1], r.v_im[p]);
    same(r.voltage_refs[p][2], r.v_mag[p]);
    same(r.pp_voltage_refs[p][2], r.v_pp_mag[p]);
  }
  same(r.pp_voltage_refs[0][0], r.v12_re);
  same(r.pp_voltage_refs[0][1], r.v12_im);
  same(r.pp_voltage_refs[1][0], r.v23_re);
  same(r.pp_voltage_refs[1][1], r.v23_im);
  same(r.pp_voltage_refs[2][0], r.v31_re);
  same(r.pp_voltage_refs[2][1], r.v31_im);
  const struct {
    const signal_ref *refs;
    const float *re, *im, *mag;
  } triplets[6] = {
      {r.i1_refs, &r.i1_re, &r.i1_im, &r.i1_mag}, {r.i2_refs, &r.i2_re, &r.i2_im, &r.i2_mag},
      {r.i0_refs, &r.i0_re, &r.i0_im, &r.i0_mag}, {r.v1_refs, &r.v1_re, &r.v1_im, &r.v1_mag},
      {r.v2_refs, &r.v2_re, &r.v2_im, &r.v2_mag}, {r.v0_refs, &r.v0_re, &r.v0_im, &r.v0_mag}};
  for (const auto &t : triplets) {
    same(t.refs[0], *t.re);
    same(t.refs[1], *t.im);
    same(t.refs[2], *t.mag);
  }
  // The analogue outputs are the only host writes before the last ref is
  // read; a float written over a byte of the port table could change a ref.
  const uintptr_t table = address(&r), table_end = address(&r.result_out[0]);
  bool outputs_clear = true;
  for (const signal_ref out : r.analog_out) {
    const uintptr_t a = address(out);
    outputs_clear =
        outputs_clear && (out == nullptr || a + sizeof(float) <= table || a >= table_end);
  }
  return diff == 0 && outputs_clear;
}

int32_t step_general(Varnel_instance &r, const float *voltage_re, const float *voltage_im,
                     const float *current_re, const float *current_im) {
  preprocess_inputs(r, voltage_re, voltage_im, current_re, current_im);
  evaluate_instance<through_refs>(r);
  return trip_result(r);
}

int32_t step_fast(Varnel_instance &r, const float *voltage_re, const float *voltage_im,
                  const float *current_re, const float *current_im) {
  // The refs cannot change between this test and the evaluation's reads:
  // preprocessing writes only staging slots, which hold no ref.
  const bool fast = fast_path_applies(r);
  preprocess_inputs(r, voltage_re, voltage_im, current_re, current_im);
  if (fast) {
    evaluate_instance<from_staging>(r);
  } else {
    evaluate_instance<through_refs>(r);
  }
  return trip_result(r);
}

}  // namespace varnel
