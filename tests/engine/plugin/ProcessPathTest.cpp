// The per-block process path through Params, as the VST3 wrapper drives it:
// a JUCE buffer, a test play head, host bypass, the dry path, unusable rates.
#include "plugin/Params.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace
{

using Position = juce::AudioPlayHead::PositionInfo;

// Hands back whatever the test stored. An empty optional, the initial state, stands for a host
// that reports no position.
struct TestPlayHead : juce::AudioPlayHead
{
    juce::Optional<Position> position;
    juce::Optional<Position> getPosition() const override { return position; }
};

// The values are multiples of 1/4096, so they can be compared exactly. Left and right repeat after
// 4093 and 4091 frames and differ in sign, which exposes swapped channels.
float leftAt (int64_t i)  { return float ((i % 4093) + 1) / 4096.0f; }
float rightAt (int64_t i) { return -float ((i % 4091) + 1) / 4096.0f; }

// The JUCE initialiser is declared first so that it exists before params is built and outlives it.
// The engine member is a reference into params, so tests can read and set engine state directly
// beside the plugin calls. Each test starts prepared at 48000 with a maximum block of 512.
struct ProcessPathTest : ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<Params> params = std::make_unique<Params>();
    TestPlayHead playHead;
    int64_t frame = 0;   // signal frame and host position of the next block
    cw::Engine& engine = params->engine;

    ProcessPathTest()
    {
        params->setPlayHead (&playHead);
        params->prepareToPlay (48000.0, 512);
    }

    void playingAt (int64_t samples)
    {
        Position p;
        p.setTimeInSamples (samples);
        p.setIsPlaying (true);
        playHead.position = p;
    }

    // One block of the test signal; the host position follows the signal.
    juce::AudioBuffer<float> block (int frames, bool bypassed = false, int channels = 2)
    {
        // The play head is not touched here: a test that wants the host position to match calls
        // playingAt first. Channel 1 gets the right signal and the others get the left one.
        juce::AudioBuffer<float> buffer (channels, frames);
        for (int i = 0; i < frames; ++i)
            for (int ch = 0; ch < channels; ++ch)
                buffer.setSample (ch, i, ch == 1 ? rightAt (frame + i) : leftAt (frame + i));

        juce::MidiBuffer midi;
        if (bypassed)
            params->processBlockBypassed (buffer, midi);
        else
            params->processBlock (buffer, midi);

        frame += frames;
        return buffer;
    }

    // Exact comparison, so a delay of one frame or a tiny gain error fails. Because block()
    // advances frame, callers save it beforehand and pass it as first.
    bool isDry (const juce::AudioBuffer<float>& b, int64_t first) const
    {
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (b.getSample (0, i) != leftAt (first + i) || b.getSample (1, i) != rightAt (first + i))
                return false;
        return true;
    }

    bool isSilent (const juce::AudioBuffer<float>& b, int from = 0) const
    {
        // The sign test also rejects -0.0, which compares equal to 0.0f but shows that a sample
        // was multiplied by zero and not replaced.
        for (int i = from; i < b.getNumSamples(); ++i)
            for (int ch = 0; ch < b.getNumChannels(); ++ch)
                if (std::signbit (b.getSample (ch, i)) || b.getSample (ch, i) != 0.0f)
                    return false;
        return true;
    }
};

// The link is up and the route is on, so a stereo block would be muted and sent. One or three
// channels must do neither, and no packet may be written.
TEST_F (ProcessPathTest, BuffersThatAreNotStereoPassUntouched)
{
    engine.linkUp.store (true);
    engine.routeIos.set();

    for (int channels : { 1, 3 })
    {
        const auto first = frame;
        const auto b = block (300, false, channels);
        for (int i = 0; i < 300; ++i)
            ASSERT_EQ (b.getSample (0, i), leftAt (first + i)) << channels;
    }
    EXPECT_EQ (engine.writeCount.load(), 0u);
}

// A fractional rate is stored as 0, not rounded to 44100. Without a route the block stays as it
// is, with one it turns to zeros without a ramp, and host bypass wins over the route. Neither the
// write count nor the packet counter moves, although the link is up.
TEST_F (ProcessPathTest, UnusableRateLeavesTheBlockOrSilencesTheRoute)
{
    params->prepareToPlay (44100.5, 512);
    ASSERT_EQ (engine.sampleRate.load(), 0);
    engine.linkUp.store (true);

    auto first = frame;
    EXPECT_TRUE (isDry (block (200), first));

    engine.routeIos.set();
    EXPECT_TRUE (isSilent (block (200))) << "routed: exact zeros at once";

    first = frame;
    EXPECT_TRUE (isDry (block (200, true), first)) << "bypassed";
    EXPECT_EQ (engine.writeCount.load(), 0u);
    EXPECT_EQ (engine.packetCounter, 0u);
}

