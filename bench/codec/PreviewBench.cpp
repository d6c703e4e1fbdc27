// Speed of the codec preview as the worker runs it, as ratios to real time:
//  - instance/<preset>/<rate>: CodecInstance::process on runs of 256 frames,
//    flush-to-zero on as on the worker thread; "audio_s_per_cpu_s" is audio
//    seconds processed per CPU second.
//  - preview/<preset>/<rate>: the audio side and one worker pass per piece of
//    256 frames, the whole preview's cost per audio second.
//  - create/<preset>/<rate>: CodecInstance::create, probe included. While it
//    runs the input ring fills; "ring_headroom_used" is the creation time
//    over the 32512 frames (about 169 ms at 192 kHz) the ring holds before
//    the audio side gives up on the request; "backlog_used" is it over the
//    start-up backlog, which it must stay below for the first frames to be
//    ready when the audio side starts playing them.
//
// Run: build/<preset>/bench/preview_bench

#include "codec/CodecInstance.h"
#include "codec/CodecPreviewWorker.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#if defined(__SSE__)
 #include <xmmintrin.h>
#endif

namespace
{

constexpr int runFrames = 256;

// 100 ms of stereo music-like input at the DAW rate.
std::vector<float> makeInput (uint32_t rate)
{
    const int frames = int (rate / 10);
    std::vector<float> v (size_t (2 * frames));

    for (int n = 0; n < frames; ++n)
    {
        const double t = double (n) / rate;
        v[size_t (2 * n)] = float (0.3 * std::sin (2.0 * 3.14159265358979 * 440.0 * t) + 0.1 * std::sin (t * 21000.0));
        v[size_t (2 * n + 1)] = float (0.3 * std::sin (2.0 * 3.14159265358979 * 550.0 * t) - 0.1 * std::sin (t * 17000.0));
    }

    return v;
}

class FlushDenormals
{
public:
    FlushDenormals()
    {
       #if defined(__SSE__)
        saved = _mm_getcsr();
        _mm_setcsr (saved | 0x8040);
       #endif
    }

    ~FlushDenormals()
    {
       #if defined(__SSE__)
        _mm_setcsr (saved);
       #endif
    }

private:
    unsigned int saved = 0;
};

void instanceRun (benchmark::State& state, int preset, uint32_t rate)
{
    FlushDenormals ftz;
    auto instance = cw::CodecInstance::create (preset, rate);

    if (instance == nullptr)
    {
        state.SkipWithError ("create failed");
        return;
    }

    const auto audio = makeInput (rate);
    const int frames = int (audio.size() / 2);
    std::vector<float> out (audio.size());

    for (auto _ : state)
    {
        for (int start = 0; start < frames; start += runFrames)
        {
            const int n = std::min (runFrames, frames - start);

            if (! instance->process (audio.data() + 2 * start, n, out.data() + 2 * start))
                state.SkipWithError ("run failed");
        }

        benchmark::DoNotOptimize (out.data());
    }

    state.counters["audio_s_per_cpu_s"] = benchmark::Counter (double (state.iterations()) * frames / rate,
                                                              benchmark::Counter::kIsRate);
}

void previewRun (benchmark::State& state, int preset, int rate)
{
    FlushDenormals ftz;
    cw::CodecPreviewWorker worker (cw::CodecPreviewWorker::WithoutThread::forTests);
    const auto audio = makeInput (uint32_t (rate));
    const int frames = int (audio.size() / 2);
    std::vector<float> out (2 * runFrames);

    // Past the probe and the backlog, into steady delivery.
    for (int i = 0; i < 64; ++i)
    {
        worker.process (audio.data(), out.data(), runFrames, preset, rate, false);
        worker.pumpWorker();
    }

    for (auto _ : state)
    {
        for (int start = 0; start + runFrames <= frames; start += runFrames)
        {
            worker.process (audio.data() + 2 * start, out.data(), runFrames, preset, rate, false);
            worker.pumpWorker();
        }

        benchmark::DoNotOptimize (out.data());
    }

    if (worker.activePreset() != preset)
        state.SkipWithError ("the preview did not run");

    state.counters["audio_s_per_cpu_s"] = benchmark::Counter (double (state.iterations()) * (frames / runFrames * runFrames) / rate,
                                                              benchmark::Counter::kIsRate);
}

void createInstance (benchmark::State& state, int preset, uint32_t rate)
{
    FlushDenormals ftz;
    const auto started = std::chrono::steady_clock::now();

    for (auto _ : state)
    {
        auto instance = cw::CodecInstance::create (preset, rate);

        if (instance == nullptr)
            state.SkipWithError ("create failed");

        benchmark::DoNotOptimize (instance.get());
    }

    // Wall seconds per creation over the ring's headroom in seconds.
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    const double headroomSeconds = double (cw::CodecPreviewWorker::ringFrames - runFrames) / rate;
    const double backlogSeconds = double (cw::CodecPreviewWorker::startupTargetFor (preset, int (rate))) / rate;
    const double perCreation = elapsed.count() / double (std::max<benchmark::IterationCount> (state.iterations(), 1));
    state.counters["ring_headroom_used"] = perCreation / headroomSeconds;
    state.counters["backlog_used"] = perCreation / backlogSeconds;
}

void registerAll()
{
    struct Row { const char* label; int preset; };
    const Row presets[] = { { "pcm22050x16", 43 }, { "ima4", 107 }, { "mulaw", 108 }, { "alaw", 109 } };

    for (const uint32_t rate : { 48000u, 192000u })
    {
        for (const auto& p : presets)
        {
            const std::string suffix = std::string (p.label) + "/" + std::to_string (rate);
            benchmark::RegisterBenchmark (("instance/" + suffix).c_str(),
                                          [p, rate] (benchmark::State& s) { instanceRun (s, p.preset, rate); })
                ->Unit (benchmark::kMicrosecond);
            benchmark::RegisterBenchmark (("preview/" + suffix).c_str(),
                                          [p, rate] (benchmark::State& s) { previewRun (s, p.preset, int (rate)); })
                ->Unit (benchmark::kMicrosecond);
            benchmark::RegisterBenchmark (("create/" + suffix).c_str(),
                                          [p, rate] (benchmark::State& s) { createInstance (s, p.preset, rate); })
                ->Unit (benchmark::kMillisecond);
        }
    }
}

} // namespace

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    registerAll();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
