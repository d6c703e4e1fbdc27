// OpusCodec with the real libopus: block gathering, the blocks it hands on
// and a reset that leaves nothing of the audio before it.
#include "codec/OpusCodec.h"

#include "ChainRecorder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{

using cw::OpusCodec;

std::vector<float> noisy (int frames, uint32_t seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> noise (-0.3f, 0.3f);
    std::vector<float> v (2 * size_t (frames));

    for (size_t i = 0; i < v.size(); ++i)
        v[i] = noise (rng) + 0.3f * std::sin (float (i) * 0.013f);

    return v;
}

TEST (OpusCodec, GathersBlocksOf960)
{
    OpusCodec codec;
    ASSERT_TRUE (codec.open (128));
    ChainRecorder next;
    const auto audio = noisy (256 * 8, 1);

    for (int r = 0; r < 3; ++r)
    {
        ASSERT_TRUE (codec.process (audio.data() + 512 * r, 256, next));
        EXPECT_TRUE (next.calls.empty()) << r;
    }

    ASSERT_TRUE (codec.process (audio.data() + 512 * 3, 256, next));
    EXPECT_EQ (next.calls, std::vector<int> { 960 });
    EXPECT_EQ (codec.getFill(), 64u);

    // A long run completing two blocks hands both on, in order: the same
    // audio as two 960-frame runs into a second object.
    OpusCodec a, b;
    ASSERT_TRUE (a.open (64));
    ASSERT_TRUE (b.open (64));
    ChainRecorder longRun, blockwise;
    const auto two = noisy (1920 + 100, 2);
    ASSERT_TRUE (a.process (two.data(), 1920 + 100, longRun));
    ASSERT_TRUE (b.process (two.data(), 960, blockwise));
    ASSERT_TRUE (b.process (two.data() + 1920, 960, blockwise));
    EXPECT_EQ (longRun.calls, (std::vector<int> { 960, 960 }));
    EXPECT_EQ (longRun.samples, blockwise.samples);
    EXPECT_EQ (a.getFill(), 100u);

    // Nothing to take is not a failure; a failing next stage is.
    EXPECT_TRUE (a.process (two.data(), 0, longRun));
    longRun.failOnCall = int (longRun.calls.size()) + 1;
    EXPECT_FALSE (a.process (two.data(), 960, longRun));
}

TEST (OpusCodec, AResetCodesAsAFreshObject)
{
    for (const int kbps : { 256, 128, 32 })
    {
        OpusCodec reused, fresh;
        ASSERT_TRUE (reused.open (kbps));
        ASSERT_TRUE (fresh.open (kbps));
        ChainRecorder before, after, reference;
        const auto earlier = noisy (960 * 5 + 300, 3);
        ASSERT_TRUE (reused.process (earlier.data(), 960 * 5 + 300, before));

        ASSERT_TRUE (reused.reset());
        EXPECT_EQ (reused.getFill(), 0u);

        const auto later = noisy (960 * 4, 4);
        ASSERT_TRUE (reused.process (later.data(), 960 * 4, after));
        ASSERT_TRUE (fresh.process (later.data(), 960 * 4, reference));
        EXPECT_EQ (after.samples, reference.samples) << kbps;
        EXPECT_EQ (after.frames(), 960 * 4) << kbps;
    }
}

TEST (OpusCodec, RefusesWhatItCannotRun)
{
    OpusCodec unopened;
    ChainRecorder next;
    const auto audio = noisy (960, 5);
    EXPECT_FALSE (unopened.process (audio.data(), 960, next));
    EXPECT_FALSE (unopened.reset());

    OpusCodec zero;
    EXPECT_FALSE (zero.open (0)) << "no bit rate";
}

} // namespace