// The 100 ms delay is 4800 frames, far longer than a 512-frame block. A delayed block right after
// preparing is therefore silent, which tells it apart from a dry one at a glance.
TEST_F (ProcessPathTest, ReleasedOrOfflineOrProtectedPassesDry)
{
    engine.alignEnabled.store (true);
    *params->align = true;
    *params->delay = 100;
    engine.linkUp.store (true);

    auto first = frame;
    EXPECT_FALSE (isDry (block (512), first)) << "delayed while prepared";

    params->releaseResources();
    first = frame;
    EXPECT_TRUE (isDry (block (512), first)) << "released";
    EXPECT_TRUE (params->trackerResetRequest.load());

    params->prepareToPlay (48000.0, 512);
    first = frame;
    EXPECT_TRUE (isSilent (block (512))) << "prepared again: the delay line restarts";

    params->setNonRealtime (true);
    first = frame;
    EXPECT_TRUE (isDry (block (512), first)) << "offline";
    params->setNonRealtime (false);
    // This live block ends the offline stretch and takes its discontinuity, so the counts saved
    // next start from a settled state.
    block (512);

    const auto before = engine.discontinuity.load();
    const auto written = engine.writeCount.load();
    engine.setBounceProtection (true);
    for (int n = 0; n < 3; ++n)
    {
        first = frame;
        EXPECT_TRUE (isDry (block (512), first)) << "protected";
    }
    EXPECT_EQ (engine.discontinuity.load(), before + 2) << "the switch and the dry blocks together";
    EXPECT_EQ (engine.writeCount.load(), written) << "no packets while dry";
}

// Each 700-frame block makes packets of 256, 256 and 188 frames, so four blocks fill slots 0 to
// 11. Bypass must override both the 250 ms delay and the route, and the packets must not claim to
// be routed.
TEST_F (ProcessPathTest, HostBypassIsDryAndStillFeedsTheLink)
{
    *params->align = true;
    *params->delay = 250;
    engine.linkUp.store (true);
    engine.routeIos.set();
    playingAt (0);

    for (int n = 0; n < 4; ++n)
    {
        playingAt (frame);
        const auto first = frame;
        ASSERT_TRUE (isDry (block (700, true), first)) << n;
    }

    EXPECT_EQ (engine.writeCount.load(), 12u);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ (engine.ring[i].header.flags & cw::packetFlag::routedToIos, 0u) << i;
}

// An empty block still copies the parameters to the engine and uses up the tracker's reset. The
// engine's own reset request must stay pending, or the next real block would miss it.
TEST_F (ProcessPathTest, ZeroFramesOnlyMirrorAndTrack)
{
    engine.linkUp.store (true);
    block (64);
    const auto discontinuity = engine.discontinuity.load();
    const auto written = engine.writeCount.load();
    engine.resetRequest.store (true);
    params->trackerResetRequest.store (true);
    *params->align = true;
    *params->delay = 17;

    block (0);

    EXPECT_TRUE (engine.alignEnabled.load());
    EXPECT_EQ (engine.delayMs.load(), 17);
    EXPECT_FALSE (params->trackerResetRequest.load()) << "the tracker was cleared and used";
    EXPECT_TRUE (engine.resetRequest.load());
    EXPECT_EQ (engine.discontinuity.load(), discontinuity);
    EXPECT_EQ (engine.writeCount.load(), written);
}

