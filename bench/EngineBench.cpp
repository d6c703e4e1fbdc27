// Steady-state cost of one 256-frame block at 48 kHz through
// cw::Engine::processBlock, against copying the same 2 x 256 floats.
// Prints each process benchmark's time as a multiple of BM_Memcpy's.
#include "plugin/Engine.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace
{

constexpr int frames = 256;
constexpr double minSeconds = 0.2;

struct Block
{
    // Each vector holds 256 zeros until the constructor fills the two inputs, so the outputs start
    // silent.
    std::vector<float> inL = std::vector<float> (frames), inR = std::vector<float> (frames);
    std::vector<float> outL = std::vector<float> (frames), outR = std::vector<float> (frames);

    Block()
    {
        for (int i = 0; i < frames; ++i)
        {
            // Ramps from -0.5 to just under 0.5. The periods of 61 and 53 frames keep the channels
            // different: at i = 53 the left is at about 0.37 while the right is back at -0.5.
            inL[size_t (i)] = float (i % 61) / 61.0f - 0.5f;
            inR[size_t (i)] = float (i % 53) / 53.0f - 0.5f;
        }
    }
};

void BM_Memcpy (benchmark::State& state)
{
    Block b;

    for (auto _ : state)
    {
        std::memcpy (b.outL.data(), b.inL.data(), frames * sizeof (float));
        std::memcpy (b.outR.data(), b.inR.data(), frames * sizeof (float));
        // Makes the copied samples count as observed; without it the compiler could drop the
        // copies and the baseline would be meaningless.
        benchmark::ClobberMemory();
    }
}

// Runs the engine long enough to reach its steady state, then times blocks.
void processBlocks (benchmark::State& state, cw::Engine& engine, bool releaseSlots)
{
    Block b;
    const float* in[2] = { b.inL.data(), b.inR.data() };
    float* out[2] = { b.outL.data(), b.outR.data() };
    // Shared by the warm-up and the timed loop, so each header continues where the last block
    // ended, with no jump when timing starts.
    int64_t position = 0;

    auto one = [&]
    {
        auto header = cw::emptyPacketHeader();
        header.flags = cw::packetFlag::noBarBeat | cw::packetFlag::transport | cw::packetFlag::playing | cw::packetFlag::positionValid;
        header.position = position;
        position += frames;
        engine.processBlock (in, out, frames, header);

        // Only BM_ProcessLinkUp asks for this, so its time per block includes this call as well.
        if (releaseSlots)
            engine.skipQueuedPackets();
    };

    // 400 blocks are 102400 frames, about 2.1 s at 48 kHz, well past the 12000 frames of
    // BM_ProcessDelay. They run before the state loop and are not timed.
    for (int n = 0; n < 400; ++n)
        one();

    for (auto _ : state)
    {
        one();
        benchmark::ClobberMemory();
    }
}

void BM_ProcessDry (benchmark::State& state)
{
    auto engine = std::make_unique<cw::Engine>();
    processBlocks (state, *engine, false);
}

void BM_ProcessDelay (benchmark::State& state)
{
    auto engine = std::make_unique<cw::Engine>();
    // Set before the warm-up, so the 400 untimed blocks already run with the delay on.
    engine->alignEnabled.store (true);
    engine->delayMs.store (250);   // 12000 frames at 48 kHz
    processBlocks (state, *engine, false);
}

void BM_ProcessLinkUp (benchmark::State& state)
{
    auto engine = std::make_unique<cw::Engine>();
    engine->linkUp.store (true);
    processBlocks (state, *engine, true);
}

BENCHMARK (BM_Memcpy)->MinTime (minSeconds);
BENCHMARK (BM_ProcessDry)->MinTime (minSeconds);
BENCHMARK (BM_ProcessDelay)->MinTime (minSeconds);
BENCHMARK (BM_ProcessLinkUp)->MinTime (minSeconds);

// Keeps each run's time per iteration for the ratios printed at the end.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    // Colour only on a terminal: CI logs keep plain text.
    RatioReporter() : ConsoleReporter (isatty (STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);

        // Aggregates such as mean or median are passed over; with repetitions the last one's time
        // stays.
        for (const auto& r : runs)
            if (r.run_type == Run::RT_Iteration && r.iterations > 0)
            {
                const auto name = r.benchmark_name();
                // MinTime appends a suffix to the name, so "BM_Memcpy/min_time:0.200" is stored as
                // "BM_Memcpy", the key that main looks up.
                times[name.substr (0, name.find ('/'))] = r.GetAdjustedRealTime();
            }
    }

    std::map<std::string, double> times;
};

} // namespace

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown();

    // A filter on the command line can leave the baseline out. The time is then 0 and no ratios
    // are printed, which also avoids dividing by zero.
    const auto base = reporter.times.find ("BM_Memcpy");
    const auto memcpyTime = base != reporter.times.end() ? base->second : 0.0;

    if (memcpyTime > 0.0)
    {
        std::printf ("\nRatio to BM_Memcpy (same 2 x %d floats):\n", frames);

        // The prefix test leaves BM_Memcpy itself out; the map gives the rest in alphabetical
        // order.
        for (const auto& [name, t] : reporter.times)
            if (name.rfind ("BM_Process", 0) == 0)
                std::printf ("  %-18s %6.2fx\n", name.c_str(), t / memcpyTime);
    }

    return 0;
}
