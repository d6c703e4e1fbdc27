/*
 * Runs the resamplers and telephony codecs as a chain and checks that processing and reset make no
 * heap allocation on this thread. Setup, which may allocate, is finished before the count is first
 * read.
 */
#include "codec/PolyphaseResampler.h"
#include "codec/TelephonyCodec.h"

#include "tests/support/CountingNew.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <vector>


namespace
{

TEST (CodecAllocation, RunningTheStagesAllocatesNothing)
{
    std::vector<float> input (2 * 256);

    for (size_t i = 0; i < input.size(); ++i)
        input[i] = float (i % 97) / 97.0f - 0.5f;

    cw::PolyphaseResampler down, up, same;
    ASSERT_TRUE (down.configure (48000, 8000));
    ASSERT_TRUE (up.configure (8000, 48000));
    ASSERT_TRUE (same.configure (44100, 44100));
    cw::Ima4Codec ima4 {};
    double checksum = 0.0;

    auto sink = [&] (const float* frames, int count)
    {
        for (int i = 0; i < 2 * count; ++i)
            checksum += frames[i];

        return true;
    };
    // Frames are pushed through nested callbacks: down to 8000 Hz, codec, up to 48000 Hz, sink.
    // The IMA4 path stays at 44100 Hz and goes from the codec straight to the sink.
    auto output = [&] (const float* frames, int count) { return up.process (frames, count, sink); };
    auto codec = [&] (int32_t kind)
    {
        return [&, kind] (const float* frames, int count)
        {
            return cw::TelephonyCodec::process (ima4, kind, frames, count, output);
        };
    };
    auto muLaw = codec (cw::TelephonyCodec::muLawKind);
    auto aLaw = codec (cw::TelephonyCodec::aLawKind);
    auto ima = [&] (const float* frames, int count)
    {
        return cw::TelephonyCodec::process (ima4, cw::TelephonyCodec::ima4Kind, frames, count, sink);
    };

    const long before = testsupport::allocationsOnThisThread();

    for (int run = 0; run < 20; ++run)
    {
        ASSERT_TRUE (down.process (input.data(), 256, muLaw));
        ASSERT_TRUE (down.process (input.data(), 256, aLaw));
        ASSERT_TRUE (same.process (input.data(), 256, ima));
    }

    // The resets come before the second reading, so they are covered too.
    down.reset();
    up.reset();
    ima4.reset();

    EXPECT_EQ (testsupport::allocationsOnThisThread() - before, 0);
    // A nonzero sum shows that samples reached the sink; otherwise a chain that did nothing would
    // pass.
    EXPECT_NE (checksum, 0.0);
}

} // namespace