TEST_F (ProcessPathTest, PlayHeadFillsThePacketHeaders)
{
    engine.linkUp.store (true);

    Position p;
    p.setTimeInSamples (96000);
    p.setIsPlaying (true);
    p.setPpqPosition (4.5);
    p.setPpqPositionOfLastBarStart (4.0);
    p.setTimeSignature (juce::AudioPlayHead::TimeSignature { 4, 4 });
    p.setBpm (120.0);
    p.setBarCount (1);
    p.setFrameRate (juce::AudioPlayHead::fps2997drop);
    p.setEditOriginTime (10.0);
    playHead.position = p;

    block (1000);
    // 1000 frames split into three pieces of 256 and one of 232.
    ASSERT_EQ (engine.writeCount.load(), 4u);

    const auto& h0 = engine.ring[0].header;
    EXPECT_EQ (h0.flags, 0x80000000u | 2u << 13 | 1u << 6 | 0x1Du) << "bar 2, beat 0, playing, position, timecode, transport";
    EXPECT_EQ (h0.position, 96000);
    EXPECT_EQ (h0.frameRateCode, 4u);
    EXPECT_EQ (h0.timecodeOrigin, 300);
    EXPECT_EQ (h0.sampleRate, 48000u);

    const uint32_t frames[] = { 256, 256, 256, 232 };
    for (int i = 0; i < 4; ++i)
    {
        // Later pieces move position and time on by their offset and lose the bar fields and the
        // top bit. The fourth starts at 96768, 16000000 ns after the first.
        const auto& h = engine.ring[i].header;
        EXPECT_EQ (h.frames, frames[i]);
        EXPECT_EQ (h.packetCounter, uint64_t (i));
        EXPECT_EQ (h.position, 96000 + 256 * i);
        EXPECT_EQ (h.hostTimeNs, h0.hostTimeNs + uint64_t (i) * 256 * 1000000000 / 48000);
        EXPECT_EQ (h.flags, i == 0 ? h0.flags : 0x1Du);
    }

    // No play head position, or no play head: bits 31 and the route bit.
    engine.routeIos.set();
    playHead.position = juce::nullopt;
    // Slots 0 to 3 are taken, so each of these 10-frame blocks fills one more.
    block (10);
    EXPECT_EQ (engine.ring[4].header.flags, 0x80000002u);
    EXPECT_EQ (engine.ring[4].header.position, 0);

    params->setPlayHead (nullptr);
    block (10);
    EXPECT_EQ (engine.ring[5].header.flags, 0x80000002u);
    EXPECT_EQ (engine.blockHeaderFlags.load(), 0x80000002u);
}

TEST_F (ProcessPathTest, BarNumbersAcrossBarLinesAndJumps)
{
    engine.linkUp.store (true);

    // 120 bpm at 48 kHz in 7/8: 12000 samples per eighth, 84000 per bar.
    auto at = [&] (int64_t s)
    {
        Position p;
        p.setTimeInSamples (s);
        p.setIsPlaying (true);
        p.setPpqPosition (double (s) / 24000.0);
        p.setPpqPositionOfLastBarStart (double ((s / 84000) * 84000) / 24000.0);
        p.setTimeSignature (juce::AudioPlayHead::TimeSignature { 7, 8 });
        p.setBpm (120.0);
        playHead.position = p;
        frame = s;
    };

    // The first of the block's two packets carries the bar.
    auto barOfLastBlock = [&]
    {
        // writeCount points past the second packet, so the first is two back. The second has its
        // bar bits cleared and would read as 0.
        const auto& h = engine.ring[(engine.writeCount.load() - 2) % cw::ringSlots].header;
        return int ((h.flags >> 13) & 0x3FFFF);
    };

    for (int64_t s = 0; s < 5 * 84000; s += 512)
    {
        // Nothing reads the ring here, and 821 blocks of two packets would overfill its 1024
        // slots. Once it was full, the last packet written would no longer belong to the current
        // block.
        engine.skipQueuedPackets();
        at (s);
        block (512);
        ASSERT_EQ (barOfLastBlock(), int (s / 84000) + 1) << s;
    }

    // Sample 85000 lies 1000 samples into bar 2, after the loop ended in bar 5, so the bar number
    // has to go backwards.
    at (84000 + 1000);
    block (512);
    EXPECT_EQ (barOfLastBlock(), 2) << "jumped back into bar 2";
}

// Each position is measured from the one the previous block reported. With 100-frame blocks a step
// of 100 would be exact; 201 is still accepted and 202 is not.
TEST_F (ProcessPathTest, TransportJumpIsJudgedAgainstTheLastBlock)
{
    playingAt (0);
    block (100);
    const auto count = engine.discontinuity.load();

    playingAt (201);                // 2 x 100 + 1 ahead: contiguous enough
    block (100);
    EXPECT_EQ (engine.discontinuity.load(), count);

    playingAt (201 + 202);          // one more sample: a jump
    block (100);
    EXPECT_EQ (engine.discontinuity.load(), count + 1);
}

