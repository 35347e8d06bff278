// Settings derived once from the four creation arguments. Nothing re-derives
// them later: a host that changes a reach also writes what depends on it.
#include <cstring>

#include "core/crmath.h"
#include "core/loop_map.h"
#include "core/stages.h"

namespace varnel {

namespace {

// 3.14159265 / 180 evaluated in double: one unit in the last place above the
// double nearest 0.0174532925, and deliberately not the exact pi / 180.
constexpr double degrees_to_radians = 0x1.1df46a1fae712p-6;
static_assert(degrees_to_radians == 3.14159265 / 180.0, "creation angle factor");

void point_refs_at_staging(Varnel_instance &r) {
  for (int p = 0; p < 3; ++p) {
    r.current_refs[p][0] = &r.i_re[p];
    r.current_refs[p][1] = &r.i_im[p];
    r.current_refs[p][2] = &r.i_mag[p];
    r.voltage_refs[p][0] = &r.v_re[p];
    r.voltage_refs[p][1] = &r.v_im[p];
    r.voltage_refs[p][2] = &r.v_mag[p];
  }
  float *pp[3][2] = {{&r.v12_re, &r.v12_im}, {&r.v23_re, &r.v23_im}, {&r.v31_re, &r.v31_im}};
  for (int k = 0; k < 3; ++k) {
    r.pp_voltage_refs[k][0] = pp[k][0];
    r.pp_voltage_refs[k][1] = pp[k][1];
    r.pp_voltage_refs[k][2] = &r.v_pp_mag[k];
  }
  auto triplet = [](signal_ref(&refs)[3], float &re, float &im, float &mag) {
    refs[0] = &re;
    refs[1] = &im;
    refs[2] = &mag;
  };
  triplet(r.i1_refs, r.i1_re, r.i1_im, r.i1_mag);
  triplet(r.i2_refs, r.i2_re, r.i2_im, r.i2_mag);
  triplet(r.i0_refs, r.i0_re, r.i0_im, r.i0_mag);
  triplet(r.v1_refs, r.v1_re, r.v1_im, r.v1_mag);
  triplet(r.v2_refs, r.v2_re, r.v2_im, r.v2_mag);
  triplet(r.v0_refs, r.v0_re, r.v0_im, r.v0_mag);
  r.aux_ref_1 = reinterpret_cast<float *>(r.aux_block_1);
  r.aux_ref_2 = reinterpret_cast<float *>(r.aux_block_2);
}

// Entries 3, 4, 6, 7 of one half from its entries 0 and 1; entry 7 uses the
// quotient just stored, not r_reach * tan / 1.05.
void derive_half(float *half, float divisor, float tan_angle) {
  half[x_reach_drop] = half[x_reach] / divisor;
  half[r_reach_drop] = half[r_reach] / divisor;
  half[r_reach_tan] = half[r_reach] * tan_angle;
  half[r_reach_tan_drop] = half[r_reach_drop] * tan_angle;
}

}  // namespace

void derive_creation_settings(Varnel_instance &r, double reach_r, double reach_x, double angle_deg,
                              int32_t direction_mode) {
  point_refs_at_staging(r);

  r.self_ptr = &r;
  r.loop_values_ptr = &r.loop_re[0];
  r.enable_ptr = &r.evaluation_enable;
  r.evaluation_enable = 1;
  const double one = 1.0;
  std::memcpy(r.aux_block_1 + 24, &one, sizeof one);
  std::memcpy(r.aux_block_2 + 24, &one, sizeof one);
  r.impedance_scale = 1.0f;

  r.tan_angle = static_cast<float>(varnel_tan(angle_deg * degrees_to_radians));
  // The float nearest 11.430052, not the float nearest tan(85 degrees).
  r.tan_85deg = 11.430052f;

  float *zone1 = r.zone_settings[1];
  zone1[0] = zone1[8] = static_cast<float>(reach_x);
  zone1[1] = zone1[9] = static_cast<float>(reach_r);

  // Graded in double; only the product is rounded.
  const double grading[6] = {0.0, 1.0, 1.5, 2.0, 2.5, 3.0};
  const int16_t mode = static_cast<int16_t>(static_cast<uint16_t>(direction_mode & 0xffff));
  for (int z = 2; z <= 5; ++z) {
    float *zs = r.zone_settings[z];
    zs[0] = zs[8] = static_cast<float>(reach_x * grading[z]);
    zs[1] = zs[9] = static_cast<float>(reach_r * grading[z]);
  }
  for (int z = 1; z <= 5; ++z) r.zone_direction_mode[z] = mode;

  r.drop_off_ratio = 1.05f;
  r.drop_off_ratio_sq = 1.1025f;
  r.i_presence_set_level = 0.01f;
  // The float product 0.01f * 1.1025f: one unit in the last place below the
  // float nearest 0.011025.
  r.i_presence_clear_level = 0.011024999f;

  for (int z = 0; z < 6; ++z) {
    derive_half(&r.zone_settings[z][0], r.drop_off_ratio, r.tan_angle);
    derive_half(&r.zone_settings[z][8], r.drop_off_ratio, r.tan_angle);
  }

  r.zone1_extra_limit = ((r.tan_85deg / r.tan_angle) + 1.0f) * r.zone_settings[1][0];
  r.zone1_extra_limit_drop = r.zone1_extra_limit / r.drop_off_ratio;
}

}  // namespace varnel
