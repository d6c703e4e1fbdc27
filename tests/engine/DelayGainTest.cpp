// The DAW output stage through cw::Engine::processBlock: delay line, delay
// crossfade and output gain ramp, bit-exact at every linkable rate and at a
// rate the link does not take (32000 Hz).
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace
{

using namespace cw;
using namespace cw::test;

constexpr int rates[] = { 44100, 48000, 88200, 96000, 176400, 192000, 32000 };

// Plays the test signal through an engine in blocks, with a playing host
// whose position advances contiguously, and keeps input and output.
struct Player
{
    explicit Player (int rate) : engine (std::make_unique<Engine>()) { engine->sampleRate.store (rate); }

    std::unique_ptr<Engine> engine;
    // Position of the next frame and also the length of the recorded vectors, so the tests use it
    // as an index to where the next play() begins. It runs on across calls, which keeps the host
    // position contiguous.
    int64_t frame = 0;
    std::vector<float> inL, inR, outL, outR;

    void play (int frames, int blockSize, bool inPlace = true)
    {
        for (int done = 0; done < frames;)
        {
            // The last block is cut short when the sizes do not divide: 3000 frames in blocks of
            // 480 end with one of 120.
            const int count = std::min (blockSize, frames - done);
            StereoBlock block (count);
            fillSignal (block, frame);
            // The input has to be copied before processing, because an in-place block is
            // overwritten by its own output.
            inL.insert (inL.end(), block.left.begin(), block.left.end());
            inR.insert (inR.end(), block.right.begin(), block.right.end());
            block.route (inPlace);
            process (*engine, block, playingHeader (frame));
            outL.insert (outL.end(), block.out[0], block.out[0] + count);
            outR.insert (outR.end(), block.out[1], block.out[1] + count);
            frame += count;
            done += count;
        }
    }
};

// Unlike ==, this tells -0.0 from 0.0 and lets a NaN match itself.
bool sameBits (float a, float b) { return std::memcmp (&a, &b, sizeof a) == 0; }

TEST (DelayGain, AlignOffPassesEveryValueExactly)
{
    const float specials[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity(), 1e-40f, -0.0f, 3.0f, -1e30f };

    for (int rate : rates)
        for (bool inPlace : { true, false })
        {
            auto engine = std::make_unique<Engine>();
            engine->sampleRate.store (rate);
            int64_t position = 0;

            for (int frames : { 1000, 37, 256, 1, 4096, 257 })
            {
                StereoBlock block (frames);
                fillSignal (block, position);

                // The right channel is filled from the end, so the two channels carry their
                // special values at different frames. The index steps by 13 modulo 7 and so visits
                // all seven values in a long block; the block of 37 gets only numbers 0, 6 and 5.
                for (int i = 0; i < frames; i += 13)
                    block.left[size_t (i)] = block.right[size_t (frames - 1 - i)] = specials[size_t (i) % std::size (specials)];

                const auto inL = block.left, inR = block.right;
                block.route (inPlace);
                process (*engine, block, playingHeader (position));
                position += frames;

                ASSERT_EQ (std::memcmp (block.out[0], inL.data(), inL.size() * sizeof (float)), 0) << rate << " " << frames;
                ASSERT_EQ (std::memcmp (block.out[1], inR.data(), inR.size() * sizeof (float)), 0) << rate << " " << frames;
            }
        }
}

TEST (DelayGain, ResetToTheAlignmentDelaySilencesThenDelays)
{
    for (int rate : rates)
    {
        Player p (rate);
        p.engine->alignEnabled.store (true);
        p.engine->delayMs.store (100);
        // 100 ms in frames, exact at each listed rate: 4800 at 48000 Hz.
        const int s = rate / 10;

        p.play (s + 3000, 480);

        // The delay was set before the first block, so it applies from frame 0 without a
        // crossfade, and the still empty line gives exact zeros.
        for (int i = 0; i < s; ++i)
            ASSERT_TRUE (sameBits (p.outL[size_t (i)], 0.0f) && sameBits (p.outR[size_t (i)], 0.0f)) << rate << " frame " << i;

        for (int i = s; i < s + 3000; ++i)
            ASSERT_TRUE (p.outL[size_t (i)] == p.inL[size_t (i - s)] && p.outR[size_t (i)] == p.inR[size_t (i - s)]) << rate << " frame " << i;
    }
}

TEST (DelayGain, DelayChangeCrossfadesOverFiveMilliseconds)
{
    for (int rate : rates)
    {
        Player p (rate);
        p.engine->alignEnabled.store (true);
        // Integer division: 44100 Hz gives 220 frames, not 220.5, and the step u follows from that
        // whole number.
        const int n = rate / 200;
        const float u = 1.0f / float (n);
        const int s = rate / 100;

        // Playing three times the later delay first fills the line with real signal, so the
        // delayed tap reads recorded input from the first crossfade frame on. The blocks of 333
        // also split the fade at the higher rates, where n is larger than that.
        p.play (3 * s, 333);
        const auto start = size_t (p.frame);
        p.engine->delayMs.store (10);
        p.play (n + 2000, 333);

        for (int c = 1; c <= n + 2000; ++c)
        {
            const auto i = start + size_t (c - 1);
            const float fresh = p.inL[i - size_t (s)];
            const float old = p.inL[i];
            // The count starts at 1, so the first frame already moves by one step. At 48000 Hz
            // frames 1 to 239 are mixed and frame 240 is purely the new tap. The bits are
            // compared, so this expression must keep the engine's order of float operations.
            const float expected = c < n ? old + (fresh - old) * (float (c) * u) : fresh;
            ASSERT_TRUE (sameBits (p.outL[i], expected)) << rate << " crossfade frame " << c;
        }
    }
}

TEST (DelayGain, RouteRampTakesNFramesAndRestsAtExactZeroAndOne)
{
    for (int rate : rates)
    {
        Player p (rate);
        const int n = rate / 200;
        p.play (1000, 300);

        p.engine->routeIos.set();
        auto start = size_t (p.frame);
        p.play (3 * n, 100);

        for (int j = 0; j < 3 * n; ++j)
        {
            const auto i = start + size_t (j);
            // j counts from 0, so j = n - 1 is the nth frame and must already be exact zero: at
            // 48000 Hz, 0 to 238 are ramped and 239 is silent.
            if (j < n - 1)
                ASSERT_TRUE (p.outL[i] != 0.0f && std::abs (p.outL[i]) < std::abs (p.inL[i])) << rate << " down " << j;
            else
                ASSERT_TRUE (sameBits (p.outL[i], 0.0f) && sameBits (p.outR[i], 0.0f)) << rate << " down " << j;
        }

        p.engine->routeIos.clear();
        start = size_t (p.frame);
        p.play (3 * n, 100);

        for (int j = 0; j < 3 * n; ++j)
        {
            const auto i = start + size_t (j);
            if (j < n - 1)
                ASSERT_LT (std::abs (p.outL[i]), std::abs (p.inL[i])) << rate << " up " << j;
            else
                ASSERT_TRUE (sameBits (p.outL[i], p.inL[i]) && sameBits (p.outR[i], p.inR[i])) << rate << " up " << j;
        }

        // A discontinuity sets the gain without a ramp.
        p.engine->routeIos.set();
        p.engine->resetRequest.store (true);
        start = size_t (p.frame);
        // Ten frames are far fewer than the shortest ramp here, 160 frames at 32000 Hz, so a zero
        // in the first frame can only come from a jump.
        p.play (10, 10);
        EXPECT_TRUE (sameBits (p.outL[start], 0.0f)) << rate;
    }
}

TEST (DelayGain, RampLengthIsExactlyNFramesAtEveryRate)
{
    // The ramp sees the rate only through n = rate / 200.
    for (int rate = 8000; rate <= 192000; rate += 200)
    {
        const int n = rate / 200;
        const float u = 1.0f / float (n);

        float g = 1.0f;
        int frames = 0;
        // The bound on frames ends the loop after n + 1 steps if the gain never lands on exact
        // zero, so a broken ramp fails the count instead of hanging. Adding up rounded steps of u
        // need not hit the end value by itself, which is why the exact comparison matters.
        while (g != 0.0f && frames <= n)
        {
            g = Engine::stepOutputGain (g, true, u);
            ++frames;
        }
        ASSERT_EQ (frames, n) << "down at " << rate;

        // The upward count can start from g as it stands, since the assertion above passes only if
        // g reached exact zero.
        frames = 0;
        while (g != 1.0f && frames <= n)
        {
            g = Engine::stepOutputGain (g, false, u);
            ++frames;
        }
        ASSERT_EQ (frames, n) << "up at " << rate;

        // At either end a further step must hold the gain there and not overshoot.
        EXPECT_EQ (Engine::stepOutputGain (0.0f, true, u), 0.0f);
        EXPECT_EQ (Engine::stepOutputGain (1.0f, false, u), 1.0f);
    }
}

} // namespace
