/*
 * Varnel relay model: the instance record and the three entry points.
 *
 * This header is the whole binary interface between the library and a
 * simulation host. It compiles as C and as C++. The host receives the
 * record's address from Varnel_init and reads and writes the record directly
 * at the byte positions below; the layout is fixed to the byte (little-endian,
 * 8-byte addresses, IEEE binary32 floats unless marked f64) and every offset
 * is checked at compile time at the end of this file.
 *
 * Record layout, 3672 bytes, zero-filled at creation:
 *
 *   Offset  Size  Region
 *   ------  ----  ---------------------------------------------------------
 *        0  1056  port table: bit ports and signal refs (host and creation)
 *     1056   872  evaluation state: loop values, flags, timers, snapshots
 *     1928   632  host-visible addresses and settings
 *     2560    48  analogue output refs (host)
 *     2608   180  staging slots written by every step's preprocessing
 *     2788   884  two auxiliary blocks, then a reserved tail
 *
 *   bit_port, 16 bytes:   0..7 address of one host byte, 8 mask, 9..15 reserved.
 *                         An input is set when (byte & mask) != 0; an output ORs
 *                         the mask in (result 1) or ANDs its complement (0).
 *   signal_ref, 8 bytes:  address of one f32.
 *
 * Unconnected ports: a null bit input reads as clear, a null float ref reads
 * as 0.0f, a null output bit port or output ref is skipped.
 *
 * Threading: the three module-wide countdowns couple all instances of one
 * loaded library, so step the instances of a process one at a time.
 */
#ifndef VARNEL_INSTANCE_H
#define VARNEL_INSTANCE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VARNEL_RECORD_SIZE 3672
#define VARNEL_ZONES 6
#define VARNEL_LOOPS 9
#define VARNEL_POSITIONS 6
#define VARNEL_OUTPUTS 36

typedef struct bit_port {
  uint8_t *address;
  uint8_t mask;
  uint8_t reserved[7];
} bit_port;

typedef float *signal_ref;

