/*
 * Builds a record from the results of a simulation run, and puts records on disk so that a reader
 * finds complete files under the final names. The results become status and analogue channels
 * relay by relay, with the sample times and the trigger derived from the step length. Writing goes
 * through a pair of temporary files in the target directory, which are renamed at the end, the
 * data file before the .cfg that describes it. Failures to write reach the caller as host_error,
 * after the temporaries have been removed.
 */
#include "host/comtrade/comtrade_output.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <system_error>
#include <unistd.h>

#include <fmt/format.h>

#include "host/host_error.h"
#include "host/outputs.h"
#include "host/utf8_path.h"

namespace varnel_host {
namespace {

// The phase field of a loop ("L12", "L1EB"): its phases as a reader names
// them, "L1L2", "L1E".
std::string loop_phases(std::string_view loop) {
  std::string phases;
  for (char c : loop) {
    // The letter L of the input is passed over and written anew before each digit, so "L12"
    // becomes "L1" + "L2". Other letters, like the B of "L1EB", add nothing.
    if (c >= '1' && c <= '3') phases += std::string("L") + c;
  }
  if (loop.find('E') != std::string_view::npos) phases += 'E';
  return phases;
}

}  // namespace

comtrade_time record_start() {
  comtrade_time t;
  t.year = 2000;
  return t;
}

comtrade_time time_after(const comtrade_time &start, double seconds) {
  comtrade_time t = start;
  // Whole microseconds carry upwards from here. From midnight, 75.25 s is 75,250,000 microseconds:
  // 250,000,000 ns remain, the carry of 75 gives second 15 and minute 1. The date is not advanced,
  // so the start's time of day plus `seconds` has to stay below 24 hours.
  const std::int64_t micro = std::llround(seconds * 1e6) + start.nanosecond / 1000;
  t.nanosecond = micro % 1'000'000 * 1000;
  std::int64_t carry = micro / 1'000'000 + t.second;
  t.second = static_cast<int>(carry % 60);
  carry = carry / 60 + t.minute;
  t.minute = static_cast<int>(carry % 60);
  t.hour += static_cast<int>(carry / 60);
  return t;
}

data_type parse_data_type(const std::string &name) {
  std::string upper;
  for (char c : name) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (data_type type :
       {data_type::ascii, data_type::binary, data_type::binary32, data_type::float32}) {
    // Compared with data_type_name, so the accepted names are the ones the reader and the messages
    // use.
    if (upper == data_type_name(type)) return type;
  }
  throw host_error(
      fmt::format("unknown COMTRADE data type '{}': ascii, binary, binary32 or float32", name));
}

comtrade_record results_record(const scenario &s, const run_result &result) {
  comtrade_record r;
  r.station = "varnel";
  r.device = utf8_path(s.source).filename().string();
  // A comma separates fields in a .cfg line, so one inside the file name would shift the fields
  // after it.
  for (char &c : r.device) {
    if (c == ',') c = ' ';
  }
  r.revision = 1999;
  r.line_frequency = s.frequency_hz.value_or(50.0);
  const double step = s.step_seconds.value_or(0.001);
  // One segment covers the run: at the default step of 0.001 s that is 1000 Hz, ending at the step
  // count.
  r.rates = {{1.0 / step, static_cast<std::uint32_t>(result.steps)}};
  r.times.resize(result.steps);
  for (std::size_t n = 0; n < result.steps; ++n) r.times[n] = static_cast<double>(n) * step;
  r.units = value_units::primary;

  const bool several = s.relays.size() > 1;
  // The step count stands for "no trip yet", as it is one past the last index.
  std::size_t first_trip = result.steps;
  for (std::size_t k = 0; k < s.relays.size(); ++k) {
    const relay_trace &trace = result.relays[k];
    const std::string &relay = s.relays[k].name;
    const auto id = [&](const std::string &column) {
      return several ? relay + " " + column : column;
    };
    status_channel trip;
    trip.id = id("trip");
    trip.circuit = relay;
    trip.values.assign(trace.trip.begin(), trace.trip.end());
    // The bound first_trip keeps the earliest trip of the relays seen so far: after a trip at
    // index 40, the next relay is searched only from 0 to 39.
    for (std::size_t n = 0; n < result.steps && n < first_trip; ++n) {
      if (trace.trip[n]) first_trip = n;
    }
    r.status.push_back(std::move(trip));
    for (int i = 0; i < VARNEL_OUTPUTS; ++i) {
      status_channel out;
      out.id = id(output_name(i));
      // The loop follows a prefix of three characters in the output's name; substr throws for a
      // name shorter than that.
      out.phase = loop_phases(std::string_view(output_name(i)).substr(3));
      out.circuit = relay;
      out.values.resize(result.steps);
      for (std::size_t n = 0; n < result.steps; ++n) out.values[n] = trace.output(n, i) ? 1 : 0;
      r.status.push_back(std::move(out));
    }
    for (int a = 0; a < 6; ++a) {
      analog_channel ch;
      ch.id = id(analog_names[a]);
      ch.phase = loop_phases(std::string_view(analog_names[a]).substr(0, 3));
      ch.circuit = relay;
      ch.unit = "pu";
      ch.values.resize(result.steps);
      for (std::size_t n = 0; n < result.steps; ++n) {
        const float v = trace.analog[n][a];
        // NaN is how a record holds a missing value, so infinities are turned into it too.
        ch.values[n] = std::isfinite(v) ? static_cast<double>(v) : std::nan("");
      }
      r.analog.push_back(std::move(ch));
    }
  }
  // Numbers run from 1 within each kind of channel, in the order of the pushes above, relay after
  // relay.
  for (std::size_t k = 0; k < r.analog.size(); ++k) r.analog[k].index = static_cast<int>(k + 1);
  for (std::size_t k = 0; k < r.status.size(); ++k) r.status[k].index = static_cast<int>(k + 1);
  r.start = record_start();
  // Without a trip the trigger falls on the start. A first trip at index 40 with a 1 ms step puts
  // it 0.04 s later.
  r.trigger = time_after(r.start, first_trip < result.steps ? r.times[first_trip] : 0.0);
  return r;
}

namespace {

// The .dat beside a .cfg, as the writer names it: upper case for an
// upper-case extension.
std::filesystem::path dat_beside(std::filesystem::path cfg) {
  // Only the last letter of the extension decides: "RUN.CFG" gives "RUN.DAT", "run.cfg" gives
  // "run.dat".
  const std::string ext = cfg.extension().string();
  cfg.replace_extension(
      !ext.empty() && std::isupper(static_cast<unsigned char>(ext.back())) ? "DAT" : "dat");
  return cfg;
}

}  // namespace

void write_record_atomically(comtrade_record record, const std::filesystem::path &cfg,
                             data_type type) {
  // The files are renamed over their paths: never over a device or a pipe.
  for (const std::filesystem::path &file : {cfg, dat_beside(cfg)}) {
    std::error_code ec;
    const auto status = std::filesystem::status(file, ec);
    // A path that does not exist yet passes. A symbolic link is judged by its target, since status
    // follows links.
    if (!ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
      throw host_error(
          fmt::format("cannot write {}: {} is not a regular file", cfg.string(), file.string()));
    }
  }
  // The record came in by value, so the revision and the scaling change in this copy and not in
  // the caller's.
  if (type == data_type::binary32 || type == data_type::float32) record.revision = 2013;
  fit_scaling(record, type);
  // The temporary lies in the target's directory because a rename cannot cross file systems, and
  // the process id keeps two running hosts apart. For "out.cfg" and process 4321 the pair is
  // "out.4321.partial.cfg" and "out.4321.partial.dat"; keeping the extension keeps the case of the
  // .dat name as well.
  std::filesystem::path temporary = cfg.parent_path();
  temporary /= fmt::format("{}.{}.partial{}", cfg.stem().string(), static_cast<long>(getpid()),
                           cfg.extension().string());
  const std::filesystem::path temporary_dat = dat_beside(temporary);
  const auto remove_temporaries = [&] {
    // Errors are dropped here so that a failed removal cannot replace the exception being
    // reported.
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    std::filesystem::remove(temporary_dat, ignored);
  };
  try {
    write_comtrade(record, temporary, type);
    std::error_code ec;
    // The .cfg is renamed only if the .dat was, so a new .cfg does not appear ahead of its data.
    std::filesystem::rename(temporary_dat, dat_beside(cfg), ec);
    if (!ec) std::filesystem::rename(temporary, cfg, ec);
    if (ec) throw host_error(fmt::format("cannot write {}: {}", cfg.string(), ec.message()));
  } catch (const comtrade_error &e) {
    remove_temporaries();
    throw host_error(fmt::format("cannot write {}: {}", cfg.string(), e.what()));
  } catch (...) {
    // Exceptions other than comtrade_error leave unchanged after the cleanup.
    remove_temporaries();
    throw;
  }
}

}  // namespace varnel_host
