// cw::Engine::processBlock: discontinuities, the dry path, bypass, pieces and
// their packets, and the codec failure route.
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace
{

using namespace cw;
using namespace cw::test;

// Sets the engine's controls directly, runs blocks through it on one thread and then reads the
// output, the ring and the engine's own fields. The discontinuity count links many of the tests:
// jumps, resets, bypass, rate changes and dry switches raise it, and its value is stamped on the
// slot of every packet written. Engines from startedEngine have already counted one piece, so
// tests take their starting values from the engine where these matter. The codec test also needs
// pumpPreview between its blocks, because the worker's answer only takes effect in a later block.
constexpr int64_t int64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t int64Min = std::numeric_limits<int64_t>::min();

TEST (TransportJump, ComparesWithTheLastBlock)
{
    constexpr uint32_t T = packetFlag::transport, P = packetFlag::playing, V = packetFlag::positionValid, L = packetFlag::looping;

    // The last* columns are planted as the engine's memory of the previous block, flags and
    // position form the new header, and jump is the expected answer.
    struct Row { const char* name; uint32_t lastFlags; int64_t lastPosition; int lastFrames; uint32_t flags; int64_t position; bool jump; };
    // Forwards the limit is the last position plus twice the last block's frames plus one: 1000 +
    // 512 + 1 = 1513 still passes and 1514 does not. Backwards a single frame is enough unless the
    // new block is looping. A distance that does not fit in int64 is a jump even then, while -5 to
    // int64Max - 5 spans exactly int64Max and is measured normally.
    const Row rows[] = {
        { "no transport before",        P | V,     0,        256, T | P | V, 99999,    false },
        { "no transport now",           T | P | V, 0,        256, P | V,     99999,    false },
        { "starts playing",             T | V,     0,        256, T | P | V, 0,        true },
        { "stops playing",              T | P | V, 0,        256, T | V,     0,        true },
        { "stopped, moved",             T | V,     0,        256, T | V,     5000,     false },
        { "playing, no position now",   T | P | V, 0,        256, T | P,     5000,     false },
        { "same position",              T | P | V, 700,      256, T | P | V, 700,      false },
        { "backwards",                  T | P | V, 700,      256, T | P | V, 699,      true },
        { "backwards while looping",    T | P | V, 700,      256, T | P | V | L, 0,    false },
        { "forwards 2 x frames + 1",    T | P | V, 1000,     256, T | P | V, 1513,     false },
        { "forwards 2 x frames + 2",    T | P | V, 1000,     256, T | P | V, 1514,     true },
        { "overflowing forwards",       T | P | V, int64Min, 256, T | P | V, int64Max, true },
        { "overflowing backwards",      T | P | V, int64Max, 256, T | P | V | L, int64Min, true },
        { "wide but representable",     T | P | V, -5,       256, T | P | V, int64Max - 5, true },
    };

    auto engine = std::make_unique<Engine>();

    // One engine serves all rows, since each row overwrites all three remembered fields and so
    // does not depend on the row before.
    for (const auto& r : rows)
    {
        engine->lastFlags = r.lastFlags;
        engine->lastPosition = r.lastPosition;
        engine->lastFrames = r.lastFrames;
        auto h = emptyPacketHeader();
        h.flags = r.flags;
        h.position = r.position;
        EXPECT_EQ (engine->isTransportJump (h), r.jump) << r.name;
    }
}

TEST (ProcessBlock, DiscontinuitiesStampTheSlots)
{
    // A plain Engine, because startedEngine would already have used up the discontinuity of the
    // first block.
    auto engine = std::make_unique<Engine>();
    engine->linkUp.store (true);
    StereoBlock block (100);
    block.route (true);
    int64_t position = 0;

    // Returns the generation of the newest packet. The write count points one past it, hence the -
    // 1 before the modulo. The header argument is built from position before the call, so the
    // advance by 100 affects only the next block.
    auto next = [&] (const LinkPacketHeader& h)
    {
        process (*engine, block, h);
        position += 100;
        return engine->slotGeneration[(engine->writeCount.load() - 1) % ringSlots];
    };

    EXPECT_EQ (next (playingHeader (position)), 1) << "the first block after construction";
    EXPECT_EQ (next (playingHeader (position)), 1) << "contiguous";
    // The previous block began at 100 with 100 frames, so anything beyond 301 is a jump, and this
    // one starts at 5200.
    EXPECT_EQ (next (playingHeader (position + 5000)), 2) << "transport jump";
    // The lambda has moved position to 300. Adding 5000 gives 5300, right behind the block at
    // 5200, so the next step in generation can come only from the reset request.
    position += 5000;
    engine->resetRequest.store (true);
    EXPECT_EQ (next (playingHeader (position)), 3) << "reset request";
    engine->bypassed.set();
    EXPECT_EQ (next (playingHeader (position)), 4) << "bypass on";
    EXPECT_EQ (next (playingHeader (position)), 4);
    engine->bypassed.clear();
    EXPECT_EQ (next (playingHeader (position)), 5) << "bypass off";
    // The link also takes 44100, so a packet is still written and there is a stamp to read.
    engine->sampleRate.store (44100);
    EXPECT_EQ (next (playingHeader (position)), 6) << "rate change";
    EXPECT_FALSE (engine->resetRequest.load()) << "consumed";
}

TEST (ProcessBlock, ZeroFramesChangeNothing)
{
    auto engine = startedEngine (48000);
    engine->linkUp.store (true);
    // The reset and the route change are both pending work that a block with frames would carry
    // out.
    engine->resetRequest.store (true);
    engine->routeIos.set();
    const auto discontinuity = engine->discontinuity.load();
    const auto gain = engine->outputGain;
    const auto fill = engine->delayFill;

    StereoBlock block (0);
    block.route (true);
    process (*engine, block, playingHeader (123456));

    EXPECT_EQ (engine->discontinuity.load(), discontinuity);
    // The request stays pending, so an empty block does not swallow a reset.
    EXPECT_TRUE (engine->resetRequest.load());
    EXPECT_EQ (engine->writeCount.load(), 0u);
    // The 1 is the piece that startedEngine had already counted.
    EXPECT_EQ (engine->packetCounter, 1u);
    EXPECT_EQ (engine->outputGain, gain);
    EXPECT_EQ (engine->delayFill, fill);
}

TEST (ProcessBlock, ProtectionPassesDryAndCountsOneDiscontinuity)
{
    auto engine = startedEngine (48000);
    engine->linkUp.store (true);
    // Alignment, delay and routing would each alter the output, so an exact copy of the input
    // shows that none of them was applied.
    engine->alignEnabled.store (true);
    engine->delayMs.store (50);
    engine->routeIos.set();

    const auto start = engine->discontinuity.load();
    engine->setBounceProtection (true);

    for (int n = 0; n < 3; ++n)
    {
        StereoBlock block (300);
        fillSignal (block, n * 300);
        block.route (false);
        process (*engine, block, playingHeader (n * 300));
        ASSERT_EQ (block.outLeft, block.left);
        ASSERT_EQ (block.outRight, block.right);
    }

    // Three dry blocks add only one step between them, as the second and third continue the first.
    EXPECT_EQ (engine->discontinuity.load(), start + 2) << "the switch and the first dry block";
    EXPECT_EQ (engine->writeCount.load(), 0u) << "no packets while dry";
    EXPECT_EQ (engine->codecWorker.requestTag.load(), 0u);

    engine->setBounceProtection (false);
    StereoBlock block (300);
    block.route (true);
    process (*engine, block, playingHeader (900));
    EXPECT_EQ (engine->discontinuity.load(), start + 4) << "the switch and the next processed block";
    // Nothing was queued while dry, so this packet takes slot 0. Its stamp includes both steps of
    // the return, not only the switch.
    EXPECT_EQ (engine->slotGeneration[0], start + 4);
    EXPECT_EQ (engine->outputGain, 0.0f) << "routed: gain set at once";
}

TEST (ProcessBlock, BypassPassesDryButStillWritesPackets)
{
    auto engine = startedEngine (48000);
    engine->linkUp.store (true);
    engine->alignEnabled.store (true);
    engine->delayMs.store (100);
    engine->routeIos.set();
    engine->bypassed.set();

    for (int n = 0; n < 4; ++n)
    {
        StereoBlock block (512);
        fillSignal (block, n * 512);
        block.route (false);
        process (*engine, block, playingHeader (n * 512));
        ASSERT_EQ (block.outLeft, block.left) << n;
        ASSERT_EQ (block.outRight, block.right) << n;
    }

    // Four blocks of 512 frames make two pieces each.
    ASSERT_EQ (engine->writeCount.load(), 8u);
    // The flag is clear although routeIos is set: while bypassed the DAW output stays audible, and
    // the header reports the route in effect, not the one asked for.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (engine->ring[i].header.flags & packetFlag::routedToIos, 0u) << i;

    engine->bypassed.clear();
    StereoBlock block (10);
    block.route (true);
    // Position 2048 follows the four blocks of 512 without a gap, and the 10 frames make a single
    // packet in slot 8.
    process (*engine, block, playingHeader (2048));
    EXPECT_NE (engine->ring[8].header.flags & packetFlag::routedToIos, 0u);
    EXPECT_NE (engine->blockHeaderFlags.load() & packetFlag::routedToIos, 0u);
}

TEST (ProcessBlock, PiecesOf256FramesEachGetAPacket)
{
    for (bool playing : { true, false })
    {
        auto engine = startedEngine (48000);
        engine->linkUp.store (true);
        const auto counter = engine->packetCounter;

        StereoBlock block (1000);
        fillSignal (block, 0);
        block.route (true);
        process (*engine, block, playing ? playingHeader (4000, 777) : stoppedHeader (4000));

        ASSERT_EQ (engine->writeCount.load(), 4u);
        EXPECT_EQ (engine->packetCounter, counter + 4);

        // 1000 is three full pieces of 256 and a rest of 232.
        const uint32_t frames[] = { 256, 256, 256, 232 };
        for (int i = 0; i < 4; ++i)
        {
            const auto& h = engine->ring[i].header;
            EXPECT_EQ (h.frames, frames[i]);
            EXPECT_EQ (h.packetCounter, counter + uint64_t (i));
            EXPECT_EQ (h.position, playing ? 4000 + 256 * i : 4000) << "stopped: the block's position";
            EXPECT_EQ (h.sampleRate, 48000u);
            EXPECT_EQ (engine->ring[i].payload[0], signalLeft (256 * i));
            // Samples are interleaved left and right, so the last one is a right sample. For the
            // fourth piece that is payload index 463 and frame 768 + 231 = 999.
            EXPECT_EQ (engine->ring[i].payload[2 * frames[i] - 1], signalRight (256 * i + int (frames[i]) - 1));
        }

        if (playing)
        {
            EXPECT_EQ (engine->ring[0].header.hostTimeNs, 777u);
            EXPECT_EQ (engine->ring[1].header.hostTimeNs, 777u + 256ull * 1000000000u / 48000u);
            // Counted from the start of the block: 768 frames are exactly 16000000 ns. Adding up
            // three truncated steps of 5333333 would come out 1 ns short.
            EXPECT_EQ (engine->ring[3].header.hostTimeNs, 777u + 768ull * 1000000000u / 48000u);
        }
    }
}

TEST (ProcessBlock, NoPacketsAtRatesTheLinkCannotTake)
{
    // These rates stop only the packets. Delay and routing have to go on working, which the checks
    // below cover.
    for (int rate : { 32000, 0 })
    {
        auto engine = startedEngine (rate);
        engine->linkUp.store (true);
        engine->alignEnabled.store (true);
        engine->delayMs.store (10);
        engine->routeIos.set();
        // A rate of 0 is handled as 8000. That makes the ramp n = 40 frames and the 10 ms delay s
        // = 80, against 160 and 320 at 32000.
        const int clamped = std::max (rate, 8000);
        const int n = clamped / 200;
        const int s = clamped / 100;

        StereoBlock block (3000);
        fillSignal (block, 0);
        block.route (false);
        process (*engine, block, playingHeader (1));

        EXPECT_EQ (engine->writeCount.load(), 0u) << rate;
        EXPECT_EQ (engine->droppedPackets.load(), 0u) << rate;
        EXPECT_EQ (engine->outputGain, 0.0f) << rate;
        EXPECT_EQ (engine->delayInForce, s) << rate << ": still delayed";

        // The ramp started from full gain on the delayed signal.
        for (int i = n - 1; i < 3000; ++i)
            ASSERT_EQ (block.outLeft[size_t (i)], 0.0f) << rate << " frame " << i;
    }
}

TEST (ProcessBlock, ACodecPresetTakesTheFailureRoute)
{
    auto engine = startedEngine (48000);
    // The fade lasts a two-hundredth of a second, 48000 / 200 frames.
    const int n = 240;
    // Starts from serial 7 with the failed mark clear, so the engine's own rewrite of the word can
    // be told apart below.
    engine->quality.store (qualityWord::make (110, 110, true, false, 7, 48000));

    StereoBlock first (512);
    fillSignal (first, 0);
    first.route (false);
    process (*engine, first, playingHeader (1));

    // The dry signal fades out over n frames, then the failed preview is silent.
    EXPECT_LT (std::abs (first.outLeft[0]), std::abs (first.left[0]));
    EXPECT_EQ (first.outLeft[size_t (n - 1)], 0.0f);
    for (int i = n; i < 512; ++i)
        ASSERT_EQ (first.outLeft[size_t (i)], 0.0f) << i;
    EXPECT_EQ (engine->codecWorker.activePreset(), 0) << "no answer yet";
    pumpPreview (*engine);
    // A failed preset is reported as its negative, which keeps it distinct from 0, the state
    // before any answer.
    EXPECT_EQ (engine->codecWorker.activePreset(), -110);

    StereoBlock second (512);
    fillSignal (second, 512);
    second.route (false);
    // This is the block that finds the failed answer. It clears both presets, sets the failed
    // mark, steps the serial to 8 and withdraws the request from the worker.
    process (*engine, second, playingHeader (513));

    const auto w = engine->quality.load();
    EXPECT_EQ (qualityWord::dawPreset (w), 0);
    EXPECT_EQ (qualityWord::iosPreset (w), 0) << "linked: the iOS preset goes too";
    EXPECT_TRUE (qualityWord::hasFailed (w));
    EXPECT_TRUE (qualityWord::isLinked (w));
    EXPECT_EQ (qualityWord::serial (w), 8);
    EXPECT_EQ (engine->codecWorker.requestTag.load(), 0u);

    // Dry again without a fade-out, faded in over n frames.
    EXPECT_LT (std::abs (second.outLeft[0]), std::abs (second.left[0]));
    // The fade-in already has some gain on its first frame, so the output starts quieter than the
    // input but not silent.
    EXPECT_NE (second.outLeft[0], 0.0f);
    // Full gain is reached on the last frame of the fade, index 239, and from there the output
    // equals the input exactly.
    for (int i = n - 1; i < 512; ++i)
        ASSERT_EQ (second.outLeft[size_t (i)], second.left[size_t (i)]) << i;
}

} // namespace
