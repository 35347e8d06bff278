/* The smallest complete host of the relay model: it loads the library by
 * path, creates one instance, connects every port to its own memory, steps a
 * balanced load and then a phase-1-to-earth fault inside zone 1, and prints
 * what each step returned.
 *
 *   minimal_host PATH/TO/Rizoro_dura.so
 */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <varnel/instance.h>

#if defined(_WIN32)
#include <string.h>
#include <windows.h>
static void *open_library(const char *path) {
  return (void *)LoadLibraryA(path);
}
static void *find(void *lib, const char *name) {
  /* The entry point's address as the object pointer the caller stores back
     into a function pointer, copied: ISO C has no cast between the two. */
  FARPROC entry = GetProcAddress((HMODULE)lib, name);
  void *address;
  memcpy(&address, &entry, sizeof address);
  return address;
}
#else
#include <dlfcn.h>
static void *open_library(const char *path) {
  return dlopen(path, RTLD_NOW);
}
static void *find(void *lib, const char *name) {
  return dlsym(lib, name);
}
#endif

static uint8_t outputs[5];   /* the 36 result bits, eight to a byte */
static uint8_t inputs;       /* block, long timing, bypass, output block: all clear */
static float analog[6];      /* L1E, L2E, L12 loop values */
static float parallel_i0[2]; /* no parallel line */

static void connect_ports(Varnel_instance *r) {
  int i;
  for (i = 0; i < 36; ++i) {
    r->result_out[i].address = &outputs[i / 8];
    r->result_out[i].mask = (uint8_t)(1u << (i % 8));
  }
  r->block_in.address = &inputs;
  r->block_in.mask = 0x01;
  r->long_timing_in.address = &inputs;
  r->long_timing_in.mask = 0x02;
  r->result_bypass_in.address = &inputs;
  r->result_bypass_in.mask = 0x04;
  r->output_block_in.address = &inputs;
  r->output_block_in.mask = 0x08;
  for (i = 0; i < 6; ++i) r->analog_out[i] = &analog[i];
  r->parallel_i0_re_ref = &parallel_i0[0];
  r->parallel_i0_im_ref = &parallel_i0[1];
}

/* Phase k (0..2) at magnitude m and angle a in degrees. */
static void phasor(float *re, float *im, int k, double m, double a) {
  const double rad = a * 3.14159265358979323846 / 180.0;
  re[k] = (float)(m * cos(rad));
  im[k] = (float)(m * sin(rad));
}

int main(int argc, char **argv) {
  const char *path = argc > 1 ? argv[1] : "./Rizoro_dura.so";
  void *lib = open_library(path);
  Varnel_init_fn init;
  Varnel_step_fn step;
  Varnel_cleanup_fn cleanup;
  Varnel_instance *relay;
  float vre[3], vim[3], cre[3], cim[3];
  int n, first_trip = -1;

  if (!lib) {
    fprintf(stderr, "cannot load %s\n", path);
    return 1;
  }
  /* ISO C has no cast from an object pointer to a function pointer; POSIX
     guarantees that dlsym's result can be stored through one. */
  *(void **)&init = find(lib, "Varnel_init");
  *(void **)&step = find(lib, "Varnel_step");
  *(void **)&cleanup = find(lib, "Varnel_cleanup");
  if (!init || !step || !cleanup) {
    fprintf(stderr, "%s lacks an entry point\n", path);
    return 1;
  }

  /* Zone 1 reaches 0.2 resistive and 0.3 reactive (per unit), line angle 75
     degrees, all zones in direction mode 0. */
  relay = init(0.2, 0.3, 75.0, 0);
  if (!relay) {
    fprintf(stderr, "creation failed\n");
    return 1;
  }
  connect_ports(relay);
  relay->k0_a_re = 0.6f; /* earth compensation */
  relay->k0_a_im = 0.1f;
  relay->k0_b_re = 0.55f;
  relay->k0_b_im = 0.05f;
  relay->ef_i0_min = 0.05f; /* earth-fault detector */
  relay->ef_i0_ratio = 0.1f;
  relay->ef_v0_min = 0.01f;

  printf("step  return  zone-1 bits  note\n");
  for (n = 1; n <= 30; ++n) {
    int k, ret;
    const int fault = n > 10 && n <= 25;
    for (k = 0; k < 3; ++k) {
      phasor(vre, vim, k, 1.0, -120.0 * k);
      phasor(cre, cim, k, 0.5, -120.0 * k - 20.0);
    }
    if (fault) { /* phase 1 to earth close to the relay */
      phasor(vre, vim, 0, 0.15, -2.0);
      phasor(cre, cim, 0, 5.0, -72.0);
    }
    ret = step(relay, vre, vim, cre, cim);
    if (ret && first_trip < 0) first_trip = n;
    printf("%4d  %6d  %02x %02x        %s\n", n, ret, outputs[0] >> 6, outputs[1] & 0x0f,
           n == 11   ? "fault on phase 1"
           : n == 26 ? "fault cleared"
                     : "");
  }
  if (first_trip > 0) {
    printf("trip in step %d, %d steps after the fault began\n", first_trip, first_trip - 10);
  } else {
    printf("no trip\n");
  }
  cleanup(relay);
  return 0;
}
