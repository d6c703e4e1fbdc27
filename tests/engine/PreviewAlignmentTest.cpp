// End to end through cw::Engine::processBlock: with "align" on and a delay
// of D ms, a click at the input leaves the DAW output D ms later whatever
// the codec preview adds, because the process path takes the worker's
// backlog and the measured latency off the delay line.
#include "ClickSignal.h"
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
