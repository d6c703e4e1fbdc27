// CodecInstance: which presets and rates it builds, the latency probe and
// its limits, the output FIFO and the codec stage's conditioning.
#include "codec/CodecInstance.h"
#include "platform/MfLinuxRuntime.h"
#include "plugin/CodecPresets.h"

#include "ChainRecorder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{

using cw::CodecChainNext;
using cw::CodecInstance;
using cw::codecPresets;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

TEST (CodecInstance, BuildsTheRunnablePresetsAtTheirCodecRates)
{
    struct Row { const char* name; int preset; uint32_t dawRate; uint32_t codecRate; };
    const Row rows[] = {
        { "IMA4 at 48k", 107, 48000, 48000 },     { "IMA4 at 96k", 107, 96000, 48000 },
        { "IMA4 at 192k", 107, 192000, 48000 },   { "IMA4 at 44.1k", 107, 44100, 44100 },
        { "IMA4 at 88.2k", 107, 88200, 44100 },   { "IMA4 at 176.4k", 107, 176400, 44100 },
        { "mu-law at 44.1k", 108, 44100, 8000 },  { "A-law at 192k", 109, 192000, 8000 },
        { "PCM 22.05/16 at 48k", 43, 48000, 22050 }, { "PCM 8k/8 at an 8k host", 65, 8000, 8000 },
        { "PCM 44.1/32 at 96k", 26, 96000, 44100 },
        { "MP3 320 at 48k", 66, 48000, 48000 },   { "MP3 64 at 96k", 75, 96000, 48000 },
        { "MP3 128 at 44.1k", 71, 44100, 44100 }, { "MP3 192 at 176.4k", 69, 176400, 44100 },
        { "Opus 256 at 48k", 83, 48000, 48000 },  { "Opus 32 at 44.1k", 90, 44100, 48000 },
        { "AAC-LC 128 at 48k", 80, 48000, 48000 }, { "AAC-LC 192 at 96k", 78, 96000, 48000 },
        { "AAC-LC 96 at 44.1k", 81, 44100, 44100 }, { "AAC-LC 160 at 176.4k", 79, 176400, 44100 },
    };

    for (const auto& r : rows)
    {
        auto instance = CodecInstance::create (r.preset, r.dawRate);
        ASSERT_NE (instance, nullptr) << r.name;
        EXPECT_EQ (instance->getCodecRate(), r.codecRate) << r.name;
        EXPECT_EQ (instance->getFifoFill(), instance->getFifoPrefill()) << r.name;
        EXPECT_EQ (instance->getProbeResult().framesFed, (r.dawRate / 2 + 255) / 256 * 256) << r.name;
        EXPECT_GE (instance->getLatency(), instance->getFifoPrefill() - 1.0) << r.name;
        EXPECT_LE (instance->getLatency(), 0.4 * r.dawRate) << r.name;
    }
}

TEST (CodecInstance, RefusesWhatThePreviewDoesNotRun)
{
    struct Row { const char* name; int preset; uint32_t dawRate; };
    const Row rows[] = {
        { "index 0", 0, 48000 },          { "index 111", 111, 48000 },     { "negative", -1, 48000 },
        { "PCM above the host", 3, 48000 }, { "rate 7999", 107, 7999 },     { "rate 192001", 107, 192001 },
        { "rate 0", 108, 0 },             { "HE-AAC", 91, 48000 },         { "AAC-ELD", 106, 48000 },
        { "iLBC", 110, 48000 },
        // AAC-LC rates the preview does not run: the iOS output's alone.
        { "AAC-LC 320", 76, 48000 },      { "AAC-LC 256", 77, 44100 },     { "AAC-LC 64", 82, 48000 },
    };

    for (const auto& r : rows)
        EXPECT_EQ (CodecInstance::create (r.preset, r.dawRate), nullptr) << r.name;
}

TEST (CodecInstance, ProbeFiguresAt48k)
{
    // IMA4 at a 48 kHz host: no resampler, 64-frame packets, every block
    // comes back whole, so the only delay is the FIFO's pre-fill.
    auto instance = CodecInstance::create (107, 48000);
    ASSERT_NE (instance, nullptr);
    const auto& probe = instance->getProbeResult();
    EXPECT_EQ (probe.framesFed, 24064u) << "94 blocks";
    EXPECT_EQ (probe.framesReturned, 24064u);
    EXPECT_EQ (probe.largestGap, 0u);
    EXPECT_EQ (instance->getFifoPrefill(), 992u);
    EXPECT_EQ (instance->getFifoCapacity(), 16000u + 992u + 256u);
    EXPECT_NEAR (instance->getLatency(), 992.0, 1.0);

    // The burst's energy, on both channels: 960 frames of a tone (mean
    // square 1/2) under 0.19 x (1 + cos) (mean square 0.0361 x 1.5).
    EXPECT_NEAR (probe.energy, 2 * 960 * 0.5 * 0.0361 * 1.5, 0.5);
}

