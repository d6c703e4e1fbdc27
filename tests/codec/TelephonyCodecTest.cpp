/*
 * Feeds interleaved stereo floats to TelephonyCodec::process and compares what reaches the next
 * stage, a ChainRecorder that keeps call sizes and samples. The state that outlives a call sits in
 * the Ima4Codec passed in, so a clean start takes a new one and a test of continuity passes the
 * same one again. G.711 goes out in chunks of up to 256 frames, while IMA4 goes out in whole
 * packets of 64 and the remainder waits in framesInPacket.
 */
#include "codec/TelephonyCodec.h"

#include "ChainRecorder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{

using cw::Ima4Codec;
using cw::TelephonyCodec;

constexpr double pi = 3.14159265358979323846;
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

std::vector<float> constantRun (int frames, float left, float right)
{
    std::vector<float> v (size_t (2 * frames));

    for (int n = 0; n < frames; ++n)
    {
        v[size_t (2 * n)] = left;
        v[size_t (2 * n + 1)] = right;
    }

    return v;
}

TEST (TelephonyCodec, G711IsAMonoMixOfTheDecodedCode)
{
    struct Row { int32_t kind; float left, right, decoded; };
    // Expected values are whole steps of 1/32768, which a float holds exactly, so they can be
    // compared with ==. Mu-law 1000: the bias 132 makes it 1132, in segment 3 with steps of 64,
    // and decoding gives (8 + 132) * 8 - 132 = 988. A-law has no code for zero, so silence comes
    // back as 8.
    const Row rows[] = {
        { TelephonyCodec::muLawKind, 0.5f, -0.5f, 0.0f },
        { TelephonyCodec::aLawKind,  0.5f, -0.5f, 8.0f / 32768.0f },
        { TelephonyCodec::muLawKind, 1000.0f / 32768.0f, 1000.0f / 32768.0f, 988.0f / 32768.0f },
        { TelephonyCodec::aLawKind,  1000.0f / 32768.0f, 1000.0f / 32768.0f, 1008.0f / 32768.0f },
        { TelephonyCodec::muLawKind, 1.0f, 0.0f, 16764.0f / 32768.0f },    // mix 0.5 = 16384, segment 7
        { TelephonyCodec::aLawKind,  -1.0f, -1.0f, -32256.0f / 32768.0f },
    };

    for (const auto& r : rows)
    {
        Ima4Codec ima4 {};
        ChainRecorder out;
        const auto run = constantRun (10, r.left, r.right);
        ASSERT_TRUE (TelephonyCodec::process (ima4, r.kind, run.data(), 10, out));
        ASSERT_EQ (out.frames(), 10);

        // samples holds both channels, so this also shows that left and right carry the same mix.
        for (float s : out.samples)
            ASSERT_EQ (s, r.decoded) << "kind " << r.kind << " " << r.left << " " << r.right;
    }
}

TEST (TelephonyCodec, HandsOnChunksAndPackets)
{
    // runs are the frame counts of successive process calls on one codec, calls those the next
    // stage must see. With 100, 28, 10 the first run fills a packet and leaves 36, 28 more
    // complete the second, and 10 stay.
    struct Row { int32_t kind; std::vector<int> runs; std::vector<int> calls; uint32_t framesLeft; };
    const Row rows[] = {
        { TelephonyCodec::muLawKind, { 600 },         { 256, 256, 88 },   0 },
        { TelephonyCodec::aLawKind,  { 1, 255 },      { 1, 255 },         0 },
        { TelephonyCodec::ima4Kind,  { 63 },          {},                 63 },
        { TelephonyCodec::ima4Kind,  { 63, 1 },       { 64 },             0 },
        { TelephonyCodec::ima4Kind,  { 256 },         { 64, 64, 64, 64 }, 0 },
        { TelephonyCodec::ima4Kind,  { 300 },         { 64, 64, 64, 64 }, 44 },
        { TelephonyCodec::ima4Kind,  { 100, 28, 10 }, { 64, 64 },         10 },
    };

    for (const auto& r : rows)
    {
        Ima4Codec ima4 {};
        ChainRecorder out;

        for (int frames : r.runs)
        {
            const auto run = constantRun (frames, 0.25f, -0.25f);
            ASSERT_TRUE (TelephonyCodec::process (ima4, r.kind, run.data(), frames, out));
        }

        EXPECT_EQ (out.calls, r.calls) << "kind " << r.kind << ", first run " << r.runs[0];
        EXPECT_EQ (ima4.framesInPacket, r.framesLeft) << "kind " << r.kind << ", first run " << r.runs[0];
    }
}

