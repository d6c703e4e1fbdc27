// The codec preview at large host blocks, in real time: the engine with its
// real worker thread, handed one block per block duration of wall-clock
// time, as a host mixing with a large buffer does. The process path writes
// all of a block's pieces before the worker can answer any of them, so
// only a backlog of more than one block plays without dropouts.
//
// Each case plays a tone that pauses around a click: no underrun may be
// counted once the preview runs, no 10 ms of the DAW output may be silent
// while the tone plays, and the click leaves at the set delay within 1 ms.
#include "ClickSignal.h"
#include "TestSignals.h"

#include "platform/MediaFoundationAac.h"
#include "plugin/CodecPresets.h"
#include "plugin/QualityWord.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace
{

using namespace cw;
using namespace cw::test;

struct Case
{
    const char* name;
    int preset;
    int rate;
    int block;
};

constexpr double seconds = 4.0;            // of audio per case
constexpr double startup = 1.0;            // the preview must run by then
constexpr double toneStops = 2.2, clickAt = 2.5, toneResumes = 2.8;
constexpr int delayMs = 250;

float tone (int64_t frame, int rate)
{
    const double t = double (frame) / rate;

    if (t >= toneStops && t < toneResumes)
        return 0.0f;

    return float (0.3 * std::sin (2.0 * 3.14159265358979 * 440.0 * t) + 0.2 * std::sin (2.0 * 3.14159265358979 * 1250.0 * t));
}

void PrintTo (const Case& c, std::ostream* os) { *os << c.name; }

class LargeBlockPreview : public ::testing::TestWithParam<Case> {};

TEST_P (LargeBlockPreview, PlaysWithoutDropoutsAndStaysAligned)
{
    const auto c = GetParam();

    if (codecPresets[c.preset].kind == CodecKind::aacLc && ! isMediaFoundationAacAvailable())
        GTEST_SKIP() << "libavcodec's AAC encoder or decoder is not available here";

    auto engine = std::make_unique<Engine>();
    engine->sampleRate.store (c.rate);
    engine->maxBlockFrames.store (c.block);
    engine->alignEnabled.store (true);
    engine->delayMs.store (delayMs);
    engine->quality.store (qualityWord::make (c.preset, 0, false, false, 2, c.rate));

    const double cutoff = 0.45 * std::min (c.rate, codecRateOf (c.preset, c.rate));
    const double clickFrame = c.rate * clickAt + 0.37;
    const auto total = int64_t (seconds * c.rate) / c.block * c.block;
    std::vector<float> out;
    out.reserve (size_t (total));

    const auto& worker = engine->codecWorker;
    int64_t runningFrom = -1;          // the first block after the one at which the preview ran
    uint32_t underrunsAtStart = 0;
    StereoBlock b (c.block);
    b.route (false);

    const auto blockTime = std::chrono::duration_cast<std::chrono::steady_clock::duration> (
        std::chrono::duration<double> (double (c.block) / c.rate));
    const auto started = std::chrono::steady_clock::now();

    for (int64_t position = 0, k = 0; position < total; position += c.block, ++k)
    {
        // The host's pace: block k is due k block durations after the first.
        std::this_thread::sleep_until (started + k * blockTime);

        for (int i = 0; i < c.block; ++i)
            b.left[size_t (i)] = b.right[size_t (i)] = tone (position + i, c.rate) + click (position + i, clickFrame, c.rate, cutoff);

        if (runningFrom < 0 && worker.activePreset() == c.preset)
        {
            // One block more for the worker to take what was written while
            // it built the codec.
            runningFrom = position + c.block;
        }

        if (runningFrom == position)
            underrunsAtStart = worker.underruns.load (std::memory_order_relaxed);

        process (*engine, b, playingHeader (position));
        out.insert (out.end(), b.outLeft.begin(), b.outLeft.end());
    }

    ASSERT_GE (runningFrom, 0) << "the preview never ran";
    ASSERT_LE (double (runningFrom) / c.rate, startup) << "the preview ran too late to judge the rest";
    EXPECT_EQ (worker.underruns.load (std::memory_order_relaxed), underrunsAtStart) << "underruns once running";
    EXPECT_EQ (worker.startupTarget.load (std::memory_order_relaxed), CodecPreviewWorker::blockBacklogFor (uint32_t (c.block)))
        << "the backlog a block needs, from the start";

    // Never silent while the tone plays: every 10 ms of the output from
    // 1.5 s on whose input lay inside the tone, 50 ms clear of its edges.
    const int window = c.rate / 100;
    const double delay = delayMs / 1000.0;
    int silentWindows = 0, windows = 0;

    for (int64_t at = int64_t (1.5 * c.rate); at + window <= total; at += window)
    {
        const double from = double (at) / c.rate - delay, to = double (at + window) / c.rate - delay;

        if (! ((to < toneStops - 0.05) || (from >= toneResumes + 0.05)))
            continue;

        float peak = 0.0f;
        for (int64_t i = at; i < at + window; ++i)
            peak = std::max (peak, std::abs (out[size_t (i)]));

        ++windows;
        silentWindows += peak < 0.1f ? 1 : 0;
    }

    EXPECT_GT (windows, 150);
    EXPECT_EQ (silentWindows, 0) << "of " << windows << " windows of 10 ms";

    // The DAW output goes through the delay line at the set delay less the
    // preview's own (backlog plus codec latency), or at none when the
    // preview alone is later than the set delay: then it leaves at exactly
    // the preview's delay (MP3 and AAC-LC behind an 8192-frame block at
    // 48 kHz: the block alone is 171 ms).
    const auto previewDelay = double (worker.startupTarget.load (std::memory_order_relaxed))
                            + double (CodecPreviewWorker::statusLatency (worker.status.load (std::memory_order_acquire)));
    const double expected = clickFrame + std::max (delayMs * c.rate / 1000.0, previewDelay);
    EXPECT_NEAR (clickPosition (out, clickFrame, c.rate, cutoff, expected) - expected, 0.0, c.rate / 1000.0)
        << "set delay " << delayMs << " ms, the preview's own " << previewDelay * 1000.0 / c.rate << " ms";
}

// PCM 22.05 kHz/16, MP3, AAC-LC and Opus at 128 kbps.
constexpr Case cases[] = {
    { "pcm22050_48k_8192", 43, 48000, 8192 },    { "mp3_48k_8192", 71, 48000, 8192 },
    { "aac_48k_8192", 80, 48000, 8192 },         { "opus_48k_8192", 86, 48000, 8192 },
    { "pcm22050_96k_8192", 43, 96000, 8192 },    { "mp3_96k_8192", 71, 96000, 8192 },
    { "aac_96k_8192", 80, 96000, 8192 },         { "opus_96k_8192", 86, 96000, 8192 },
    { "pcm22050_192k_16384", 43, 192000, 16384 }, { "mp3_192k_16384", 71, 192000, 16384 },
    { "aac_192k_16384", 80, 192000, 16384 },     { "opus_192k_16384", 86, 192000, 16384 },
};

INSTANTIATE_TEST_SUITE_P (RealTime, LargeBlockPreview, ::testing::ValuesIn (cases),
                          [] (const ::testing::TestParamInfo<Case>& row) { return std::string (row.param.name); });

//==============================================================================
// The same rule with the worker played by the test after every block (a
// worker that never falls behind between blocks): which block the backlog
// follows, and when it changes.
TEST (LargeBlockBacklog, FollowsTheLargestBlockSinceTheAnnouncedMaximum)
{
    auto engine = startedEngine (48000);
    const auto& worker = engine->codecWorker;
    int64_t position = 0;

    auto play = [&] (int preset, int frames, int blocks)
    {
        engine->quality.store (qualityWord::make (preset, 0, false, false, 2, 48000));

        for (int k = 0; k < blocks; ++k)
        {
            StereoBlock b (frames);
            fillSignal (b, position);
            b.route (false);
            process (*engine, b, playingHeader (position));
            pumpPreview (*engine);
            position += frames;
        }

        EXPECT_EQ (worker.activePreset(), preset);
    };

    engine->maxBlockFrames.store (512);
    play (71, 512, 40);
    EXPECT_EQ (worker.startupTarget.load(), 2048u) << "small blocks keep the codec's own target";
    EXPECT_EQ (worker.underruns.load(), 0u);

    // Blocks larger than announced: the first ones underrun while the
    // backlog grows to what such a block needs, then they play clean.
    // A worker that never falls behind between blocks needs one block.
    play (71, 8192, 3);
    EXPECT_EQ (worker.startupTarget.load(), 8192u);
    const auto grown = worker.underruns.load();
    EXPECT_GT (grown, 0u);
    play (71, 8192, 8);
    EXPECT_EQ (worker.underruns.load(), grown);

    // A new maximum starts afresh: a switch at small blocks gets the small
    // backlog again.
    engine->maxBlockFrames.store (1024);
    play (86, 512, 40);
    EXPECT_EQ (worker.startupTarget.load(), 2048u);
    EXPECT_EQ (worker.underruns.load(), grown);

    // Announced large: a switch starts with the large backlog and never
    // underruns.
    engine->maxBlockFrames.store (8192);
    play (43, 8192, 8);
    EXPECT_EQ (worker.startupTarget.load(), 8448u);
    EXPECT_EQ (worker.underruns.load(), grown);
}

} // namespace
