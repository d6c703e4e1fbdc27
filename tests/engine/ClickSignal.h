#pragma once

// A band-limited click and where it lands in a preview's output: how the
// alignment tests find the DAW output's delay through a codec.

#include <cstdint>
#include <vector>

namespace cw::test
{

// A band-limited click centred on frame `centre`: a sinc cut off at
// `cutoff` Hz under a Hann window of +-2 ms. A click, not a chirp:
// low-bitrate codecs smear a chirp's phase.
float click (int64_t frame, double centre, int rate, double cutoff);

// Where the click lies in the output, to a fraction of a frame, searched
// within 50 ms of `expected`: the peak of the output's cross-correlation
// with the click, refined with a parabola. Robust where a codec moves the
// click's phase or puts noise around it.
double clickPosition (const std::vector<float>& out, double clickAt, int rate, double cutoff, double expected);

// The rate the preset's codec runs at behind a host at `rate`.
int codecRateOf (int preset, int rate);

} // namespace cw::test
