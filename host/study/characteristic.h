// A zone's operating region as its settings make it, in double precision,
// for comparing measured zone edges with the characteristic as set. A
// quadrilateral position operates where it picks and does not reset: inside
// the smaller drop-off figure, within its pick figure. The release gates
// (current presence, phase selection, earth-fault detector, direction, load
// blocking) are not part of it.
#ifndef VARNEL_HOST_STUDY_CHARACTERISTIC_H
#define VARNEL_HOST_STUDY_CHARACTERISTIC_H

#include <complex>

#include <varnel/instance.h>

namespace varnel_host {

struct zone_shape {
  bool circle = false;
  // One settings half, entries 0 to 7.
  double x_reach, r_reach, radius_sq, x_reach_drop, r_reach_drop, radius_sq_drop, r_reach_tan,
      r_reach_tan_drop;
  bool extra_line = false;  // zones 0 and 1, phase-to-earth positions
  double extra_limit = 0, extra_limit_drop = 0;
  double tan_angle = 0, tan_85deg = 0;
};

zone_shape read_zone_shape(const Varnel_instance &record, int zone, int position);

// point: (loop_re, loop_im).
bool operates_at(const zone_shape &shape, std::complex<double> point);

// The earth-compensation factor of the loops a zone's earth positions
// measure (k0_a for zones 0 and 1, k0_b for the others).
std::complex<double> zone_k0(const Varnel_instance &record, int zone);

}  // namespace varnel_host

#endif