typedef struct Varnel_instance {
  /* Region 1: port table. */
  bit_port output_block_in;         /*    0 */
  bit_port result_bypass_in;        /*   16 */
  signal_ref current_refs[3][3];    /*   32 per phase: re, im, magnitude */
  signal_ref voltage_refs[3][3];    /*  104 */
  signal_ref pp_voltage_refs[3][3]; /*  176 pairs 12, 23, 31 */
  signal_ref i1_refs[3];            /*  248 */
  signal_ref i2_refs[3];            /*  272 */
  signal_ref i0_refs[3];            /*  296 */
  signal_ref v1_refs[3];            /*  320 */
  signal_ref v2_refs[3];            /*  344 */
  signal_ref v0_refs[3];            /*  368 only the magnitude is read */
  signal_ref aux_ref_1;             /*  392 */
  signal_ref aux_ref_2;             /*  400 */
  uint8_t reserved_408[16];         /*  408 */
  bit_port result_out[36];          /*  424 output i at 424 + 16 i */
  bit_port block_in;                /* 1000 */
  bit_port long_timing_in;          /* 1016 */
  signal_ref parallel_i0_re_ref;    /* 1032 */
  signal_ref parallel_i0_im_ref;    /* 1040 */
  uint8_t reserved_1048[8];         /* 1048 */

  /* Region 2: evaluation state. */
  float loop_re[9];               /* 1056 */
  float loop_im[9];               /* 1092 */
  float loop_sq[9];               /* 1128 */
  float loop_re_abs[9];           /* 1164 */
  float loop_im_abs[9];           /* 1200 */
  float tilt_axis_offset[3];      /* 1236 */
  uint8_t reserved_1248[24];      /* 1248 */
  float line_axis_offset[9];      /* 1272 */
  uint8_t seq_dir_2;              /* 1308 */
  uint8_t seq_dir_1;              /* 1309 */
  uint8_t current_present[3];     /* 1310 followed directly by ... */
  uint8_t phase_loop_selected[3]; /* 1313 ... so 1310..1315 is one release byte per position */
  uint8_t earth_fault_detected;   /* 1316 */
  uint8_t zone_operate[6][6];     /* 1317 */
  uint8_t zone_pick[6][6];        /* 1353 */
  uint8_t zone_result[6][6];      /* 1389 */
  uint8_t released_result[36];    /* 1425 */
  uint8_t load_area_flag[9];      /* 1461 */
  uint8_t sector_1[6][9];         /* 1470 */
  uint8_t sector_2[6][9];         /* 1524 */
  uint8_t loop_low_voltage[9];    /* 1578 */
  uint8_t reserved_1587[1];       /* 1587 */
  int16_t load_area_count[9];     /* 1588 */
  int16_t sector_1_count[6][9];   /* 1606 */
  int16_t sector_2_count[6][9];   /* 1714 */
  int16_t zone_count[6][6];       /* 1822 */
  int16_t earth_fault_count;      /* 1894 */
  int16_t seq_dir_1_count;        /* 1896 */
  uint8_t reserved_1898[2];       /* 1898 */
  float voltage_mag_snapshot[3];  /* 1900 */
  float current_mag_snapshot[3];  /* 1912 */
  uint8_t reserved_1924[4];       /* 1924 */

  /* Region 3: host-visible addresses and settings. */
  void *self_ptr;                   /* 1928 */
  uint8_t reserved_1936[48];        /* 1936 */
  float earth_select_floor;         /* 1984 */
  float phase_select_floor;         /* 1988 */
  float *loop_values_ptr;           /* 1992 */
  float impedance_scale;            /* 2000 */
  uint8_t reserved_2004[4];         /* 2004 */
  uint8_t *enable_ptr;              /* 2008 */
  uint8_t short_count_zone;         /* 2016 */
  uint8_t reserved_2017[7];         /* 2017 */
  uint8_t evaluation_enable;        /* 2024 */
  uint8_t output_block_enable;      /* 2025 */
  uint8_t low_voltage_check_enable; /* 2026 */
  uint8_t load_block_enable[6];     /* 2027 */
  uint8_t zone_circle[6];           /* 2033 */
  uint8_t reserved_2039[1];         /* 2039 */
  float k0_a_re;                    /* 2040 */
  float k0_a_im;                    /* 2044 */
  float k0_b_re;                    /* 2048 */
  float k0_b_im;                    /* 2052 */
  float zone_settings[6][16];       /* 2056 zone z at + 64 z, entry e at + 4 e */
  float tan_angle;                  /* 2440 */
  float tan_85deg;                  /* 2444 */
  float zone1_extra_limit;          /* 2448 */
  float zone1_extra_limit_drop;     /* 2452 */
  float zone0_extra_limit;          /* 2456 */
  float zone0_extra_limit_drop;     /* 2460 */
  float i_presence_set_level;       /* 2464 */
  float i_presence_clear_level;     /* 2468 */
  float low_voltage_sq_threshold;   /* 2472 */
  float drop_off_ratio;             /* 2476 */
  float sector_2_reset_factor;      /* 2480 */
  float drop_off_ratio_sq;          /* 2484 */
  int16_t zone_direction_mode[6];   /* 2488 */
  float sector_slope_1;             /* 2500 */
  float sector_slope_2;             /* 2504 */
  float load_slope;                 /* 2508 */
  float load_re_upper;              /* 2512 */
  float load_re_lower;              /* 2516 */
  float ef_i0_min;                  /* 2520 */
  float ef_i0_ratio;                /* 2524 */
  float ef_v0_min;                  /* 2528 */
  float parallel_k_re;              /* 2532 */
  float parallel_k_im;              /* 2536 */
  float parallel_scale;             /* 2540 */
  float load_slope_reset_factor;    /* 2544 */
  float load_re_reset_factor;       /* 2548 */
  uint8_t no_current_countdown;     /* 2552 */
  uint8_t reserved_2553[7];         /* 2553 */

  /* Region 4: analogue output refs: L1E re/im, L2E re/im, L12 re/im. */
  signal_ref analog_out[6]; /* 2560 */

  /* Region 5: staging slots; index 0..2 is phase 1..3. */
  float v_re[3];              /* 2608 */
  float v_im[3];              /* 2620 */
  float i_re[3];              /* 2632 */
  float i_im[3];              /* 2644 */
  float v12_re, v12_im;       /* 2656 */
  float v23_re, v23_im;       /* 2664 */
  float v31_re, v31_im;       /* 2672 */
  float v_mag[3];             /* 2680 */
  float i_mag[3];             /* 2692 */
  float v_pp_mag[3];          /* 2704 */
  float v1_re, v1_im, v1_mag; /* 2716 */
  float v0_re, v0_im, v0_mag; /* 2728 */
  float v2_re, v2_im, v2_mag; /* 2740 */
  float i1_re, i1_im, i1_mag; /* 2752 */
  float i0_re, i0_im, i0_mag; /* 2764 */
  float i2_re, i2_im, i2_mag; /* 2776 */

  /* Region 6: auxiliary blocks. Each holds the f64 1.0 at its byte 24, a
     position that is not 8-aligned, hence plain bytes. */
  uint8_t aux_block_1[48];    /* 2788 */
  uint8_t aux_block_2[48];    /* 2836 */
  uint8_t reserved_2884[788]; /* 2884 */
} Varnel_instance;

