// MonitorPanel::refresh in the full and compact views, reported as a share of
// the 100 ms refresh period (goal: at most 1 %). Needs an X display: without
// DISPLAY it runs itself again on a private Xvfb through the tests' launcher.
#include "editor/MonitorPanel.h"
#include "plugin/Engine.h"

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

struct Fixture
{
    juce::ScopedJuceInitialiser_GUI juce;
    cw::Engine engine;
    std::unique_ptr<MonitorPanel> panel;

    explicit Fixture (bool compact)
    {
        char name[] = "/tmp/morvanix-bench-XXXXXX";
        const std::string home = ::mkdtemp (name);
        ::setenv ("XDG_CONFIG_HOME", home.c_str(), 1);
        std::system (("mkdir -p '" + home + "/Corvel Works/Morvanix' && printf off > '" + home
                      + "/Corvel Works/Morvanix/UpdateChecks' && printf " + (compact ? "1" : "0") + " > '" + home
                      + "/Corvel Works/Morvanix/CompactEditor'").c_str());

        static std::atomic<int> target { 1 };
        panel = std::make_unique<MonitorPanel> (engine, [] (const char*, double) {}, "VST3", &target);
        panel->setResizeCallback ([] (int, int) { return true; });
        panel->addToDesktop (0);
        panel->setVisible (true);

        // A busy state: link up, streaming, a codec preset.
        engine.linkUp.store (true);
        engine.iosQualityChannel.store (true);
        engine.quality.store (cw::qualityWord::make (71, 86, false, false, 2, 48000));
        engine.blockHeaderFlags.store (0x1D);
        std::system (("rm -rf '" + home + "'").c_str());
    }
};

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
    std::printf ("\nShare of the 100 ms refresh period (goal <= 1%%):\n");

    for (const auto& [name, ns] : reporter.times)
        std::printf ("  %-18s %8.4f%%\n", name.c_str(), 100.0 * ns / periodNs);

    return 0;
}
