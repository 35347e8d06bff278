/*
 * Copies one zone's figures out of a relay record into a zone_shape, then decides from that shape
 * alone whether a loop impedance lies inside the zone, so one shape serves any number of points.
 */
#include "host/study/characteristic.h"

#include <cmath>

namespace varnel_host {

zone_shape read_zone_shape(const Varnel_instance &record, int zone, int position) {
  zone_shape s;
  // A zone's figures come in two halves of eight: positions below 3 read from entry 0, the others
  // from entry 8.
  const float *e = record.zone_settings[zone] + (position >= 3 ? 8 : 0);
  s.circle = record.zone_circle[zone] != 0;
  s.x_reach = e[0];
  s.r_reach = e[1];
  s.radius_sq = e[2];
  s.x_reach_drop = e[3];
  s.r_reach_drop = e[4];
  s.radius_sq_drop = e[5];
  s.r_reach_tan = e[6];
  s.r_reach_tan_drop = e[7];
  s.extra_line = zone <= 1 && position < 3;
  // Zones above 1 get zone 1's limits here, which operates_at ignores while extra_line is false.
  s.extra_limit = zone == 0 ? record.zone0_extra_limit : record.zone1_extra_limit;
  s.extra_limit_drop = zone == 0 ? record.zone0_extra_limit_drop : record.zone1_extra_limit_drop;
  s.tan_angle = record.tan_angle;
  s.tan_85deg = record.tan_85deg;
  return s;
}

bool operates_at(const zone_shape &s, std::complex<double> point) {
  const double r = point.real(), x = point.imag();
  if (s.circle) {
    const double d_pick = (r - s.r_reach) * (r - s.r_reach) + (x - s.x_reach) * (x - s.x_reach);
    const double d_drop =
        (r - s.r_reach_drop) * (r - s.r_reach_drop) + (x - s.x_reach_drop) * (x - s.x_reach_drop);
    return s.radius_sq > d_pick && !(d_drop > s.radius_sq_drop);
  }
  const double ax = std::fabs(x), xl = x - s.tan_angle * r, xt = x + s.tan_85deg * r;
  const bool upper = x >= 0;
  // The lower half is the upper one turned half round the origin. With tan_angle 2 and r_reach_tan
  // 10, (6, 1) gives xl = -11 and (-6, -1) gives 11, so both fall outside.
  bool pick = upper ? xl > -s.r_reach_tan && r > -s.r_reach : s.r_reach_tan > xl && s.r_reach > r;
  pick = pick && s.x_reach > ax && (!s.extra_line || s.extra_limit > xt);
  bool reset = upper ? -s.r_reach_tan_drop > xl || -s.r_reach_drop > r
                     : xl > s.r_reach_tan_drop || r > s.r_reach_drop;
  reset = reset || ax > s.x_reach_drop || (s.extra_line && xt > s.extra_limit_drop);
  return pick && !reset;
}

std::complex<double> zone_k0(const Varnel_instance &record, int zone) {
  return zone <= 1 ? std::complex<double>(record.k0_a_re, record.k0_a_im)
                   : std::complex<double>(record.k0_b_re, record.k0_b_im);
}

}  // namespace varnel_host
