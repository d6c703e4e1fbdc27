// Threads released together, each owning one flag bit: the serial must grow
// by exactly 32 per change and the discontinuity counter by exactly the
// offline, protection and route-off changes.
#include "plugin/Engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace
{

TEST (FlagContention, SerialAndDiscontinuityCountEveryChange)
{
    constexpr int iterations = 20000;
    auto engine = std::make_unique<cw::Engine>();
    engine->linkUp.store (true);

    std::atomic<bool> go { false };
    std::atomic<uint64_t> changes { 0 }, discontinuities { 0 };

    auto run = [&] (auto body)
    {
        return std::thread ([&, body]
        {
            while (! go.load (std::memory_order_acquire)) {}
            uint64_t changed = 0, counted = 0;
            for (int n = 0; n < iterations; ++n)
                body (changed, counted);
            changes += changed;
            discontinuities += counted;
        });
    };

    // Only its owner changes each bit, so a before/after look at the bit
    // tells whether the owner's call changed it.
    std::vector<std::thread> threads;
    threads.push_back (run ([&] (uint64_t& changed, uint64_t& counted)
    {
        const bool was = engine->offline.isSet();
        engine->setOffline (! was);
        if (engine->offline.isSet() != was) { ++changed; ++counted; }
    }));
    threads.push_back (run ([&] (uint64_t& changed, uint64_t& counted)
    {
        const bool was = engine->bounceProtect.isSet();
        engine->setBounceProtection (! was);
        if (engine->bounceProtect.isSet() != was) { ++changed; ++counted; }
    }));
    threads.push_back (run ([&] (uint64_t& changed, uint64_t&)
    {
        changed += engine->bypassed.change (! engine->bypassed.isSet()) ? 1 : 0;
    }));
    threads.push_back (run ([&] (uint64_t& changed, uint64_t&)
    {
        changed += engine->linkEnabled.change (! engine->linkEnabled.isSet()) ? 1 : 0;
    }));
    threads.push_back (run ([&] (uint64_t& changed, uint64_t& counted)
    {
        const bool was = engine->routeIos.isSet();
        if (engine->setRouteIos (! was, engine->flags.load(), false))
        {
            ++changed;
            counted += was ? 1 : 0;
        }
    }));

    const auto startWord = engine->flags.load();
    go.store (true, std::memory_order_release);
    for (auto& t : threads)
        t.join();

    EXPECT_EQ ((engine->flags.load() >> 5) - (startWord >> 5), changes.load());
    EXPECT_EQ (uint64_t (engine->discontinuity.load()), discontinuities.load());
    EXPECT_GT (changes.load(), uint64_t (iterations));
}

} // namespace
