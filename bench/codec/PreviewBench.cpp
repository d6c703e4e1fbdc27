// Speed of the codec preview as the worker runs it, as ratios to real time:
//  - instance/<preset>/<rate>: CodecInstance::process on runs of 256 frames,
//    flush-to-zero on as on the worker thread; "audio_s_per_cpu_s" is audio
//    seconds processed per CPU second. The summary sets each against
//    passes/<rate>/<codec rate>, the bare resampler pair on the same audio.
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
#include "codec/PolyphaseResampler.h"

#include "AudioRateSummary.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#if defined(__SSE__)
 #include <xmmintrin.h>
#endif

namespace
{

constexpr int runFrames = 256;

// 100 ms of stereo music-like input at the DAW rate, or of denormals.
std::vector<float> makeInput (uint32_t rate, bool denormal = false)
{
    const int frames = int (rate / 10);
    std::vector<float> v (size_t (2 * frames));

    for (int n = 0; n < frames; ++n)
    {
        const double t = double (n) / rate;
        v[size_t (2 * n)] = float (0.3 * std::sin (2.0 * 3.14159265358979 * 440.0 * t) + 0.1 * std::sin (t * 21000.0));
        v[size_t (2 * n + 1)] = float (0.3 * std::sin (2.0 * 3.14159265358979 * 550.0 * t) - 0.1 * std::sin (t * 17000.0));

        if (denormal)
        {
            v[size_t (2 * n)] = n % 2 != 0 ? 1e-39f : -3e-40f;
            v[size_t (2 * n + 1)] = n % 3 != 0 ? -1e-39f : 2e-40f;
        }
    }

    return v;
}

// Runs of 256 frames of audio through run (in, n, out), counted as audio
// seconds per CPU second.
template <typename Run>
void timeRuns (benchmark::State& state, const std::vector<float>& audio, uint32_t rate, Run&& run)
{
    const int frames = int (audio.size() / 2);
    std::vector<float> out (audio.size());

    for (auto _ : state)
    {
        for (int start = 0; start < frames; start += runFrames)
        {
            const int n = std::min (runFrames, frames - start);

            if (! run (audio.data() + 2 * start, n, out.data() + 2 * start))
                state.SkipWithError ("run failed");
        }

        benchmark::DoNotOptimize (out.data());
    }

    state.counters["audio_s_per_cpu_s"] = benchmark::Counter (double (state.iterations()) * frames / rate,
                                                              benchmark::Counter::kIsRate);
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

void instanceRun (benchmark::State& state, int preset, uint32_t rate, bool denormal)
{
    FlushDenormals ftz;
    auto instance = cw::CodecInstance::create (preset, rate);

    if (instance == nullptr)
    {
        state.SkipWithError ("create failed");
        return;
    }

    timeRuns (state, makeInput (rate, denormal), rate,
              [&] (const float* in, int n, float* out) { return instance->process (in, n, out); });
}

// The two resampler passes alone, handing the frames to a sink that only
// reads them.
void passesRun (benchmark::State& state, uint32_t rate, uint32_t codecRate)
{
    FlushDenormals ftz;
    cw::PolyphaseResampler input, output;
    input.configure (rate, codecRate);
    output.configure (codecRate, rate);
    float sinkSum = 0.0f;

    timeRuns (state, makeInput (rate), rate, [&] (const float* in, int n, float*)
    {
        auto sink = [&] (const float* f, int count)
        {
            if (count > 0)
                sinkSum += f[2 * count - 1];

            return true;
        };
        auto toDaw = [&] (const float* f, int count) { return output.process (f, count, sink); };
        return input.process (in, n, toDaw);
    });

    benchmark::DoNotOptimize (sinkSum);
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

struct PresetRow { const char* label; int preset; uint32_t rate; uint32_t codecRate; };

const PresetRow presetRows[] = {
    { "pcm8000x16", 63, 48000, 8000 },      { "pcm11025x16", 58, 48000, 11025 },
    { "pcm22050x16", 43, 48000, 22050 },    { "pcm44100x16", 28, 48000, 44100 },
    { "mulaw", 108, 48000, 8000 },          { "alaw", 109, 48000, 8000 },
    { "ima4", 107, 48000, 48000 },
    { "pcm22050x16", 43, 192000, 22050 },   { "mulaw", 108, 192000, 8000 },
    { "alaw", 109, 192000, 8000 },          { "ima4", 107, 192000, 48000 },
};

std::string rowName (const char* kind, const PresetRow& r)
{
    return std::string (kind) + "/" + r.label + "/" + std::to_string (r.rate);
}

std::string passesName (uint32_t rate, uint32_t codecRate)
{
    return "passes/" + std::to_string (rate) + "/" + std::to_string (codecRate);
}

void registerAll()
{
    std::vector<std::pair<uint32_t, uint32_t>> passes;

    for (const auto& r : presetRows)
    {
        benchmark::RegisterBenchmark (rowName ("instance", r).c_str(),
                                      [r] (benchmark::State& s) { instanceRun (s, r.preset, r.rate, false); })
            ->Unit (benchmark::kMicrosecond);
        benchmark::RegisterBenchmark (rowName ("preview", r).c_str(),
                                      [r] (benchmark::State& s) { previewRun (s, r.preset, int (r.rate)); })
            ->Unit (benchmark::kMicrosecond);

        benchmark::RegisterBenchmark (rowName ("create", r).c_str(),
                                      [r] (benchmark::State& s) { createInstance (s, r.preset, r.rate); })
            ->Unit (benchmark::kMillisecond);

        if (r.rate != r.codecRate && std::find (passes.begin(), passes.end(), std::make_pair (r.rate, r.codecRate)) == passes.end())
            passes.emplace_back (r.rate, r.codecRate);
    }

    for (const auto& [rate, codecRate] : passes)
        benchmark::RegisterBenchmark (passesName (rate, codecRate).c_str(),
                                      [rate = rate, codecRate = codecRate] (benchmark::State& s) { passesRun (s, rate, codecRate); })
            ->Unit (benchmark::kMicrosecond);

    benchmark::RegisterBenchmark ("instance/denormal/mulaw/48000",
                                  [] (benchmark::State& s) { instanceRun (s, 108, 48000, true); })
        ->Unit (benchmark::kMicrosecond);
}

benchsupport::ChainPairs summaryPairs()
{
    // The names must outlive the summary; a deque never moves its strings.
    static std::deque<std::string> names;
    benchsupport::ChainPairs pairs;

    for (const auto& r : presetRows)
    {
        names.push_back (rowName ("instance", r));
        const char* chain = names.back().c_str();
        const char* baseline = nullptr;

        if (r.rate != r.codecRate)
        {
            names.push_back (passesName (r.rate, r.codecRate));
            baseline = names.back().c_str();
        }

        pairs.emplace_back (chain, baseline);
    }

    names.push_back ("passes/48000/8000");
    pairs.emplace_back ("instance/denormal/mulaw/48000", names.back().c_str());
    return pairs;
}

} // namespace

int main (int argc, char** argv)
{
    return benchsupport::runWithSummary (argc, argv, registerAll, summaryPairs());
}
