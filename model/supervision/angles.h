// Phase angles in degrees, single precision, with the library's own
// correctly rounded arc tangent so that every platform agrees.
#ifndef VARNEL_SUPERVISION_ANGLES_H
#define VARNEL_SUPERVISION_ANGLES_H

#include "core/crmath.h"

namespace varnel {

// Multiplication before division; 3.1415927f is the float nearest pi.
inline float deg(float re, float im) {
  return varnel_atan2f(im, re) * 180.0f / 3.1415927f;
}

inline float wrap(float d) {
  if (d > 180.0f) d = d - 360.0f;
  if (d < -180.0f) d = d + 360.0f;
  return d;
}

}  // namespace varnel

#endif
