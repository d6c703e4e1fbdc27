// A host thread announces new maximum blocks as prepareToPlay does (the
// maximum, then the reset request) while the audio thread processes. Every
// request the audio thread starts must take the backlog of a maximum that
// was announced, never a torn or stale mixture: here 2048 for 1024 (the
// codec's own) or 8448 for 8192. The worker is played by the audio thread
// after every block, so nothing underruns and the backlog never grows.
#include "TestSignals.h"

#include "plugin/QualityWord.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{

using namespace cw;
using namespace cw::test;

TEST (HostBlockContention, EveryRequestTakesTheBacklogOfAnAnnouncedMaximum)
{
    auto engine = startedEngine (48000);
    engine->quality.store (qualityWord::make (107, 0, false, false, 2, 48000));
    engine->maxBlockFrames.store (1024);

    std::atomic<bool> go { false }, done { false };
    std::thread host ([&]
    {
        while (! go.load (std::memory_order_acquire)) {}

        for (int n = 0; n < 2000 && ! done.load (std::memory_order_relaxed); ++n)
        {
            engine->maxBlockFrames.store (n % 2 == 0 ? 8192 : 1024, std::memory_order_relaxed);
            engine->resetRequest.store (true, std::memory_order_release);
            std::this_thread::yield();
        }
    });

    StereoBlock b (512);
    b.route (false);
    int64_t position = 0;
    int wrong = 0, large = 0, small = 0;
    go.store (true, std::memory_order_release);

    for (int k = 0; k < 3000; ++k)
    {
        fillSignal (b, position);
        process (*engine, b, playingHeader (position));
        pumpPreview (*engine);
        position += 512;

        const auto target = engine->codecWorker.startupTarget.load (std::memory_order_relaxed);
        large += target == 8448u ? 1 : 0;
        small += target == 2048u ? 1 : 0;
        wrong += target != 8448u && target != 2048u ? 1 : 0;
    }

    done.store (true, std::memory_order_relaxed);
    host.join();

    EXPECT_EQ (wrong, 0);
    EXPECT_GT (large + small, 0);
    EXPECT_EQ (engine->codecWorker.underruns.load (std::memory_order_relaxed), 0u);
}

} // namespace
