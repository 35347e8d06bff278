#include "host/replay/resample.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include <samplerate.h>

namespace varnel_host {

std::vector<double> resample(const std::vector<double> &samples, double ratio) {
  if (!(ratio >= 1.0 / 256.0 && ratio <= 256.0)) {
    throw std::runtime_error("resampling ratio " + std::to_string(ratio) +
                             " is outside 1/256 to 256");
  }
  const long wanted = std::lround(static_cast<double>(samples.size()) * ratio);
  std::vector<double> out;
  if (samples.empty()) return out;
  std::vector<float> in(samples.begin(), samples.end());
  // Room for what the converter may give beyond the rounded count.
  std::vector<float> buffer(static_cast<std::size_t>(wanted) + 16);
  SRC_DATA data{};
  data.data_in = in.data();
  data.input_frames = static_cast<long>(in.size());
  data.data_out = buffer.data();
  data.output_frames = static_cast<long>(buffer.size());
  data.src_ratio = ratio;
  // The sinc converters start aligned: output sample 0 is input sample 0.
  const int error = src_simple(&data, SRC_SINC_BEST_QUALITY, 1);
  if (error != 0) throw std::runtime_error(std::string("resampling: ") + src_strerror(error));
  const long got = std::min<long>(data.output_frames_gen, wanted);
  out.assign(buffer.begin(), buffer.begin() + got);
  // The converter may stop a sample short at the end; the last value holds.
  out.resize(static_cast<std::size_t>(wanted), got > 0 ? out.back() : 0.0);
  return out;
}

}  // namespace varnel_host
