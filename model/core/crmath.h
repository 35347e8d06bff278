// Correctly rounded elementary functions used by the relay model.
//
// The platform maths libraries disagree in the last bit, so the model carries its own: every
// result here is the floating-point number nearest to the exact mathematical value (ties to
// even), hence identical on every compiler, optimisation level and instruction set. The
// implementation uses only IEEE +, -, *, / and integer arithmetic; it must be compiled with
// -ffp-contract=off and never with -ffast-math.
#ifndef VARNEL_CORE_CRMATH_H
#define VARNEL_CORE_CRMATH_H

// tan(x) rounded to nearest for every double x, with exact reduction of huge arguments.
// NaN gives NaN (same payload, quietened), +-inf gives the default quiet NaN, +-0 gives +-0.
double varnel_tan(double x);

// The angle of the point (x, y) in (-pi, pi], rounded to the nearest float. Zeros, infinities
// and NaN follow the C99 atan2 rules: atan2(+-0, -0) = +-pi, atan2(+-0, +0) = +-0,
// atan2(+-y, -inf) = +-pi, atan2(+-inf, +-inf) = +-pi/4 or +-3pi/4, and so on. A NaN input
// is returned quietened (y's if both are NaN).
float varnel_atan2f(float y, float x);

#endif  // VARNEL_CORE_CRMATH_H