/* The three exported entry points. */
#if defined(_WIN32)
#define VARNEL_CALL __cdecl
#else
#define VARNEL_CALL
#endif

#ifndef VARNEL_API
#define VARNEL_API
#endif

VARNEL_API Varnel_instance *VARNEL_CALL Varnel_init(double reach_r, double reach_x,
                                                    double angle_deg, int32_t direction_mode);
VARNEL_API int32_t VARNEL_CALL Varnel_step(Varnel_instance *instance, const float *voltage_re,
                                           const float *voltage_im, const float *current_re,
                                           const float *current_im);
VARNEL_API void VARNEL_CALL Varnel_cleanup(Varnel_instance *instance);

/* Function-pointer types for hosts that look the entry points up by name. */
typedef Varnel_instance *(VARNEL_CALL *Varnel_init_fn)(double, double, double, int32_t);
typedef int32_t(VARNEL_CALL *Varnel_step_fn)(Varnel_instance *, const float *, const float *,
                                             const float *, const float *);
typedef void(VARNEL_CALL *Varnel_cleanup_fn)(Varnel_instance *);

#ifdef __cplusplus
}
#endif

/* Compile-time check of the binary layout. */
#ifdef __cplusplus
#define VARNEL_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define VARNEL_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif
#define VARNEL_AT(field, off) \
  VARNEL_STATIC_ASSERT(offsetof(Varnel_instance, field) == (off), #field " offset")

VARNEL_STATIC_ASSERT(sizeof(bit_port) == 16, "bit_port size");
VARNEL_STATIC_ASSERT(sizeof(signal_ref) == 8, "signal_ref size");
VARNEL_STATIC_ASSERT(sizeof(float) == 4 && sizeof(double) == 8, "IEEE float sizes");
VARNEL_AT(output_block_in, 0);
VARNEL_AT(result_bypass_in, 16);
VARNEL_AT(current_refs, 32);
VARNEL_AT(voltage_refs, 104);
VARNEL_AT(pp_voltage_refs, 176);
VARNEL_AT(i1_refs, 248);
VARNEL_AT(i2_refs, 272);
VARNEL_AT(i0_refs, 296);
VARNEL_AT(v1_refs, 320);
VARNEL_AT(v2_refs, 344);
VARNEL_AT(v0_refs, 368);
VARNEL_AT(aux_ref_1, 392);
VARNEL_AT(aux_ref_2, 400);
VARNEL_AT(reserved_408, 408);
VARNEL_AT(result_out, 424);
VARNEL_AT(block_in, 1000);
VARNEL_AT(long_timing_in, 1016);
VARNEL_AT(parallel_i0_re_ref, 1032);
VARNEL_AT(parallel_i0_im_ref, 1040);
VARNEL_AT(reserved_1048, 1048);
VARNEL_AT(loop_re, 1056);
VARNEL_AT(loop_im, 1092);
VARNEL_AT(loop_sq, 1128);
VARNEL_AT(loop_re_abs, 1164);
VARNEL_AT(loop_im_abs, 1200);
VARNEL_AT(tilt_axis_offset, 1236);
VARNEL_AT(reserved_1248, 1248);
VARNEL_AT(line_axis_offset, 1272);
VARNEL_AT(seq_dir_2, 1308);
VARNEL_AT(seq_dir_1, 1309);
VARNEL_AT(current_present, 1310);
VARNEL_AT(phase_loop_selected, 1313);
VARNEL_AT(earth_fault_detected, 1316);
VARNEL_AT(zone_operate, 1317);
VARNEL_AT(zone_pick, 1353);
VARNEL_AT(zone_result, 1389);
VARNEL_AT(released_result, 1425);
VARNEL_AT(load_area_flag, 1461);
VARNEL_AT(sector_1, 1470);
VARNEL_AT(sector_2, 1524);
VARNEL_AT(loop_low_voltage, 1578);
VARNEL_AT(reserved_1587, 1587);
VARNEL_AT(load_area_count, 1588);
VARNEL_AT(sector_1_count, 1606);
VARNEL_AT(sector_2_count, 1714);
VARNEL_AT(zone_count, 1822);
VARNEL_AT(earth_fault_count, 1894);
VARNEL_AT(seq_dir_1_count, 1896);
VARNEL_AT(reserved_1898, 1898);
VARNEL_AT(voltage_mag_snapshot, 1900);
VARNEL_AT(current_mag_snapshot, 1912);
VARNEL_AT(reserved_1924, 1924);
VARNEL_AT(self_ptr, 1928);
VARNEL_AT(reserved_1936, 1936);
VARNEL_AT(earth_select_floor, 1984);
VARNEL_AT(phase_select_floor, 1988);
VARNEL_AT(loop_values_ptr, 1992);
VARNEL_AT(impedance_scale, 2000);
VARNEL_AT(reserved_2004, 2004);
VARNEL_AT(enable_ptr, 2008);
VARNEL_AT(short_count_zone, 2016);
VARNEL_AT(reserved_2017, 2017);
VARNEL_AT(evaluation_enable, 2024);
VARNEL_AT(output_block_enable, 2025);
VARNEL_AT(low_voltage_check_enable, 2026);
VARNEL_AT(load_block_enable, 2027);
VARNEL_AT(zone_circle, 2033);
VARNEL_AT(reserved_2039, 2039);
VARNEL_AT(k0_a_re, 2040);
VARNEL_AT(k0_a_im, 2044);
VARNEL_AT(k0_b_re, 2048);
VARNEL_AT(k0_b_im, 2052);
VARNEL_AT(zone_settings, 2056);
VARNEL_AT(tan_angle, 2440);
VARNEL_AT(tan_85deg, 2444);
VARNEL_AT(zone1_extra_limit, 2448);
VARNEL_AT(zone1_extra_limit_drop, 2452);
VARNEL_AT(zone0_extra_limit, 2456);
VARNEL_AT(zone0_extra_limit_drop, 2460);
VARNEL_AT(i_presence_set_level, 2464);
VARNEL_AT(i_presence_clear_level, 2468);
VARNEL_AT(low_voltage_sq_threshold, 2472);
VARNEL_AT(drop_off_ratio, 2476);
VARNEL_AT(sector_2_reset_factor, 2480);
VARNEL_AT(drop_off_ratio_sq, 2484);
VARNEL_AT(zone_direction_mode, 2488);
VARNEL_AT(sector_slope_1, 2500);
VARNEL_AT(sector_slope_2, 2504);
VARNEL_AT(load_slope, 2508);
VARNEL_AT(load_re_upper, 2512);
VARNEL_AT(load_re_lower, 2516);
VARNEL_AT(ef_i0_min, 2520);
VARNEL_AT(ef_i0_ratio, 2524);
VARNEL_AT(ef_v0_min, 2528);
VARNEL_AT(parallel_k_re, 2532);
VARNEL_AT(parallel_k_im, 2536);
VARNEL_AT(parallel_scale, 2540);
VARNEL_AT(load_slope_reset_factor, 2544);
VARNEL_AT(load_re_reset_factor, 2548);
VARNEL_AT(no_current_countdown, 2552);
VARNEL_AT(reserved_2553, 2553);
VARNEL_AT(analog_out, 2560);
VARNEL_AT(v_re, 2608);
VARNEL_AT(v_im, 2620);
VARNEL_AT(i_re, 2632);
VARNEL_AT(i_im, 2644);
VARNEL_AT(v12_re, 2656);
VARNEL_AT(v12_im, 2660);
VARNEL_AT(v23_re, 2664);
VARNEL_AT(v23_im, 2668);
VARNEL_AT(v31_re, 2672);
VARNEL_AT(v31_im, 2676);
VARNEL_AT(v_mag, 2680);
VARNEL_AT(i_mag, 2692);
VARNEL_AT(v_pp_mag, 2704);
VARNEL_AT(v1_re, 2716);
VARNEL_AT(v1_im, 2720);
VARNEL_AT(v1_mag, 2724);
VARNEL_AT(v0_re, 2728);
VARNEL_AT(v0_im, 2732);
VARNEL_AT(v0_mag, 2736);
VARNEL_AT(v2_re, 2740);
VARNEL_AT(v2_im, 2744);
VARNEL_AT(v2_mag, 2748);
VARNEL_AT(i1_re, 2752);
VARNEL_AT(i1_im, 2756);
VARNEL_AT(i1_mag, 2760);
VARNEL_AT(i0_re, 2764);
VARNEL_AT(i0_im, 2768);
VARNEL_AT(i0_mag, 2772);
VARNEL_AT(i2_re, 2776);
VARNEL_AT(i2_im, 2780);
VARNEL_AT(i2_mag, 2784);
VARNEL_AT(aux_block_1, 2788);
VARNEL_AT(aux_block_2, 2836);
VARNEL_AT(reserved_2884, 2884);
VARNEL_STATIC_ASSERT(sizeof(Varnel_instance) == VARNEL_RECORD_SIZE, "record size");

#undef VARNEL_AT

#endif /* VARNEL_INSTANCE_H */
