// The audio-thread side of the codec preview as far as it runs without the
// worker thread: refusals, tags, inline PCM, and the failed answer for every
// request that needs the worker.
#include "codec/CodecPreviewWorker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

namespace
{

using cw::CodecPreviewWorker;

// Each case gets its own worker, so nothing carries over from the case before. A refusal must show
// in three places at once: tag 0, output identical to the input, and active preset 0.
TEST (CodecPreviewSeam, RefusedRequestsPassDryAndClearTheTag)
{
    struct Case { const char* name; int preset, rate; };
    // 7999 and 192001 lie one step outside the accepted range, so they pin both of its ends.
    const Case cases[] = {
        { "none", 0, 48000 }, { "index 111", 111, 48000 }, { "negative", -3, 48000 },
        { "PCM above the host rate", 13, 48000 }, { "32-bit PCM at the host rate", 21, 48000 },
        { "rate below 8000", 66, 7999 }, { "rate above 192000", 66, 192001 },
    };

    for (const auto& c : cases)
    {
        auto w = std::make_unique<CodecPreviewWorker>();
        const float src[4] = { 0.3f, -0.7f, 1.5f, 0.1f };
        float dst[4] = {};
        // A nonzero tag is planted first, so reading 0 afterwards proves that process() cleared
        // it.
        w->requestTag.store (12345);
        w->process (src, dst, 2, c.preset, c.rate, false);
        EXPECT_EQ (w->requestTag.load(), 0u) << c.name;
        // The bit comparison covers 1.5 as well, which would come back clipped if the block had
        // been converted after all.
        EXPECT_EQ (std::memcmp (src, dst, sizeof src), 0) << c.name;
        EXPECT_EQ (w->activePreset(), 0) << c.name;
    }
}

TEST (CodecPreviewSeam, PcmAtTheHostRateIsReducedInline)
{
    auto w = std::make_unique<CodecPreviewWorker>();

    // 48 kHz 8-bit at 48 kHz: the grid is 1/128, clipped to 127/128.
    float block[8] = { 1.0f, 1.5f, -1.0f, 0.5f, -1.5f, 0.0f, 0.00390625f, -0.00390625f };
    // Source and destination are the same buffer, so the reduction has to work in place. Four
    // frames are eight interleaved floats.
    w->process (block, block, 4, 25, 48000, false);
    // 0.00390625 is 1/256, half a step: times 128 it is 0.5, which rounds to 1 and gives 1/128.
    // Full scale is lopsided: 1.0 would be 128 steps and is clipped to 127, while -1.0 is exactly
    // -128 steps and stays.
    const float expected[8] = { 127.0f / 128, 127.0f / 128, -1.0f, 0.5f, -1.0f, 0.0f, 1.0f / 128, -1.0f / 128 };
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (block[i], expected[i]) << i << ": halves round away from zero";

    EXPECT_EQ (w->activePreset(), 25);
    EXPECT_EQ (CodecPreviewWorker::tagPreset (w->requestTag.load()), 25);
    EXPECT_EQ (CodecPreviewWorker::tagRate (w->requestTag.load()), 48000);

    // 16-bit at 48 kHz (row 23) keeps 1/32768 steps.
    float fine[2] = { 0.25f + 1.0f / 65536, -0.1f };
    // 1/65536 is half a step here: the sample is 8192.5 steps and rounds up to 8193.
    w->process (fine, fine, 1, 23, 48000, false);
    EXPECT_EQ (fine[0], 0.25f + 1.0f / 32768);
    EXPECT_EQ (fine[1], std::round (-0.1f * 32768) / 32768);
    EXPECT_EQ (w->activePreset(), 23);
}

TEST (CodecPreviewSeam, RequestsNeedingTheWorkerAreAnsweredFailed)
{
    for (const int preset : { 66, 28, 80, 107 })
    {
        auto w = std::make_unique<CodecPreviewWorker>();
        const float src[2] = { 0.25f, -0.5f };
        float dst[2] = {};
        w->process (src, dst, 1, preset, 48000, false);

        const auto tag = w->requestTag.load();
        EXPECT_EQ (CodecPreviewWorker::tagPreset (tag), preset);
        // The status must carry the generation of this very tag, or activePreset() would take the
        // request as still unanswered and return 0.
        EXPECT_EQ (CodecPreviewWorker::statusGeneration (w->status.load()), CodecPreviewWorker::tagGeneration (tag));
        EXPECT_EQ (CodecPreviewWorker::statusLatency (w->status.load()), CodecPreviewWorker::failedLatency);
        // The sign tells the outcome: the preset itself when it runs, its negative when it failed,
        // 0 when there is no answer.
        EXPECT_EQ (w->activePreset(), -preset) << preset;
        EXPECT_EQ (std::memcmp (src, dst, sizeof src), 0) << "a failed tag plays dry";
    }
}

TEST (CodecPreviewSeam, TagsAndGenerations)
{
    auto w = std::make_unique<CodecPreviewWorker>();
    float frame[2] = {};

    w->process (frame, frame, 1, 23, 48000, false);
    const auto first = w->requestTag.load();
    w->process (frame, frame, 1, 23, 48000, false);
    EXPECT_EQ (w->requestTag.load(), first) << "same preset and rate keep the tag";
    w->process (frame, frame, 1, 23, 48000, true);
    EXPECT_EQ (CodecPreviewWorker::tagGeneration (w->requestTag.load()), CodecPreviewWorker::tagGeneration (first) + 1) << "restart";

    // A worker status from an older generation answers nothing.
    w->process (frame, frame, 1, 66, 48000, false);
    // The generation sits in the upper 32 bits of the status and the latency, here 100, in the
    // lower 32.
    w->status.store (uint64_t (CodecPreviewWorker::tagGeneration (w->requestTag.load()) - 1) << 32 | 100);
    EXPECT_EQ (w->activePreset(), 0);
    w->giveUpTag.store (w->requestTag.load());
    EXPECT_EQ (w->activePreset(), -66) << "given up";

    // One more request would wrap the counter to 0, so it has to skip on to 1.
    w->generation = 0xFFFFFFFFu;
    w->process (frame, frame, 1, 23, 48000, true);
    EXPECT_EQ (CodecPreviewWorker::tagGeneration (w->requestTag.load()), 1u) << "generation 0 is never handed out";

    struct Target { int rate; uint32_t pcm, codec; };
    // The figures equal 32 ms for PCM and 40 ms for codecs, rounded up to a multiple of 256: at
    // 44100 Hz, 1411.2 becomes 1536 and 1764 becomes 1792.
    const Target targets[] = { { 44100, 1536, 1792 }, { 48000, 1536, 2048 }, { 88200, 3072, 3584 },
                               { 96000, 3072, 3840 }, { 176400, 5888, 7168 }, { 192000, 6144, 7680 } };
    for (const auto& t : targets)
    {
        EXPECT_EQ (CodecPreviewWorker::startupTargetFor (23, t.rate), t.pcm) << t.rate;
        EXPECT_EQ (CodecPreviewWorker::startupTargetFor (66, t.rate), t.codec) << t.rate;
    }
}

} // namespace
