/*
 * Turns a simulated line fault into a COMTRADE record of three voltages and three currents in
 * primary units. Waveforms come per unit from generate_waveforms; with a CT configured, they are
 * computed at a raised rate, the currents pass through the CT model, and everything is then
 * thinned back to the requested rate. Scaling to volts and amperes comes last, so both paths share
 * it.
 */
#include "host/fault/fault_record.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "host/comtrade/comtrade_output.h"

namespace varnel_host {

comtrade_record fault_record(const fault_input &f, const fault_record_settings &s) {
  for (double rating : {s.rated_voltage, s.rated_current, s.vt_secondary, s.ct_secondary}) {
    if (!(std::isfinite(rating) && rating > 0))
      throw std::invalid_argument("fault record: ratings must be positive");
  }
  // A CT integrates its flux: it gets the primary current finely sampled.
  waveform_settings fine = s.waveform;
  // At 4000 Hz, 50000 / 4000 = 12.5 rounds up to 13, so the simulation runs at 52000 Hz. The
  // factor stays a whole number, which lets the thinning below land exactly on the requested
  // instants.
  int oversample = 1;
  if (f.ct) {
    check_ct(*f.ct);
    if (std::isfinite(fine.sample_rate) && fine.sample_rate > 0)
      oversample = static_cast<int>(std::min(1000.0, std::ceil(50000.0 / fine.sample_rate)));
    fine.sample_rate *= oversample;
  }
  fault_waveforms w = generate_waveforms(f.system, fault_segments(f), f.profile, fine);
  if (f.ct) {
    // The CT model works in amperes, so the current is scaled up for it and its output divided by
    // the same base, leaving w.i per unit as without a CT.
    for (int k = 0; k < 3; ++k) {
      std::vector<double> primary = w.i[k];
      for (double &x : primary) x *= s.rated_current;
      const std::vector<double> secondary =
          ct_secondary(*f.ct, k, primary, fine.sample_rate, fine.frequency_hz);
      // What the relay's input sees, in primary amperes of the CT's ratio.
      for (std::size_t n = 0; n < secondary.size(); ++n)
        w.i[k][n] = secondary[n] * f.ct->ratio / s.rated_current;
    }
  }
  if (oversample > 1) {
    const auto take = [&](std::vector<double> &x) {
      std::vector<double> kept;
      kept.reserve(x.size() / static_cast<std::size_t>(oversample) + 1);
      for (std::size_t n = 0; n < x.size(); n += static_cast<std::size_t>(oversample))
        kept.push_back(x[n]);
      x = std::move(kept);
    };
    // Voltages, currents and times are thinned alike to keep equal lengths; the times are then
    // recomputed from the index, free of the fine grid's rounding.
    for (int k = 0; k < 3; ++k) take(w.v[k]), take(w.i[k]);
    take(w.times);
    for (std::size_t n = 0; n < w.times.size(); ++n)
      w.times[n] = static_cast<double>(n) / s.waveform.sample_rate;
  }

  comtrade_record r;
  r.station = "varnel fault generator";
  r.device = fmt::format("{} at {} % {}{}", fault_type_name(f.fault.type), f.fault.location * 100.0,
                         f.fault.reverse ? "behind" : "ahead", f.later.empty() ? "" : " evolving");
  r.revision = 1999;
  r.line_frequency = s.waveform.frequency_hz;
  r.rates = {{s.waveform.sample_rate, static_cast<std::uint32_t>(w.times.size())}};
  r.times = w.times;
  r.units = value_units::primary;
  r.start = record_start();
  r.trigger = time_after(r.start, w.inception_time);

  // Per-unit voltages are phase to earth, while the channel's primary rating stays phase to phase:
  // 110000 V gives a base of about 63509 V.
  const double v_base = s.rated_voltage / std::sqrt(3.0);
  const char *phases[3] = {"L1", "L2", "L3"};
  for (int quantity = 0; quantity < 2; ++quantity) {
    const bool voltage = quantity == 0;
    for (int k = 0; k < 3; ++k) {
      analog_channel ch;
      ch.index = 3 * quantity + k + 1;
      ch.id = (voltage ? "V" : "I") + std::to_string(k + 1);
      ch.phase = phases[k];
      ch.circuit = "line S-R";
      ch.unit = voltage ? "V" : "A";
      ch.primary = voltage ? s.rated_voltage : s.rated_current;
      ch.secondary = voltage ? s.vt_secondary : s.ct_secondary;
      // The ratio is primary amperes per secondary ampere: 600 with a 5 A secondary gives 3000 A.
      if (!voltage && f.ct) ch.primary = f.ct->ratio * s.ct_secondary;
      ch.ps = 'P';
      const std::vector<double> &pu = voltage ? w.v[k] : w.i[k];
      const double base = voltage ? v_base : s.rated_current;
      ch.values.reserve(pu.size());
      for (double x : pu) ch.values.push_back(x * base);
      r.analog.push_back(std::move(ch));
    }
  }
  return r;
}

}  // namespace varnel_host
