#pragma once

// For the codec benchmarks: a console reporter that keeps each benchmark's
// "audio_s_per_cpu_s" (the median when --benchmark_repetitions gives one,
// else the last run) and prints, after the table, each chain against the
// bare resampler passes it carries; and the main both binaries share.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace benchsupport
{

// A chain's benchmark name and its baseline's (null: none).
using ChainPairs = std::vector<std::pair<const char*, const char*>>;

class AudioRateSummary : public benchmark::ConsoleReporter
{
public:
    void ReportRuns (const std::vector<Run>& runs) override
    {
        for (const auto& run : runs)
        {
            const auto it = run.counters.find ("audio_s_per_cpu_s");

            if (it == run.counters.end())
                continue;

            const std::string name = run.run_name.str();
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";

            if (median)
                haveMedian[name] = true;

            if (median || (run.run_type == Run::RT_Iteration && ! haveMedian[name]))
                audioX[name] = it->second.value;
        }

        ConsoleReporter::ReportRuns (runs);
    }

    void printSummary (const ChainPairs& pairs) const
    {
        std::printf ("\n%-34s %14s %14s %12s\n", "audio seconds per CPU second", "chain", "bare passes", "overhead");

        for (const auto& [name, value] : audioX)
            if (name.rfind ("passes/", 0) == 0)
                std::printf ("%-34s %14.1f\n", name.c_str(), value);

        for (const auto& [chain, passes] : pairs)
        {
            const auto c = audioX.find (chain);

            if (c == audioX.end())
                continue;

            const auto p = passes != nullptr ? audioX.find (passes) : audioX.end();

            if (p == audioX.end())
                std::printf ("%-34s %14.1f %14s %12s\n", chain, c->second, "-", "-");
            else
                std::printf ("%-34s %14.1f %14.1f %+11.1f%%\n", chain, c->second, p->second,
                             100.0 * (p->second / c->second - 1.0));
        }
    }

private:
    std::map<std::string, double> audioX;
    std::map<std::string, bool> haveMedian;
};

// Runs what registerAll registers (0.1 s per benchmark unless the command
// line says otherwise), then the summary.
template <typename RegisterAll>
int runWithSummary (int argc, char** argv, RegisterAll&& registerAll, const ChainPairs& pairs)
{
    std::vector<char*> args (argv, argv + argc);
    char defaultMinTime[] = "--benchmark_min_time=0.1";
    bool minTimeGiven = false;

    for (int i = 1; i < argc; ++i)
        minTimeGiven = minTimeGiven || std::strncmp (argv[i], "--benchmark_min_time", 20) == 0;

    if (! minTimeGiven)
        args.insert (args.begin() + 1, defaultMinTime);

    int count = int (args.size());
    benchmark::Initialize (&count, args.data());

    if (benchmark::ReportUnrecognizedArguments (count, args.data()))
        return 1;

    registerAll();
    AudioRateSummary reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    reporter.printSummary (pairs);
    benchmark::Shutdown();
    return 0;
}

} // namespace benchsupport
