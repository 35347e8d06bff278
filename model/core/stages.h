// The stages of one evaluation, run by evaluate_instance in a fixed order.
// Each is a free function on the record; values that pass between stages of
// one evaluation without being stored travel in evaluation_context, and a
// stage never reads another stage's internals.
#ifndef VARNEL_CORE_STAGES_H
#define VARNEL_CORE_STAGES_H

#include "core/ports.h"

namespace varnel {

struct evaluation_context {
  bool in_phase = false;
  bool long_timing = false;
  bool low_level = false;
  // Phase-selection tests of L12, L23, L31, combined later with the latches.
  bool earth_flag[3] = {false, false, false};
  bool phase_flag[3] = {false, false, false};
  // The negative-sequence countdowns have run out: the release may pass.
  bool neg_seq_lead_free = true;
  bool neg_seq_lag_free = true;
};

// Each stage: what it reads -> what it writes. "refs" are read at the moment
// of use, and the stages that read the creation refs are instantiated for
// both ways of reading them (In: through_refs or from_staging, core/ports.h).

// core/
// creation arguments -> refs, settings and addresses of a zeroed record.
void derive_creation_settings(Varnel_instance &r, double reach_r, double reach_x, double angle_deg,
                              int32_t direction_mode);
// the whole record -> the whole record: every stage below in order.
template <class In>
void evaluate_instance(Varnel_instance &r);
// the same after the snapshots and the blocking test found the step unblocked;
// true when the outputs were written as consecutive bytes (write_outputs).
template <class In>
bool evaluate_unblocked(Varnel_instance &r);

// measurement/
// step inputs -> staging slots (copies, magnitudes, pair differences, sequences).
void preprocess_inputs(Varnel_instance &r, const float *voltage_re, const float *voltage_im,
                       const float *current_re, const float *current_im);
// The same in float lanes for the fast path; false, having written
// nothing, when an input lies in the record.
bool preprocess_inputs_fast(Varnel_instance &r, const float *voltage_re, const float *voltage_im,
                            const float *current_re, const float *current_im);
// current, voltage, pair, I0 and parallel refs, k0 and parallel settings ->
// loop_re, loop_im, loop_sq, analog_out.
template <class In>
void compute_loop_quantities(Varnel_instance &r);
// The same with the creation refs, three loops per group of float lanes,
// for the fast path.
void compute_loop_quantities_fast(Varnel_instance &r);

// supervision/
// magnitude refs -> current_mag_snapshot, voltage_mag_snapshot.
template <class In>
void take_magnitude_snapshots(Varnel_instance &r);
// evaluation_enable, block_in -> the 36 output bits when blocked.
// *consecutive, where given: the outputs were written as consecutive bytes.
template <class In>
bool evaluation_blocked(Varnel_instance &r, bool *consecutive = nullptr);
// voltage refs -> ctx.in_phase (returned).
template <class In>
bool detect_in_phase(const Varnel_instance &r);
// magnitude refs, module low-level countdown -> it and ctx.low_level.
template <class In>
void update_low_level_countdown(const Varnel_instance &r, evaluation_context &ctx);
// negative-sequence refs, ctx.low_level, ctx.long_timing, module countdowns
// -> them and ctx.neg_seq_*_free.
template <class In>
void update_neg_seq_countdowns(const Varnel_instance &r, evaluation_context &ctx);
// current_mag_snapshot, presence levels -> current_present.
void update_current_latches(Varnel_instance &r);
// current_mag_snapshot -> no_current_countdown.
void update_no_current_countdown(Varnel_instance &r);
// Both for the fast path, at the place of the first.
void update_current_presence_fast(Varnel_instance &r);
// current_mag_snapshot, I0 and V0 magnitude refs, settings ->
// earth_fault_detected, earth_fault_count.
template <class In>
void run_earth_fault_detector(Varnel_instance &r);
// loop_sq, select floors -> ctx.earth_flag, ctx.phase_flag.
void phase_selection_flags(const Varnel_instance &r, evaluation_context &ctx);
// ctx flags, current_present -> phase_loop_selected.
void phase_selection_combine(Varnel_instance &r, const evaluation_context &ctx);
// Both for the fast path, at the place of the second.
void phase_selection_fast(Varnel_instance &r);

// zones/
// loop_re, loop_im, previous zone_pick, ctx.long_timing -> sector_1, sector_2
// and their counts.
void run_sector_timers(Varnel_instance &r, const evaluation_context &ctx);
// The same, in bit and lane arithmetic, for the fast path.
void run_sector_timers_fast(Varnel_instance &r, const evaluation_context &ctx);
// loop_re, loop_im, load settings -> load_area_flag, load_area_count.
void run_load_area_timers(Varnel_instance &r);
// The same, in lane and bit arithmetic, for the fast path.
void run_load_area_timers_fast(Varnel_instance &r);
// loop_sq, voltage_mag_snapshot, pair magnitude refs -> loop_low_voltage.
template <class In>
void mark_low_voltage_loops(Varnel_instance &r);
// The same in float lanes for the fast path.
void mark_low_voltage_loops_fast(Varnel_instance &r);
// loop values, release bytes, no_current_countdown, earth_fault_detected,
// load_area_flag, zone settings -> loop_*_abs, axis offsets, zone_operate,
// zone_count, zone_pick, zone_result.
void evaluate_zones(Varnel_instance &r, const evaluation_context &ctx);
// The same, decisions as bits and timers in the record's layout, for the
// fast path.
void evaluate_zones_fast(Varnel_instance &r, const evaluation_context &ctx);

// trip/
// sequence refs -> seq_dir_1, seq_dir_2, seq_dir_1_count.
template <class In>
void run_directional_element(Varnel_instance &r);
// zone_result, sectors, loop_low_voltage, seq_dir_*, result_bypass_in, ctx
// -> released_result.
template <class In>
void release_zones(Varnel_instance &r, const evaluation_context &ctx);
// released_result, output_block_in -> released_result, the 36 output bits.
// Returns true when the fast path wrote them as consecutive bytes.
template <class In>
bool write_outputs(Varnel_instance &r);

}  // namespace varnel

#endif