TEST (TelephonyCodec, RefusesBadRunsAndStopsAtTheFirstFailure)
{
    const auto good = constantRun (300, 0.1f, 0.2f);
    // Index 1 is the right sample of frame 0 and index 599 that of frame 299, so the bad value
    // sits in the first chunk of 256 or in the second.
    auto nanFirst = good;
    nanFirst[1] = nan;
    auto infLast = good;
    infLast[599] = -inf;

    struct Row
    {
        const char* name;
        int32_t kind;
        const float* frames;
        int count;
        int failOnCall;
        bool result;
        std::vector<int> calls;
    };
    // calls includes the failing one: failOnCall 2 gives two packets, though 300 frames hold four.
    // A null pointer is refused with 10 frames but accepted with 0.
    const Row rows[] = {
        { "kind 0",              0,  good.data(), 10, 0, false, {} },
        { "linear PCM",          1,  good.data(), 10, 0, false, {} },
        { "AAC-ELD",             8,  good.data(), 10, 0, false, {} },
        { "iLBC",                12, good.data(), 10, 0, false, {} },
        { "null frames",         TelephonyCodec::muLawKind, nullptr, 10, 0, false, {} },
        { "negative count",      TelephonyCodec::ima4Kind, good.data(), -1, 0, false, {} },
        { "empty run",           TelephonyCodec::muLawKind, nullptr, 0, 0, true, {} },
        { "empty IMA4 run",      TelephonyCodec::ima4Kind, good.data(), 0, 0, true, {} },
        { "NaN, G.711",          TelephonyCodec::aLawKind, nanFirst.data(), 300, 0, false, {} },
        { "NaN, IMA4",           TelephonyCodec::ima4Kind, nanFirst.data(), 300, 0, false, {} },
        { "infinity, 2nd chunk", TelephonyCodec::muLawKind, infLast.data(), 300, 0, false, { 256 } },
        { "infinity, IMA4",      TelephonyCodec::ima4Kind, infLast.data(), 300, 0, false, { 64, 64, 64, 64 } },
        { "next fails, G.711",   TelephonyCodec::muLawKind, good.data(), 300, 1, false, { 256 } },
        { "next fails, IMA4",    TelephonyCodec::ima4Kind, good.data(), 300, 2, false, { 64, 64 } },
    };

    for (const auto& r : rows)
    {
        Ima4Codec ima4 {};
        ChainRecorder out;
        out.failOnCall = r.failOnCall;
        EXPECT_EQ (TelephonyCodec::process (ima4, r.kind, r.frames, r.count, out), r.result) << r.name;
        EXPECT_EQ (out.calls, r.calls) << r.name;
    }

    // A refused chunk is not encoded: the packet stays as the last good
    // chunk left it.
    Ima4Codec ima4 {};
    ChainRecorder out;
    EXPECT_FALSE (TelephonyCodec::process (ima4, TelephonyCodec::ima4Kind, infLast.data(), 300, out));
    // The first 256 frames are exactly four packets, which leaves 0; encoding even one of the
    // other 44 before seeing the infinity would leave more.
    EXPECT_EQ (ima4.framesInPacket, 0u);
}

TEST (TelephonyCodec, Ima4KeepsASineAboveThirtyDecibelsSnr)
{
    for (double rate : { 48000.0, 44100.0 })
    {
        const int frames = int (rate);
        std::vector<float> input (size_t (2 * frames));

        for (int n = 0; n < frames; ++n)
        {
            input[size_t (2 * n)] = float (0.5 * std::sin (2.0 * pi * 1000.0 * n / rate));
            // A cosine on the right makes the channels differ, so swapping them would miss the
            // limit.
            input[size_t (2 * n + 1)] = float (0.5 * std::cos (2.0 * pi * 1000.0 * n / rate));
        }

        Ima4Codec ima4 {};
        ChainRecorder out;

        for (int start = 0; start < frames; start += 256)
            ASSERT_TRUE (TelephonyCodec::process (ima4, TelephonyCodec::ima4Kind, input.data() + 2 * start,
                                                  std::min (256, frames - start), out));

        // 44100 frames give 689 packets, or 44096 frames; the last 4 stay in the codec.
        ASSERT_EQ (out.frames(), frames / 64 * 64);

        // Output frame i is the decoded input frame i; the first packet is
        // left out while the step size adapts from its minimum.
        for (int ch = 0; ch < 2; ++ch)
        {
            double signal = 0.0, noise = 0.0;

            for (int n = 64; n < out.frames(); ++n)
            {
                const double x = input[size_t (2 * n + ch)];
                const double e = out.samples[size_t (2 * n + ch)] - x;
                signal += x * x;
                noise += e * e;
            }

            // 30 dB means noise power below a thousandth of the signal's. Output late by a single
            // frame would miss it: at 48000 Hz the error would be about 0.13 of the amplitude,
            // near 18 dB.
            EXPECT_GT (10.0 * std::log10 (signal / noise), 30.0) << rate << " Hz, channel " << ch;
        }
    }
}

TEST (TelephonyCodec, ResetDropsTheUnfinishedPacket)
{
    std::vector<float> input (2 * 200);

    for (size_t i = 0; i < input.size(); ++i)
        input[i] = float (std::sin (0.01 * double (i * i)));

    Ima4Codec fresh {};
    ChainRecorder expected;
    ASSERT_TRUE (TelephonyCodec::process (fresh, TelephonyCodec::ima4Kind, input.data(), 128, expected));

    Ima4Codec used {};
    ChainRecorder ignored;
    // 72 frames emit one packet, leave 8 waiting and move the codec on from its initial state.
    ASSERT_TRUE (TelephonyCodec::process (used, TelephonyCodec::ima4Kind, input.data() + 2 * 128, 72, ignored));
    used.reset();
    ChainRecorder got;
    ASSERT_TRUE (TelephonyCodec::process (used, TelephonyCodec::ima4Kind, input.data(), 128, got));

    // Without the reset, 8 + 128 frames would still give two calls of 64, so the sizes can't
    // reveal stale frames; the sample comparison does.
    EXPECT_EQ (got.calls, (std::vector<int> { 64, 64 }));
    EXPECT_EQ (got.samples, expected.samples);
}

} // namespace
