// Interim: the C runtime's functions until the library's own correctly
// rounded versions land.
#include "core/crmath.h"

#include <cmath>

double varnel_tan(double x) { return std::tan(x); }
float varnel_atan2f(float y, float x) { return std::atan2(y, x); }