TEST (CodecInstance, ProbeAcceptanceBoundaries)
{
    struct Row { const char* name; double energy; uint32_t gap; double latency; bool accepted; };
    const Row rows[] = {
        { "typical", 20.0, 0, 992.0, true },
        { "energy exactly 0.01", 0.01, 0, 992.0, true },
        { "energy below 0.01", 0.0099999, 0, 992.0, false },
        { "gap 12000", 20.0, 12000, 992.0, true },
        { "gap 12001", 20.0, 12001, 992.0, false },
        { "latency 0", 20.0, 0, 0.0, true },
        { "latency negative", 20.0, 0, -0.001, false },
        { "latency exactly 19200", 20.0, 0, 19200.0, true },
        { "latency above 19200", 20.0, 0, 19200.000001, false },
        { "latency NaN", 20.0, 0, std::numeric_limits<double>::quiet_NaN(), false },
        { "latency infinite", 20.0, 0, std::numeric_limits<double>::infinity(), false },
    };

    for (const auto& r : rows)
    {
        CodecInstance::ProbeResult result;
        result.energy = r.energy;
        result.largestGap = r.gap;
        result.latency = r.latency;
        EXPECT_EQ (CodecInstance::probeAccepts (result, 48000), r.accepted) << r.name;
    }
}

//==============================================================================
// Stand-ins for the codec stage, to put the probe and the FIFO on their
// limits with a real instance around them (IMA4 at 48 kHz: no resampler).

// Hands the stream on in order, but holds back its newest `lag` frames.
struct LaggingStage
{
    uint32_t lag = 0;
    std::vector<float> held;

    static bool call (void* self, CodecChainNext next, const float* frames, int count)
    {
        auto& s = *static_cast<LaggingStage*> (self);
        s.held.insert (s.held.end(), frames, frames + 2 * count);
        const auto heldFrames = uint32_t (s.held.size() / 2);

        if (heldFrames <= s.lag)
            return true;

        const auto n = heldFrames - s.lag;
        std::vector<float> out (s.held.begin(), s.held.begin() + 2 * n);
        s.held.erase (s.held.begin(), s.held.begin() + 2 * n);
        return next (out.data(), int (n));
    }
};

// Puts `extra` frames of silence in front of the first call's frames.
struct PrependingStage
{
    uint32_t extra = 0;
    bool first = true;

    static bool call (void* self, CodecChainNext next, const float* frames, int count)
    {
        auto& s = *static_cast<PrependingStage*> (self);
        std::vector<float> out (s.first ? 2 * size_t (s.extra) : 0, 0.0f);
        s.first = false;
        out.insert (out.end(), frames, frames + 2 * count);
        return next (out.data(), int (out.size() / 2));
    }
};

// Hands on a fixed number of constant frames per call, whatever it is given.
struct FixedStage
{
    int framesPerCall = 0;
    float value = 0.0f;
    int calls = 0;

    static bool call (void* self, CodecChainNext next, const float*, int)
    {
        auto& s = *static_cast<FixedStage*> (self);
        ++s.calls;
        std::vector<float> out (2 * size_t (s.framesPerCall), s.value);
        return next (out.data(), s.framesPerCall);
    }
};

TEST (CodecInstance, ProbeLimitsOnARealChain)
{
    struct Row { const char* name; uint32_t lag, extra; bool accepted; };
    const Row rows[] = {
        { "lag 12000", 12000, 0, true },
        { "lag 12001", 12001, 0, false },
        { "returned = fed + 12256", 0, 12000, true },
        { "returned = fed + 12257", 0, 12001, false },
    };

    for (const auto& r : rows)
    {
        auto instance = CodecInstance::createUnprobed (107, 48000);
        ASSERT_NE (instance, nullptr);
        LaggingStage lagging { r.lag, {} };
        PrependingStage prepending { r.extra, true };

        if (r.lag != 0)
            instance->overrideCodecStage (&LaggingStage::call, &lagging);
        else
            instance->overrideCodecStage (&PrependingStage::call, &prepending);

        EXPECT_EQ (instance->measureLatency(), r.accepted) << r.name;

        if (r.lag != 0)
        {
            EXPECT_EQ (instance->getProbeResult().largestGap, r.lag) << r.name;
        }

        // A lag raises the FIFO's pre-fill and leaves the burst in place;
        // silence in front moves the burst and leaves no gap. Either way
        // 12000 frames join the 992 of the plain chain.
        if (r.accepted)
        {
            EXPECT_NEAR (instance->getLatency(), 12992.0, 1.0) << r.name;
        }
    }
}

