// Changing a waveform's sampling rate, so that a cycle of the nominal
// frequency holds a whole number of samples, with libsamplerate's
// band-limited sinc converter (SRC_SINC_BEST_QUALITY; why this one is in the
// README).
#ifndef VARNEL_HOST_REPLAY_RESAMPLE_H
#define VARNEL_HOST_REPLAY_RESAMPLE_H

#include <vector>

namespace varnel_host {

// The samples at `ratio` times the rate (new rate / old rate, 1/256 to 256),
// starting at the same instant: output sample k lies at input sample
// k / ratio. round(size * ratio) samples. The converter works in single
// precision. Throws std::runtime_error with libsamplerate's message.
std::vector<double> resample(const std::vector<double> &samples, double ratio);

}  // namespace varnel_host

#endif
