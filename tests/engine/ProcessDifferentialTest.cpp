// The engine's block-wise output stage against the frame-by-frame reference:
// random blocks, sizes and signals, with delay, align, route, rate, bypass,
// link, dry and preset changes and transport jumps between blocks. Output,
// delay lines, packets and every piece of engine state must agree bit for
// bit after every block.
#include "ReferenceProcess.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>

namespace
{

using namespace cw;
using namespace cw::test;

// Keeps two engines in step and stops at the first difference between them. For every block,
// runDifferential draws random control changes and applies them to both, then gives the same
// samples and header to processBlock on one and to referenceProcessBlock on the other. It compares
// output, header, engine state and newly written slots, and only then may let both workers run.
// Since state carries over from block to block, a difference is reported close to the block that
// caused it. All random choices come from one generator per seed, so the order of the draws is
// part of the test case.
struct Twins
{
    // Their codec workers are played by the test, after every block and for
    // both alike, so the preview answers the same way in each.
    std::unique_ptr<Engine> fast = std::make_unique<Engine> (CodecPreviewWorker::WithoutThread::forTests);
    std::unique_ptr<Engine> reference = std::make_unique<Engine> (CodecPreviewWorker::WithoutThread::forTests);

    // Calls change once per engine. Random values must be drawn before the call and captured,
    // because a draw inside the lambda would give the two engines different settings. Toggles may
    // read the engine they are given, as both hold the same state.
    template <typename F>
    void both (F&& change)
    {
        change (*fast);
        change (*reference);
    }
};

// A failed ASSERT leaves only this function, so the caller has to ask for fatal failures itself.
void expectSameState (const Engine& a, const Engine& b, int block)
{
    SCOPED_TRACE ("block " + std::to_string (block));
    ASSERT_EQ (a.outputGain, b.outputGain);
    ASSERT_EQ (a.delayInForce, b.delayInForce);
    ASSERT_EQ (a.delayTarget, b.delayTarget);
    ASSERT_EQ (a.crossfadeCountdown, b.crossfadeCountdown);
    ASSERT_EQ (a.delayFill, b.delayFill);
    ASSERT_EQ (a.delayWriteIndex, b.delayWriteIndex);
    ASSERT_EQ (a.presetInForce, b.presetInForce);
    ASSERT_EQ (a.fadePosition, b.fadePosition);
    ASSERT_EQ (a.framesSinceSwitch, b.framesSinceSwitch);
    ASSERT_EQ (a.discontinuity.load(), b.discontinuity.load());
    ASSERT_EQ (a.packetCounter, b.packetCounter);
    ASSERT_EQ (a.writeCount.load(), b.writeCount.load());
    ASSERT_EQ (a.droppedPackets.load(), b.droppedPackets.load());
    ASSERT_EQ (a.quality.load(), b.quality.load());
    ASSERT_EQ (a.codecWorker.requestTag.load(), b.codecWorker.requestTag.load());
    ASSERT_EQ (a.codecWorker.status.load(), b.codecWorker.status.load());
    ASSERT_EQ (a.codecWorker.startupTarget.load(), b.codecWorker.startupTarget.load());
    ASSERT_EQ (a.codecWorker.giveUpTag.load(), b.codecWorker.giveUpTag.load());
    ASSERT_EQ (a.largestBlock, b.largestBlock);
    ASSERT_EQ (a.codecWorker.underruns.load(), b.codecWorker.underruns.load());
    ASSERT_EQ (a.wasDry, b.wasDry);
    ASSERT_EQ (a.lastFlags, b.lastFlags);
    // Compared as bytes because the lines can hold NaN, which is unequal even to itself.
    ASSERT_EQ (std::memcmp (a.delayLineL, b.delayLineL, sizeof a.delayLineL), 0);
    ASSERT_EQ (std::memcmp (a.delayLineR, b.delayLineR, sizeof a.delayLineR), 0);
}

// Three draws in 200 give a NaN, an infinity or a subnormal number. A block of 600 frames has 1200
// samples and so contains about 18 of them.
float randomSample (std::mt19937& rng)
{
    std::uniform_real_distribution<float> value (-1.0f, 1.0f);

    switch (rng() % 200)
    {
        case 0:  return std::numeric_limits<float>::quiet_NaN();
        case 1:  return std::numeric_limits<float>::infinity();
        case 2:  return 1e-42f;
        default: return value (rng);
    }
}

// Favours the edges: empty, one frame, exactly one piece, and one frame more than a piece. The
// rest are mostly up to 600 frames, with an occasional block of up to 4096.
int randomFrames (std::mt19937& rng)
{
    switch (rng() % 10)
    {
        case 0:  return 0;
        case 1:  return 1;
        case 2:  return 256;
        case 3:  return 257;
        case 4:  return int (rng() % 4097);
        default: return 1 + int (rng() % 600);
    }
}

void runDifferential (uint32_t seed, int blocks)
{
    // The same seed repeats the same run with the same standard library, so the seed and block
    // number in a failure message are enough to get back to it.
    std::mt19937 rng (seed);
    Twins t;
    t.both ([] (Engine& e) { e.linkUp.store (true); });

    int64_t position = 0;
    const int presets[] = { 0, 23, 22, 25, 28, 66, 1, 13, 80, 107, 86, 110 };
    // 48000 is listed three times to make it the most frequent draw. At 32000 and 0 the link gets
    // no packets, but the output stage still runs.
    const int hostRates[] = { 48000, 48000, 48000, 44100, 32000, 96000, 0 };

    for (int block = 0; block < blocks; ++block)
    {
        // Takes a number from the generator on every call, whatever the result. Adding, removing
        // or moving a call therefore changes everything that follows for a seed.
        const auto chance = [&] (int percent) { return int (rng() % 100) < percent; };

        if (chance (8))
        {
            const bool on = chance (70);
            const int ms = int (rng() % 251);
            t.both ([&] (Engine& e) { e.alignEnabled.store (on); e.delayMs.store (ms); });
        }
        if (chance (6))
            t.both ([] (Engine& e) { e.routeIos.change (! e.routeIos.isSet()); });
        if (chance (6))
        {
            const int preset = presets[rng() % std::size (presets)];
            t.both ([&] (Engine& e)
            {
                const auto w = e.quality.load();
                // The serial continues from the engine's current word, which the engine may have
                // rewritten itself after a preset failed.
                e.quality.store (qualityWord::make (preset, 0, false, false, qualityWord::nextSerial (qualityWord::serial (w)), e.sampleRate.load()));
            });
        }
        if (chance (2))
        {
            const int rate = hostRates[rng() % std::size (hostRates)];
            t.both ([&] (Engine& e) { e.sampleRate.store (rate); });
        }
        if (chance (3))
            t.both ([] (Engine& e) { e.bypassed.change (! e.bypassed.isSet()); });
        if (chance (2))
        {
            // Gives 0, 4096 or 8192.
            const int maximum = int (rng() % 3) * 4096;
            t.both ([&] (Engine& e) { e.maxBlockFrames.store (maximum); });
        }
        if (chance (2))
            t.both ([] (Engine& e) { e.setBounceProtection (! e.bounceProtect.isSet()); });
        if (chance (2))
            t.both ([] (Engine& e) { e.resetRequest.store (true); });
        if (chance (3))
            t.both ([] (Engine& e) { e.linkUp.store (! e.linkUp.load()); });
        // Stands in for a reader that catches up completely, which frees every slot at once. In
        // the other blocks the packets pile up.
        if (chance (40))
            t.both ([] (Engine& e) { e.readCount.store (e.writeCount.load()); });

        const int frames = randomFrames (rng);
        const bool inPlace = chance (50);

        LinkPacketHeader header;
        switch (rng() % 12)
        {
            case 0:  header = noPositionHeader(); break;
            case 1:  header = stoppedHeader (position); break;
            // The new place is stored in position, so the blocks that follow carry on from there
            // and the jump happens once.
            case 2:  position = int64_t (rng() % 1000000); header = playingHeader (position); break;
            // Steps back 100 frames with the looping flag set, the one kind of backward move that
            // is not taken as a transport jump.
            case 3:  position -= 100; header = playingHeader (position); header.flags |= packetFlag::looping; break;
            default: header = playingHeader (position); break;
        }
        header.hostTimeNs = rng();

        StereoBlock a (frames), b (frames);
        // Each sample is drawn once and assigned to both blocks.
        for (int i = 0; i < frames; ++i)
        {
            a.left[size_t (i)] = b.left[size_t (i)] = randomSample (rng);
            a.right[size_t (i)] = b.right[size_t (i)] = randomSample (rng);
        }
        a.route (inPlace);
        b.route (inPlace);

        // Remembered so that the slot comparison further down covers only what this block wrote.
        const auto before = t.fast->writeCount.load();
        // Each side gets its own copy, because the call may change the header and the two results
        // are compared afterwards.
        auto ha = header, hb = header;
        t.fast->processBlock (a.in, a.out, frames, ha);
        referenceProcessBlock (*t.reference, b.in, b.out, frames, hb);

        // An empty block has no samples to compare, and memcmp must not be given a null pointer
        // even for a length of zero.
        if (frames > 0)
        {
            // Byte comparison lets matching NaNs pass and still tells 0.0 from -0.0, which ==
            // would do the other way round.
            ASSERT_EQ (std::memcmp (a.out[0], b.out[0], size_t (frames) * sizeof (float)), 0) << "left, block " << block;
            ASSERT_EQ (std::memcmp (a.out[1], b.out[1], size_t (frames) * sizeof (float)), 0) << "right, block " << block;
        }
        ASSERT_EQ (std::memcmp (&ha, &hb, sizeof ha), 0) << "header, block " << block;
        expectSameState (*t.fast, *t.reference, block);
        // Without this the loop would run on with engines that already differ and bury the first
        // failure under later ones.
        if (::testing::Test::HasFatalFailure())
            return;

        // The write counts were found equal above, so the same range of slots is new in both
        // engines. Whole slots are compared, including the payload bytes behind a short piece.
        for (auto count = before; count != t.fast->writeCount.load(); ++count)
        {
            const auto i = count % uint32_t (ringSlots);
            ASSERT_EQ (std::memcmp (&t.fast->ring[i], &t.reference->ring[i], sizeof (PacketSlot)), 0) << "slot " << i << ", block " << block;
            ASSERT_EQ (t.fast->slotGeneration[i], t.reference->slotGeneration[i]);
        }

        // Also advances after a stopped block or one without a position, so the next playing
        // header lies further along the timeline.
        position += frames;

        // Now and then the worker falls behind, alike in both.
        if (chance (85))
            t.both ([] (Engine& e) { pumpPreview (e); });
    }
}

TEST (ProcessDifferential, BlockwiseRestPathMatchesFrameByFrameReference)
{
    // Every seed starts with fresh engines and runs 1500 blocks, 9000 in all. A fatal failure ends
    // the test before the next seed.
    for (uint32_t seed : { 1u, 2u, 3u, 4u, 5u, 6u })
    {
        SCOPED_TRACE ("seed " + std::to_string (seed));
        runDifferential (seed, 1500);
        if (HasFatalFailure())
            return;
    }
}

} // namespace
