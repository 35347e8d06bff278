/* A host built against the installed package: the header as
 * <varnel/instance.h>, the entry points linked at load time. It steps a
 * balanced load, then a phase-1-to-earth fault inside zone 1, and exits 0 only
 * when the trip comes in the 10th fault step (the zone timer's count in
 * direction mode 0) and goes with the fault. */
#include <math.h>
#include <stdio.h>
#if defined(_WIN32)
/* Calls through the import table, so that &Varnel_step is the DLL's own. */
#define VARNEL_API __declspec(dllimport)
#endif
#include <varnel/instance.h>

#if defined(_WIN32)
#include <windows.h>
/* The library the loader mapped for this program, as a host finds it by name. */
static void *loaded_step(void) {
  HMODULE h = GetModuleHandleA(VARNEL_LIBRARY_FILE);
  return h ? (void *)GetProcAddress(h, "Varnel_step") : NULL;
}
#else
#include <dlfcn.h>
static void *loaded_step(void) {
  void *h = dlopen(VARNEL_LIBRARY_FILE, RTLD_NOW | RTLD_NOLOAD);
  return h ? dlsym(h, "Varnel_step") : NULL;
}
#endif

static uint8_t outputs[5];
static uint8_t inputs;
static float analog[6];
static float parallel_i0[2];

static void phasor(float *re, float *im, int k, double m, double deg) {
  re[k] = (float)(m * cos(deg * 3.14159265358979323846 / 180.0));
  im[k] = (float)(m * sin(deg * 3.14159265358979323846 / 180.0));
}

int main(void) {
  Varnel_step_fn by_name = (Varnel_step_fn)loaded_step();
  Varnel_instance *r = Varnel_init(0.2, 0.3, 75.0, 0);
  float vre[3], vim[3], cre[3], cim[3];
  int i, n, first_trip = 0, wrong = 0;

  if (by_name != Varnel_step) {
    fprintf(stderr, "%s by name is not the library this host is linked to\n", VARNEL_LIBRARY_FILE);
    return 1;
  }
  if (!r) return 1;
  for (i = 0; i < VARNEL_OUTPUTS; ++i) {
    r->result_out[i].address = &outputs[i / 8];
    r->result_out[i].mask = (uint8_t)(1u << (i % 8));
  }
  r->block_in.address = &inputs;
  r->block_in.mask = 1;
  r->long_timing_in.address = &inputs;
  r->long_timing_in.mask = 2;
  r->result_bypass_in.address = &inputs;
  r->result_bypass_in.mask = 4;
  for (i = 0; i < 6; ++i) r->analog_out[i] = &analog[i];
  r->parallel_i0_re_ref = &parallel_i0[0];
  r->parallel_i0_im_ref = &parallel_i0[1];
  r->k0_a_re = 0.6f;
  r->k0_a_im = 0.1f;
  r->k0_b_re = 0.55f;
  r->k0_b_im = 0.05f;
  r->ef_i0_min = 0.05f;
  r->ef_i0_ratio = 0.1f;
  r->ef_v0_min = 0.01f;

  for (n = 1; n <= 30; ++n) {
    const int fault = n > 10 && n <= 25;
    int k, ret, expected;
    for (k = 0; k < 3; ++k) {
      phasor(vre, vim, k, 1.0, -120.0 * k);
      phasor(cre, cim, k, 0.5, -120.0 * k - 20.0);
    }
    if (fault) {
      phasor(vre, vim, 0, 0.15, -2.0);
      phasor(cre, cim, 0, 5.0, -72.0);
    }
    ret = Varnel_step(r, vre, vim, cre, cim);
    expected = n >= 20 && n <= 25;
    if (ret != expected || ((outputs[0] >> 6) & 1) != expected) {
      fprintf(stderr, "step %d: returned %d, zone 1 L1E bit %d, expected %d\n", n, ret,
              (outputs[0] >> 6) & 1, expected);
      wrong = 1;
    }
    if (ret && !first_trip) first_trip = n;
  }
  Varnel_cleanup(r);
  printf("trip in fault step %d\n", first_trip - 10);
  return wrong;
}
