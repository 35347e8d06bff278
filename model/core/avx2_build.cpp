// The stages and both step paths compiled a second time, for x86-64-v3 CPUs
// (AVX2, BMI2, FMA), in namespace varnel_avx2; core/entry_points.cpp picks
// this build at run time when the CPU and the operating system support it.
// FMA cannot change a result: the model is compiled with -ffp-contract=off,
// so no product and sum are ever fused. Creation, the correctly rounded
// functions and the module countdowns exist once, in the baseline build.
#define VARNEL_SECOND_BUILD 1
#define varnel varnel_avx2

#include "core/stages_build.cpp"
