// Editor- and app-like threads race quality requests against a re-keying
// audio thread. A success consumes the serial it carried, so every success
// must have used a distinct serial, and the serial must advance exactly once
// per success.
#include "plugin/CodecPresets.h"
#include "plugin/Engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace
{

using namespace cw;

struct Race
{
    static constexpr int requesters = 4;
    static constexpr int iterations = 3000;

    std::unique_ptr<Engine> engine = std::make_unique<Engine>();
    std::vector<std::vector<uint16_t>> used = std::vector<std::vector<uint16_t>> (requesters);
    uint64_t successes = 0;

    Race()
    {
        engine->linkUp.store (true);
        engine->iosQualityChannel.store (true);
    }

    // carrySerial false: every request passes serial 0 (any serial).
    void run (bool carrySerial)
    {
        const int indices[] = { 22, 23, 66, 71, 83, 107, 110, 76 };
        std::atomic<bool> go { false };
        std::atomic<bool> done { false };
        std::vector<std::thread> threads;

        for (int t = 0; t < requesters; ++t)
            threads.emplace_back ([&, t]
            {
                while (! go.load (std::memory_order_acquire)) {}
                for (int n = 0; n < iterations; ++n)
                {
                    const uint16_t s = carrySerial ? engine->qualitySerial() : 0;
                    const int index = indices[(n + t) % int (std::size (indices))];
                    const int target = index >= 107 || index == 76 ? 2 : (n + t) % 2;

                    if (engine->requestQuality (index, target, s))
                        used[size_t (t)].push_back (s);
                }
            });

        // The audio thread re-keys every block; at the word's own rate and
        // with no failed preview it must never change the word.
        std::thread audio ([&]
        {
            while (! go.load (std::memory_order_acquire)) {}
            while (! done.load (std::memory_order_acquire))
                engine->rekeyQualityWord (48000);
        });

        go.store (true, std::memory_order_release);
        for (auto& t : threads)
            t.join();
        done.store (true, std::memory_order_release);
        audio.join();

        for (const auto& u : used)
            successes += u.size();
    }
};

TEST (QualityContention, EachSuccessConsumesOneSerial)
{
    Race race;
    const auto start = qualityWord::serial (race.engine->quality.load());
    race.run (true);

    std::vector<uint16_t> all;
    for (const auto& u : race.used)
        all.insert (all.end(), u.begin(), u.end());
    std::sort (all.begin(), all.end());

    EXPECT_EQ (std::adjacent_find (all.begin(), all.end()), all.end()) << "two successes carried the same serial";
    EXPECT_EQ (uint64_t (qualityWord::serial (race.engine->quality.load()) - start), race.successes);
    EXPECT_GT (race.successes, 0u);

    const auto w = race.engine->quality.load();
    EXPECT_EQ (w & 0xFC0000u, 0u);
    EXPECT_LE (qualityWord::dawPreset (w), maxPresetIndex);
    EXPECT_LE (qualityWord::iosPreset (w), maxPresetIndex);
}

TEST (QualityContention, WithoutASerialEveryRequestSucceeds)
{
    Race race;
    const auto start = qualityWord::serial (race.engine->quality.load());
    race.run (false);

    EXPECT_EQ (race.successes, uint64_t (Race::requesters * Race::iterations));
    EXPECT_EQ (uint64_t (qualityWord::serial (race.engine->quality.load()) - start), race.successes);
}

} // namespace
