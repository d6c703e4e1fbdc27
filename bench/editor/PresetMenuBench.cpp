// Building the quality menu's preset menu, as a click on a codec control
// does: for the DAW output (selectability per row) and for the iOS output
// (the app's quality channel), at 48 kHz with the current preset ticked.
#include "PanelBenchFixture.h"

#include "editor/PanelMenus.h"

#include <benchmark/benchmark.h>

namespace
{

using editorbench::Fixture;

void buildFor (benchmark::State& state, int presetA, int presetB, int target)
{
    Fixture f (false);

    for (auto _ : state)
    {
        auto menu = buildPresetMenu (*f.panel, presetA, presetB, target, 48000, false);
        benchmark::DoNotOptimize (menu.getNumItems());
    }
}

void BM_BuildPresetMenuDaw (benchmark::State& state) { buildFor (state, 71, 71, 1); }
void BM_BuildPresetMenuIos (benchmark::State& state) { buildFor (state, 86, 86, 2); }

// Unit as MonitorPanelBench's ratio report expects.
BENCHMARK (BM_BuildPresetMenuDaw)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_BuildPresetMenuIos)->Unit (benchmark::kMicrosecond);

} // namespace
