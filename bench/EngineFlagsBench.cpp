#include "plugin/Engine.h"

#include <benchmark/benchmark.h>

#include <memory>

// Cost of the per-block bypass update, taken on every block the host sends.
static void BM_BypassToggle (benchmark::State& state)
{
    auto engine = std::make_unique<cw::Engine>();
    bool on = false;

    for (auto _ : state)
    {
        on = ! on;
        benchmark::DoNotOptimize (engine->bypassed.change (on));
    }
}
BENCHMARK (BM_BypassToggle);
