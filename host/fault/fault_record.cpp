#include "host/fault/fault_record.h"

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
  const fault_waveforms w = generate_waveforms(f.system, f.fault, f.profile, s.waveform);

  comtrade_record r;
  r.station = "varnel fault generator";
  r.device = fmt::format("{} at {} % {}", fault_type_name(f.fault.type), f.fault.location * 100.0,
                         f.fault.reverse ? "behind" : "ahead");
  r.revision = 1999;
  r.line_frequency = s.waveform.frequency_hz;
  r.rates = {{s.waveform.sample_rate, static_cast<std::uint32_t>(w.times.size())}};
  r.times = w.times;
  r.units = value_units::primary;
  r.start = record_start();
  r.trigger = time_after(r.start, w.inception_time);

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
