// End to end through cw::Engine::processBlock: with "align" on and a delay
// of D ms, a click at the input leaves the DAW output D ms later whatever
// the codec preview adds, because the process path takes the worker's
// backlog and the measured latency off the delay line.
#include "TestSignals.h"

#include "plugin/QualityWord.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{

using namespace cw;
using namespace cw::test;

constexpr double pi = 3.14159265358979323846;

// A band-limited click centred on frame `centre`: a 3 kHz sinc under a
// 4 ms Hann window, so that even the 8 kHz G.711 chain passes it whole.
float click (int64_t frame, double centre, int rate)
{
    const double t = (double (frame) - centre) / rate;
    const double halfWidth = 0.004;

    if (std::abs (t) >= halfWidth)
        return 0.0f;

    const double x = 2.0 * 3000.0 * t;
    const double sinc = x == 0.0 ? 1.0 : std::sin (pi * x) / (pi * x);
    return float (0.5 * sinc * 0.5 * (1.0 + std::cos (pi * t / halfWidth)));
}

// Where the output's largest peak lies, to a fraction of a frame.
double peakPosition (const std::vector<float>& v)
{
    size_t best = 1;

    for (size_t i = 1; i + 1 < v.size(); ++i)
        if (v[i] > v[best])
            best = i;

    const double a = v[best - 1], b = v[best], c = v[best + 1];
    const double denominator = a - 2.0 * b + c;
    return double (best) + (denominator != 0.0 ? 0.5 * (a - c) / denominator : 0.0);
}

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
    {
        SCOPED_TRACE ("preset " + std::to_string (r.preset) + " at " + std::to_string (r.rate));

        for (const int delayMs : { 250, 120 })
        {
            auto engine = startedEngine (r.rate);
            engine->alignEnabled.store (true);
            engine->delayMs.store (delayMs);
            engine->quality.store (qualityWord::make (r.preset, 0, false, false, 2, r.rate));

            // A second to settle, the click, then the delay and some more.
            const int block = 256;
            const double clickAt = r.rate * 1.0 + 0.37;
            const int64_t total = int64_t (r.rate) * 3 / 2;
            std::vector<float> out;
            out.reserve (size_t (total));
            int64_t position = 0;

            while (position < total)
            {
                StereoBlock b (block);
                for (int i = 0; i < block; ++i)
                    b.left[size_t (i)] = b.right[size_t (i)] = click (position + i, clickAt, r.rate);

                b.route (false);
                process (*engine, b, playingHeader (position));
                pumpPreview (*engine);
                out.insert (out.end(), b.outLeft.begin(), b.outLeft.end());
                position += block;
            }

            ASSERT_EQ (engine->codecWorker.activePreset(), r.preset);
            ASSERT_EQ (engine->codecWorker.startupTarget.load(), CodecPreviewWorker::startupTargetFor (r.preset, r.rate))
                << "no underrun: the worker is pumped after every block";

            const double expected = double (delayMs) * r.rate / 1000.0;
            const double measured = peakPosition (out) - clickAt;
            EXPECT_NEAR (measured, expected, r.tolerance) << delayMs << " ms";
        }
    }
}

} // namespace
