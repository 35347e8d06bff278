// One evaluation of an instance: the stages in their fixed order.
#include "core/stages.h"
#include "core/ports.h"

namespace varnel {

template <class In>
void evaluate_instance(Varnel_instance &r) {
  take_magnitude_snapshots<In>(r);
  if (evaluation_blocked<In>(r)) return;
  evaluate_unblocked<In>(r);
}

template <class In>
bool evaluate_unblocked(Varnel_instance &r) {
  evaluation_context ctx;
  ctx.in_phase = detect_in_phase<In>(r);
  ctx.long_timing = read_bit(r.long_timing_in);

  if constexpr (In::fast) {
    compute_loop_quantities_fast(r);
  } else {
    compute_loop_quantities<In>(r);
  }
  if constexpr (!In::fast) phase_selection_flags(r, ctx);  // the fast path: both below

  update_low_level_countdown<In>(r, ctx);
  update_neg_seq_countdowns<In>(r, ctx);
  if constexpr (In::fast) {
    update_current_presence_fast(r);  // the latches and the no-current countdown
    phase_selection_fast(r);          // needs the latches of this evaluation
  } else {
    update_current_latches(r);
    phase_selection_combine(r, ctx);  // needs the latches of this evaluation
    update_no_current_countdown(r);
  }
  run_earth_fault_detector<In>(r);

  // The sector timers see the zone picks of the previous evaluation, because
  // the zones write them afterwards.
  if constexpr (In::fast) {
    run_sector_timers_fast(r, ctx);
  } else {
    run_sector_timers(r, ctx);
  }
  if constexpr (In::fast) {
    run_load_area_timers_fast(r);
  } else {
    run_load_area_timers(r);
  }
  if constexpr (In::fast) {
    mark_low_voltage_loops_fast(r);
  } else {
    mark_low_voltage_loops<In>(r);
  }
  if constexpr (In::fast) {
    evaluate_zones_fast(r, ctx);
  } else {
    evaluate_zones(r, ctx);
  }

  run_directional_element<In>(r);
  release_zones<In>(r, ctx);
  return write_outputs<In>(r);
}

template void evaluate_instance<through_refs>(Varnel_instance &);
template void evaluate_instance<from_staging>(Varnel_instance &);
template bool evaluate_unblocked<through_refs>(Varnel_instance &);
template bool evaluate_unblocked<from_staging>(Varnel_instance &);

}  // namespace varnel
