// The AAC-LC codec object on this platform's layer: libavcodec's encoder and
// decoder behind the transform interface. Creation, resets and the sound
// that comes back; the counts and live objects must balance, so a reference
// kept anywhere shows (and LeakSanitizer sees what the counts cannot).
#include "codec/MfAacCodec.h"
#include "platform/MediaFoundationAac.h"
#include "platform/MfLinuxRuntime.h"

#include "ChainRecorder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{

using cw::MfAacCodec;
using cw::MfLinuxRuntime;

std::vector<float> tone (int frames, uint32_t rate, double hz = 1000.0)
{
    std::vector<float> out (2 * size_t (frames));

    for (int i = 0; i < frames; ++i)
        out[2 * size_t (i)] = out[2 * size_t (i) + 1] = float (0.4 * std::sin (2 * 3.14159265358979 * hz * i / rate));

    return out;
}

bool feed (MfAacCodec& codec, const std::vector<float>& audio, ChainRecorder& next)
{
    const int frames = int (audio.size() / 2);

    for (int i = 0; i < frames; i += 256)
        if (! codec.process (audio.data() + 2 * i, std::min (256, frames - i), next))
            return false;

    return true;
}

TEST (AacLcRealLayer, ThisSystemHasTheTransforms)
{
    ASSERT_TRUE (cw::isMediaFoundationAacAvailable())
        << "no " << MfLinuxRuntime::libraryFileName() << " in " << MfLinuxRuntime::defaultFolder();
}

TEST (AacLcRealLayer, OpensStreamsAndResetsAtEachRateAndBitRate)
{
    const int liveBefore = MfLinuxRuntime::liveObjects();

    for (const uint32_t rate : { 44100u, 48000u })
    {
        for (const uint32_t kbps : { 96u, 128u, 160u, 192u })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, " << kbps << " kbps");
            {
                MfAacCodec codec;
                ASSERT_TRUE (codec.open (rate, kbps));
                EXPECT_EQ (MfLinuxRuntime::comCountOnThisThread(), 1);

                // A second of a tone comes back as a tone: most of its
                // frames, at about the level that went in.
                const auto audio = tone (int (rate), rate);
                ChainRecorder next;
                ASSERT_TRUE (feed (codec, audio, next));
                EXPECT_EQ (codec.getFramesSubmitted(), uint64_t (rate) / 1024 * 1024);
                EXPECT_GE (next.frames(), int (rate) - 4 * 1024);
                EXPECT_LE (next.frames(), int (rate));
                double energy = 0;
                for (size_t i = next.samples.size() / 2; i < next.samples.size(); ++i)
                    energy += double (next.samples[i]) * next.samples[i];
                const double rms = std::sqrt (energy / double (next.samples.size() / 2));
                EXPECT_NEAR (rms, 0.4 / std::sqrt (2.0), 0.03);

                for (int r = 0; r < 100; ++r)
                {
                    codec.flush();
                    ASSERT_TRUE (codec.createTransforms()) << "reset " << r;
                    ASSERT_EQ (codec.getFramesSubmitted(), 0u);
                }

                // After the resets the stream starts again from time 0.
                ChainRecorder again;
                ASSERT_TRUE (feed (codec, tone (4096, rate), again));
                EXPECT_EQ (codec.getFramesSubmitted(), 4096u);
            }

            EXPECT_EQ (MfLinuxRuntime::comCountOnThisThread(), 0);
            EXPECT_EQ (MfLinuxRuntime::startupCount(), 0);
            EXPECT_EQ (MfLinuxRuntime::liveObjects(), liveBefore);
        }
    }
}

TEST (AacLcRealLayer, NestedObjectsBalanceTheirCounts)
{
    // The worker creates the next instance before it destroys the last.
    auto first = std::make_unique<MfAacCodec>();
    ASSERT_TRUE (first->open (48000, 128));
    auto second = std::make_unique<MfAacCodec>();
    ASSERT_TRUE (second->open (44100, 192));
    EXPECT_EQ (MfLinuxRuntime::comCountOnThisThread(), 2);
    EXPECT_EQ (MfLinuxRuntime::startupCount(), 2);
    first.reset();
    EXPECT_EQ (MfLinuxRuntime::comCountOnThisThread(), 1);

    ChainRecorder next;
    EXPECT_TRUE (feed (*second, tone (8192, 44100), next)) << "still streaming";
    second.reset();
    EXPECT_EQ (MfLinuxRuntime::comCountOnThisThread(), 0);
    EXPECT_EQ (MfLinuxRuntime::startupCount(), 0);
}

} // namespace
