// The stages of one evaluation, run by Varnel_evaluate in a fixed order.
// Each is a free function on the record; values that pass between stages of
// one evaluation without being stored travel in evaluation_context.
#ifndef VARNEL_CORE_STAGES_H
#define VARNEL_CORE_STAGES_H

#include <varnel/instance.h>

namespace varnel {

struct evaluation_context {
  bool in_phase = false;
  bool long_timing = false;
  bool low_level = false;
  // Phase-selection tests of L12, L23, L31, combined later with the latches.
  bool earth_flag[3] = {false, false, false};
  bool phase_flag[3] = {false, false, false};
};

// core/
void derive_creation_settings(Varnel_instance &r, double reach_r, double reach_x, double angle_deg,
                              int32_t direction_mode);
void Varnel_evaluate(Varnel_instance &r);

// measurement/
void preprocess_inputs(Varnel_instance &r, const float *voltage_re, const float *voltage_im,
                       const float *current_re, const float *current_im);
void compute_loop_quantities(Varnel_instance &r);

// supervision/
void take_magnitude_snapshots(Varnel_instance &r);
bool evaluation_blocked(Varnel_instance &r);
bool detect_in_phase(const Varnel_instance &r);
void update_low_level_countdown(const Varnel_instance &r, evaluation_context &ctx);
void update_neg_seq_countdowns(const Varnel_instance &r, const evaluation_context &ctx);
void update_current_latches(Varnel_instance &r);
void update_no_current_countdown(Varnel_instance &r);
void run_earth_fault_detector(Varnel_instance &r);
void phase_selection_flags(const Varnel_instance &r, evaluation_context &ctx);
void phase_selection_combine(Varnel_instance &r, const evaluation_context &ctx);

// zones/
void run_sector_checks(Varnel_instance &r, const evaluation_context &ctx);
void evaluate_zones(Varnel_instance &r, const evaluation_context &ctx);

// trip/
void run_directional_element(Varnel_instance &r);
void release_zones(Varnel_instance &r, const evaluation_context &ctx);
void write_outputs(Varnel_instance &r);

}  // namespace varnel

#endif