TEST (CodecInstance, ProbeFailsWithoutTheBurst)
{
    auto instance = CodecInstance::createUnprobed (107, 48000);
    FixedStage silence { 256, 0.0f };
    instance->overrideCodecStage (&FixedStage::call, &silence);
    EXPECT_FALSE (instance->measureLatency());
    EXPECT_EQ (instance->getProbeResult().energy, 0.0);
}

TEST (CodecInstance, RunsThroughTheFifo)
{
    auto instance = CodecInstance::create (107, 48000);
    ASSERT_NE (instance, nullptr);
    const auto prefill = int (instance->getFifoPrefill());

    // A chain that has produced nothing yet: the runs take the pre-filled
    // silence, and the FIFO runs dry once it is used up.
    FixedStage nothing { 0, 0.0f };
    instance->overrideCodecStage (&FixedStage::call, &nothing);
    std::vector<float> in (512, 0.25f), out (512, 9.0f);

    for (int taken = 0; taken + 256 <= prefill; taken += 256)
    {
        ASSERT_TRUE (instance->process (in.data(), 256, out.data()));
        for (float s : out)
            ASSERT_EQ (s, 0.0f);
    }

    EXPECT_EQ (instance->getFifoFill(), uint32_t (prefill % 256));
    EXPECT_FALSE (instance->process (in.data(), 256, out.data())) << "ran dry";

    // A reset refills the pre-fill; 257 frames touch neither FIFO nor chain.
    instance->resetPending = true;
    const int callsBefore = nothing.calls;
    EXPECT_FALSE (instance->process (in.data(), 257, out.data()));
    EXPECT_EQ (nothing.calls, callsBefore);
    EXPECT_TRUE (instance->resetPending);
    ASSERT_TRUE (instance->process (in.data(), 100, out.data()));
    EXPECT_FALSE (instance->resetPending);
    EXPECT_EQ (instance->getFifoFill(), uint32_t (prefill - 100));

    // Each run takes out what it brings in, so the fill stays put (IMA4
    // hands on whole packets of 64 frames).
    instance->overrideCodecStage (nullptr, nullptr);
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE (instance->process (in.data(), 64, out.data()));
    EXPECT_EQ (instance->getFifoFill(), uint32_t (prefill - 100));
}

TEST (CodecInstance, LiveSinkRefusesOverflowAndNonFiniteFrames)
{
    struct Row { const char* name; int framesPerCall; float value; };
    const Row rows[] = {
        { "a decoder's NaN", 256, nan },
        { "a decoder's infinity", 256, -inf },
    };

    for (const auto& r : rows)
    {
        auto instance = CodecInstance::create (107, 48000);
        ASSERT_NE (instance, nullptr);
        FixedStage stage { r.framesPerCall, r.value };
        instance->overrideCodecStage (&FixedStage::call, &stage);
        std::vector<float> in (512, 0.1f), out (512);
        EXPECT_FALSE (instance->process (in.data(), 256, out.data())) << r.name;
    }

    // The boundary: the free room after the pre-fill fits, one more does not.
    for (const int extra : { 0, 1 })
    {
        auto instance = CodecInstance::create (107, 48000);
        const int room = int (instance->getFifoCapacity() - instance->getFifoFill());
        FixedStage stage { room + extra, 0.0f };
        instance->overrideCodecStage (&FixedStage::call, &stage);
        std::vector<float> in (512, 0.1f), out (512);
        EXPECT_EQ (instance->process (in.data(), 256, out.data()), extra == 0) << extra;
    }
}

TEST (CodecInstance, TheChainIsTheSameForAnyRunSizes)
{
    // Streaming stages: the same input in runs of 256 or of 37 gives the
    // same output, frame for frame, through a real resampler pair.
    auto a = CodecInstance::create (108, 44100);
    auto b = CodecInstance::create (108, 44100);
    ASSERT_NE (a, nullptr);
    ASSERT_NE (b, nullptr);

    const int total = 256 * 37;
    std::vector<float> in (2 * total), outA (2 * total), outB (2 * total);

    for (int i = 0; i < total; ++i)
        in[size_t (2 * i)] = in[size_t (2 * i + 1)] = float (0.5 * std::sin (i * 0.031));

    for (int i = 0; i < total; i += 256)
        ASSERT_TRUE (a->process (in.data() + 2 * i, 256, outA.data() + 2 * i));

    for (int i = 0; i < total; i += 37)
        ASSERT_TRUE (b->process (in.data() + 2 * i, 37, outB.data() + 2 * i));

    EXPECT_EQ (outA, outB);
}

