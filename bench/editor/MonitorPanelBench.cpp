// The panel's benchmarks, reported as shares of the 100 ms refresh period:
// refresh here, painting and menu building beside it. Needs an X display: without
// DISPLAY it runs itself again on a private Xvfb through the tests' launcher.
#include "PanelBenchFixture.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace
{

using editorbench::Fixture;

void refreshIn (benchmark::State& state, bool compact)
{
    Fixture f (compact);

    for (auto _ : state)
        f.panel->refresh();
}

void BM_RefreshFull (benchmark::State& state)    { refreshIn (state, false); }
void BM_RefreshCompact (benchmark::State& state) { refreshIn (state, true); }

BENCHMARK (BM_RefreshFull)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_RefreshCompact)->Unit (benchmark::kMicrosecond);

// Keeps each run's mean time (ns) for the ratio printed after the table.
struct RatioReporter : benchmark::ConsoleReporter
{
    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);

        for (const auto& r : runs)
            if (r.run_type == Run::RT_Iteration && r.iterations > 0)
                times[r.benchmark_name()] = r.GetAdjustedRealTime() * 1000.0; // kMicrosecond
    }

    std::map<std::string, double> times;
};

} // namespace

int main (int argc, char** argv)
{
    if (std::getenv ("DISPLAY") == nullptr && std::getenv ("MORVANIX_BENCH_ON_XVFB") == nullptr)
    {
        ::setenv ("MORVANIX_BENCH_ON_XVFB", "1", 1);
        std::vector<char*> args { const_cast<char*> (MORVANIX_DISPLAY_LAUNCHER), const_cast<char*> (MORVANIX_INTERN_WM_ATOMS) };
        args.insert (args.end(), argv, argv + argc);
        args.push_back (nullptr);
        ::execv (MORVANIX_DISPLAY_LAUNCHER, args.data());
        std::perror ("editor_bench: cannot start the display launcher");
        return 1;
    }

    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown();

    constexpr double periodNs = 100e6;
    std::printf ("\nShare of the 100 ms refresh period:\n");

    // Painting may take up to 10 % of the period, everything else 1 %.
    for (const auto& [name, ns] : reporter.times)
        std::printf ("  %-24s %8.4f%%  (goal <= %d%%)\n", name.c_str(), 100.0 * ns / periodNs,
                     name.rfind ("BM_Paint", 0) == 0 ? 10 : 1);

    return 0;
}
