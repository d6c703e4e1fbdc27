// End to end through cw::Engine::processBlock: with "align" on and a delay
// of D ms, a click at the input leaves the DAW output D ms later whatever
// the codec preview adds, because the process path takes the worker's
// backlog and the measured latency off the delay line.
#include "TestSignals.h"

#include "plugin/CodecPresets.h"
#include "plugin/QualityWord.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace
{

using namespace cw;
using namespace cw::test;

constexpr double pi = 3.14159265358979323846;

// A band-limited click centred on frame `centre`: a sinc cut off at
// `cutoff` Hz under a Hann window of +-2 ms. A click, not a chirp:
// low-bitrate codecs smear a chirp's phase.
float click (int64_t frame, double centre, int rate, double cutoff)
{
    const double t = (double (frame) - centre) / rate;
    const double halfWidth = 0.002;

    if (std::abs (t) >= halfWidth)
        return 0.0f;

    const double x = 2.0 * cutoff * t;
    const double sinc = x == 0.0 ? 1.0 : std::sin (pi * x) / (pi * x);
    return float (0.5 * sinc * 0.5 * (1.0 + std::cos (pi * t / halfWidth)));
}

// Where the click lies in the output, to a fraction of a frame, searched
// within 50 ms of `expected`: the peak of the output's cross-correlation
// with the click, refined with a parabola. Robust where a codec moves the
// click's phase or puts noise around it.
double clickPosition (const std::vector<float>& out, double clickAt, int rate, double cutoff, double expected)
{
    const auto first = int64_t (std::floor (clickAt - 0.002 * rate));
    const auto last = int64_t (std::ceil (clickAt + 0.002 * rate));
    std::vector<float> shape;

    for (int64_t k = first; k <= last; ++k)
        shape.push_back (click (k, clickAt, rate, cutoff));

    auto correlation = [&] (int64_t lag)
    {
        double sum = 0.0;

        for (size_t k = 0; k < shape.size(); ++k)
        {
            const auto at = first + int64_t (k) + lag;

            if (at >= 0 && at < int64_t (out.size()))
                sum += double (shape[k]) * out[size_t (at)];
        }

        return sum;
    };

    const auto centre = int64_t (std::lround (expected - clickAt));
    const auto reach = int64_t (rate / 20);
    int64_t best = centre - reach;
    double bestValue = correlation (best);

    for (int64_t lag = centre - reach + 1; lag <= centre + reach; ++lag)
    {
        const double value = correlation (lag);

        if (value > bestValue)
        {
            best = lag;
            bestValue = value;
        }
    }

    const double a = correlation (best - 1), b = bestValue, c = correlation (best + 1);
    const double denominator = a - 2.0 * b + c;
    return clickAt + double (best) + (denominator != 0.0 ? 0.5 * (a - c) / denominator : 0.0);
}

// The rate the preset's codec runs at behind a host at `rate`.
int codecRateOf (int preset, int rate)
{
    const auto& row = codecPresets[preset];

    switch (row.kind)
    {
        case CodecKind::linearPcm:  return row.rateHz;
        case CodecKind::opus:       return 48000;
        case CodecKind::g711MuLaw:
        case CodecKind::g711ALaw:   return 8000;
        default:                    return rate % 48000 == 0 ? 48000 : 44100;
    }
}

// Runs the engine at `rate` with the preview on `preset`, "align" on and
// delayMs, feeding 256-frame blocks and letting the worker take each block
// before the next (nothing underruns); a click goes in once everything has
// settled. Returns how far the click's peak lies from delayMs, in frames.
double alignmentError (int preset, int rate, int delayMs)
{
    auto engine = startedEngine (rate);
    engine->alignEnabled.store (true);
    engine->delayMs.store (delayMs);
    engine->quality.store (qualityWord::make (preset, 0, false, false, 2, rate));

    // A second to settle, the click, then the delay and some more. The
    // click fills 0.45 of the band the chain carries.
    const int block = 256;
    const double cutoff = 0.45 * std::min (rate, codecRateOf (preset, rate));
    const double clickAt = rate * 1.0 + 0.37;
    const int64_t total = int64_t (rate) * 3 / 2;
    std::vector<float> out;
    out.reserve (size_t (total));
    int64_t position = 0;

    while (position < total)
    {
        StereoBlock b (block);
        for (int i = 0; i < block; ++i)
            b.left[size_t (i)] = b.right[size_t (i)] = click (position + i, clickAt, rate, cutoff);

        b.route (false);
        process (*engine, b, playingHeader (position));
        pumpPreview (*engine);
        out.insert (out.end(), b.outLeft.begin(), b.outLeft.end());
        position += block;
    }

    EXPECT_EQ (engine->codecWorker.activePreset(), preset);
    EXPECT_EQ (engine->codecWorker.startupTarget.load(), CodecPreviewWorker::startupTargetFor (preset, rate))
        << "no underrun: the worker is pumped after every block";

    const double expected = clickAt + double (delayMs) * rate / 1000.0;
    return clickPosition (out, clickAt, rate, cutoff, expected) - expected;
}

constexpr int linkableRates[] = { 44100, 48000, 88200, 96000, 176400, 192000 };

TEST (PreviewAlignment, AClickLeavesAtTheSetDelay)
{
    // Per rate: 16-bit PCM at the host rate (inline), PCM at 44.1, 22.05
    // and 8 kHz, IMA4, mu-law and A-law. Tolerances in frames.
    struct Rate { int rate; int inlinePcm; };
    const Rate rates[] = { { 44100, 28 }, { 48000, 23 }, { 88200, 18 }, { 96000, 13 }, { 176400, 8 }, { 192000, 3 } };
    struct Row { int preset; int rate; double tolerance; };
    std::vector<Row> rows;

    for (const auto& r : rates)
    {
        const double resampled = r.rate <= 48000 ? 1.0 : r.rate <= 96000 ? 2.0 : 3.0;
        rows.push_back ({ r.inlinePcm, r.rate, 0.05 });

        for (const int preset : { 28, 43, 63, 107, 108, 109 })
            if (preset != r.inlinePcm)
                rows.push_back ({ preset, r.rate, resampled });
    }

    for (const auto& r : rows)
        for (const int delayMs : { 250, 120 })
            EXPECT_NEAR (alignmentError (r.preset, r.rate, delayMs), 0.0, r.tolerance)
                << "preset " << r.preset << " at " << r.rate << ", " << delayMs << " ms";
}

TEST (PreviewAlignment, Mp3AndOpusWithinAMillisecond)
{
    for (const int rate : linkableRates)
    {
        for (int preset = 66; preset <= 90; ++preset)
        {
            if (preset >= 76 && preset <= 82)
                continue;   // AAC-LC

            EXPECT_NEAR (alignmentError (preset, rate, 250), 0.0, rate / 1000.0)
                << "preset " << preset << " at " << rate;
        }
    }
}

TEST (PreviewAlignment, AacLcWithinAMillisecond)
{
    // The four presets the preview runs, through the platform's AAC
    // transforms; a click lands where the others' do.
    for (const int rate : linkableRates)
        for (const int preset : { 78, 79, 80, 81 })
            EXPECT_NEAR (alignmentError (preset, rate, 250), 0.0, rate / 1000.0)
                << "preset " << preset << " at " << rate;
}

} // namespace