//==============================================================================
TEST (CodecStage, ConditionsEachRow)
{
    struct Row { const char* name; int preset; float in, out; };
    const Row rows[] = {
        { "8-bit 1.0", 25, 1.0f, 127.0f / 128 },     { "8-bit -1.0", 25, -1.0f, -1.0f },
        { "8-bit 0.5", 25, 0.5f, 0.5f },             { "8-bit 1.5", 25, 1.5f, 127.0f / 128 },
        { "8-bit half step", 25, 0.5f / 128, 1.0f / 128 },
        { "8-bit minus half step", 25, -0.5f / 128, -1.0f / 128 },
        { "16-bit", 28, 0.25f + 1.0f / 65536, 0.25f + 1.0f / 32768 },
        { "12-bit", 29, -2.0f, -1.0f },
        { "32-bit passes 1.5", 26, 1.5f, 1.5f },     { "32-bit passes -7", 26, -7.0f, -7.0f },
    };

    for (const auto& r : rows)
    {
        auto instance = CodecInstance::createUnprobed (107, 48000);
        ChainRecorder next;
        const float run[2] = { r.in, r.in };
        ASSERT_TRUE (CodecInstance::encodeDecode (codecPresets[r.preset], *instance, next, run, 1)) << r.name;
        ASSERT_EQ (next.frames(), 1) << r.name;
        EXPECT_EQ (next.samples[0], r.out) << r.name;
    }

    // Codec rows clamp: 1.5 codes as 1.0 does.
    for (const int preset : { 107, 108, 109 })
    {
        auto clamped = CodecInstance::createUnprobed (preset, 48000);
        auto reference = CodecInstance::createUnprobed (preset, 48000);
        std::vector<float> loud (512, 1.5f), full (512, 1.0f);
        ChainRecorder a, b;
        ASSERT_TRUE (CodecInstance::encodeDecode (codecPresets[preset], *clamped, a, loud.data(), 256));
        ASSERT_TRUE (CodecInstance::encodeDecode (codecPresets[preset], *reference, b, full.data(), 256));
        EXPECT_EQ (a.samples, b.samples) << preset;
        EXPECT_EQ (a.frames(), 256) << preset;
    }
}

TEST (CodecStage, RefusesBadRuns)
{
    auto instance = CodecInstance::createUnprobed (107, 48000);
    std::vector<float> run (2 * 257, 0.1f);

    struct Row { const char* name; int preset; int count; int poisoned; float poison; };
    const Row rows[] = {
        { "257 frames, PCM", 43, 257, -1, 0.0f },
        { "257 frames, IMA4", 107, 257, -1, 0.0f },
        { "infinity, PCM", 43, 256, 300, inf },
        { "NaN, G.711", 108, 256, 511, nan },
        { "NaN first, IMA4", 107, 64, 0, nan },
    };

    for (const auto& r : rows)
    {
        auto input = run;
        if (r.poisoned >= 0)
            input[size_t (r.poisoned)] = r.poison;

        ChainRecorder next;
        EXPECT_FALSE (CodecInstance::encodeDecode (codecPresets[r.preset], *instance, next, input.data(), r.count)) << r.name;
        EXPECT_TRUE (next.calls.empty()) << r.name << ": nothing passed on";
    }

    // An empty PCM run still reaches the next stage, as 0 frames.
    ChainRecorder next;
    EXPECT_TRUE (CodecInstance::encodeDecode (codecPresets[43], *instance, next, run.data(), 0));
    EXPECT_EQ (next.calls, std::vector<int> { 0 });

    // The next stage's failure is the stage's.
    next.failOnCall = 2;
    EXPECT_FALSE (CodecInstance::encodeDecode (codecPresets[43], *instance, next, run.data(), 10));
}

//==============================================================================
TEST (CodecInstance, AacLcResetsRecreateTheTransforms)
{
    struct Row { int preset; uint32_t dawRate; uint32_t codecRate; };
    const Row rows[] = { { 78, 48000, 48000 }, { 79, 96000, 48000 }, { 80, 44100, 44100 }, { 81, 176400, 44100 } };
    const int liveBefore = cw::MfLinuxRuntime::liveObjects();

    for (const auto& r : rows)
    {
        auto instance = CodecInstance::create (r.preset, r.dawRate);
        ASSERT_NE (instance, nullptr) << r.preset;
        EXPECT_EQ (instance->getCodecRate(), r.codecRate) << r.preset;

        // Resets re-create the pair; the instance still runs after many.
        std::vector<float> in (512, 0.1f), out (512);
        for (int i = 0; i < 20; ++i)
        {
            instance->resetPending = true;
            ASSERT_TRUE (instance->process (in.data(), 256, out.data())) << r.preset << " reset " << i;
        }
    }

    EXPECT_EQ (cw::MfLinuxRuntime::liveObjects(), liveBefore);
    EXPECT_EQ (cw::MfLinuxRuntime::comCountOnThisThread(), 0);
}

} // namespace
