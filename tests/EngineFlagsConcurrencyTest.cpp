// Threads released together hammer the flags word. Each successful swap adds
// 32, so the serial must equal 32 x the swaps the threads saw succeed; a lost
// or doubled update breaks the equality or a bit's parity.
#include "plugin/Engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace
{

using namespace cw::flag;

// Four threads flip one state bit each while four more commit route changes against the same word,
// half with the exact check and half without. Refused commits are not counted, so the final serial
// can be compared with the successes.
TEST (EngineFlagsConcurrency, SerialCountsEverySuccessfulSwap)
{
    constexpr int iterations = 20000;

    auto engine = std::make_unique<cw::Engine>();
    engine->linkUp.store (true);

    std::atomic<bool> go { false };
    std::atomic<uint64_t> swaps { 0 };
    std::vector<std::thread> threads;

    // One owner per state bit: every set/clear it makes must succeed.
    const uint64_t ownedBits[] = { bypassed, offline, bounceProtect, linkEnabled };
    // One slot per owner thread, so the plain writes don't race; join makes them visible to the
    // checks.
    std::vector<uint64_t> ownedChanges (std::size (ownedBits), 0);

    for (size_t i = 0; i < std::size (ownedBits); ++i)
        threads.emplace_back ([&, i]
        {
            cw::FlagBit bit { &engine->flags, ownedBits[i] };
            while (! go.load (std::memory_order_acquire)) {}

            uint64_t changes = 0;
            for (int n = 0; n < iterations; ++n)
                changes += bit.change (! bit.isSet()) ? 1 : 0;

            ownedChanges[i] = changes;
            swaps.fetch_add (changes);
        });

    for (bool exact : { false, true, false, true })
        threads.emplace_back ([&, exact]
        {
            while (! go.load (std::memory_order_acquire)) {}

            uint64_t ok = 0;
            for (int n = 0; n < iterations; ++n)
            {
                // The word is read anew for each attempt. Another thread may swap in between, and
                // an exact commit is then refused and adds nothing to the tally.
                const auto w = engine->flags.load();
                ok += engine->setRouteIos ((n & 1) == 0, w, exact) ? 1 : 0;
            }
            swaps.fetch_add (ok);
        });

    const auto startWord = engine->flags.load();
    go.store (true, std::memory_order_release);

    for (auto& t : threads)
        t.join();

    const auto endWord = engine->flags.load();
    // Shifting by 5 drops the state bits and leaves the serial, so the difference is the number of
    // swaps since the start.
    EXPECT_EQ ((endWord >> 5) - (startWord >> 5), swaps.load());

    for (size_t i = 0; i < std::size (ownedBits); ++i)
    {
        EXPECT_EQ (ownedChanges[i], uint64_t (iterations)) << "bit " << ownedBits[i];
        // With 20000 successful flips the count is even, so an owned bit must end as it began; an
        // odd count would invert it.
        EXPECT_EQ ((endWord & ownedBits[i]) != 0, ((startWord & ownedBits[i]) != 0) != (ownedChanges[i] % 2 == 1));
    }
}

// Eight threads offer the same word in exact mode. The first swap moves the serial on, so the
// other seven no longer match and must be refused.
TEST (EngineFlagsConcurrency, OneExactRouteCommitWinsPerWord)
{
    constexpr int threadCount = 8;
    constexpr int rounds = 500;

    auto engine = std::make_unique<cw::Engine>();
    engine->linkUp.store (true);

    for (int round = 0; round < rounds; ++round)
    {
        const auto w = engine->flags.load();
        const bool on = (round & 1) == 0;
        std::atomic<bool> go { false };
        std::atomic<int> winners { 0 };
        std::vector<std::thread> threads;

        for (int i = 0; i < threadCount; ++i)
            threads.emplace_back ([&]
            {
                while (! go.load (std::memory_order_acquire)) {}
                winners.fetch_add (engine->setRouteIos (on, w, true) ? 1 : 0);
            });

        go.store (true, std::memory_order_release);
        for (auto& t : threads)
            t.join();

        ASSERT_EQ (winners.load(), 1) << "round " << round;
        ASSERT_EQ (engine->flags.load(), ((w + serialStep) & ~routeIos) | (on ? routeIos : 0));
    }

    // Every on -> off commit counted one discontinuity.
    EXPECT_EQ (engine->discontinuity.load(), rounds / 2);
}

} // namespace
