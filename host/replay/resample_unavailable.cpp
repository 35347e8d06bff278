// resample() for builds without libsamplerate (the Windows host): records
// sampled a whole number of times per cycle never get here.
#include <stdexcept>

#include <fmt/format.h>

#include "host/replay/resample.h"

namespace varnel_host {

std::vector<double> resample(const std::vector<double> &, double ratio) {
  throw std::runtime_error(fmt::format(
      "the record needs resampling (to {:.6g} times its rate) for a whole number of samples "
      "per cycle, and this build of varnel has no resampler (libsamplerate): replay it with "
      "the Linux host",
      ratio));
}

}  // namespace varnel_host