// The first block runs unrouted, so the gain stands at 1 and the route starts a real ramp of 48000
// / 200 = 240 frames. That block used slots 0 and 1, which is why the ramp block's four packets
// are in slots 2 to 5.
TEST_F (ProcessPathTest, RoutedInPlaceMutesTheOutputButSendsTheDrySignal)
{
    engine.linkUp.store (true);
    block (512);
    ASSERT_TRUE (engine.setRouteIos (true, engine.flags.load(), false));

    const auto first = frame;
    const auto ramp = block (1024);
    EXPECT_TRUE (isSilent (ramp, 239)) << "the ramp ends on the 240th frame";
    EXPECT_NE (ramp.getSample (0, 238), 0.0f);
    EXPECT_TRUE (isSilent (block (1024)));

    // Four packets per block, each the block's dry input.
    for (uint32_t n = 2; n < 6; ++n)
    {
        const auto& slot = engine.ring[n];
        const auto start = first + int64_t (n - 2) * 256;
        EXPECT_NE (slot.header.flags & cw::packetFlag::routedToIos, 0u);
        for (int i = 0; i < 256; ++i)
        {
            ASSERT_EQ (slot.payload[2 * i], leftAt (start + i)) << n;
            ASSERT_EQ (slot.payload[2 * i + 1], rightAt (start + i)) << n;
        }
    }
}

TEST_F (ProcessPathTest, SwitchToAnInlinePcmPresetFadesOutWaitsAndFadesIn)
{
    *params->align = true;
    *params->delay = 10;             // S = 480 frames
    const int n = 240, s = 480;
    // Longer than the 480-frame delay, so the line is full of signal and the fade-out has
    // something audible to fade.
    block (4096);

    ASSERT_TRUE (engine.requestQuality (23, cw::editDawOnly, 0));
    const auto first = frame;
    const auto b = block (2048);

    // A value of k/4096 is 8k/32768, so the test signal already lies on the 16-bit grid and the
    // rounding leaves it as it is.
    auto quantized = [] (float x) { return std::round (x * 32768.0f) / 32768.0f; };

    // The delayed dry signal fades out over n frames ...
    EXPECT_LT (std::abs (b.getSample (0, 0)), std::abs (leftAt (first - s)));
    // The gain falls by 1/240 per frame, starting at 239/240. Frame 238 still has 1/240 and frame
    // 239 is the first zero.
    EXPECT_NE (b.getSample (0, n - 2), 0.0f);
    // ... the new preset waits S frames after the switch at the second piece ...
    for (int i = n - 1; i < 256 + s; ++i)
        ASSERT_EQ (b.getSample (0, i), 0.0f) << i;
    // ... and fades in over n frames, then plays the 16-bit input S late.
    EXPECT_GT (std::abs (b.getSample (0, 256 + s)), 0.0f);
    EXPECT_LT (std::abs (b.getSample (0, 256 + s)), std::abs (quantized (leftAt (first + 256))));
    for (int i = 256 + s + n - 1; i < 2048; ++i)
    {
        ASSERT_EQ (b.getSample (0, i), quantized (leftAt (first + i - s))) << i;
        ASSERT_EQ (b.getSample (1, i), quantized (rightAt (first + i - s))) << i;
    }

    EXPECT_EQ (engine.presetInForce, 23);
    EXPECT_EQ (engine.codecWorker.activePreset(), 23);
}

// The host's maximum block reaches the preview through prepareToPlay: a
// preset chosen while the host plays 8192-frame blocks starts with a
// backlog of that block plus a piece; after a prepareToPlay at 512 the next
// request has the codec's own again.
TEST_F (ProcessPathTest, PrepareToPlaysMaximumBlockSetsThePreviewBacklog)
{
    params->prepareToPlay (48000.0, 8192);
    block (512);
    ASSERT_TRUE (engine.requestQuality (71, cw::editDawOnly, 0));
    // Long enough to fade the dry signal out in the first piece and start the codec at the second,
    // which is when the backlog is set.
    block (512);
    EXPECT_EQ (engine.codecWorker.startupTarget.load(), 8448u);

    params->prepareToPlay (48000.0, 512);
    // Preparing alone does not change the backlog: a block has to run so that the reset restarts
    // the preview with the new maximum.
    block (512);
    EXPECT_EQ (engine.codecWorker.startupTarget.load(), 2048u) << "the reset starts a new request";
}

} // namespace
