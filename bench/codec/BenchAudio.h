#pragma once

// What the codec preview benchmarks share: their input signals, runs of 256
// frames timed as audio seconds per CPU second, flush-to-zero as on the
// worker thread, and the timing of CodecInstance::create against the ring's
// headroom and the start-up backlog.

#include "codec/CodecInstance.h"
#include "codec/CodecPreviewWorker.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <vector>

#if defined(__SSE__)
 #include <xmmintrin.h>
#endif

namespace benchsupport
{

constexpr int runFrames = 256;

enum class Signal
{
    music,      // tones at -10 dBFS and above
    denormal,   // denormal samples of either sign
    noise,      // white noise with a tone: silence would flatter the lossy codecs
};

// 100 ms of stereo input at `rate`.
inline std::vector<float> makeInput (uint32_t rate, Signal signal)
{
    const int frames = int (rate / 10);
    std::vector<float> v (size_t (2 * frames));
    std::mt19937 rng (1);
    std::uniform_real_distribution<float> noise (-0.3f, 0.3f);

    for (int n = 0; n < frames; ++n)
    {
        const double t = double (n) / rate;
        float left = float (0.3 * std::sin (2.0 * 3.14159265358979 * 440.0 * t) + 0.1 * std::sin (t * 21000.0));
        float right = float (0.3 * std::sin (2.0 * 3.14159265358979 * 550.0 * t) - 0.1 * std::sin (t * 17000.0));

        if (signal == Signal::denormal)
        {
            left = n % 2 != 0 ? 1e-39f : -3e-40f;
            right = n % 3 != 0 ? -1e-39f : 2e-40f;
        }
        else if (signal == Signal::noise)
        {
            left = 0.5f * left + noise (rng);
            right = 0.5f * right + noise (rng);
        }

        v[size_t (2 * n)] = left;
        v[size_t (2 * n + 1)] = right;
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

// Flush-to-zero and denormals-are-zero for the scope, as the worker thread
// runs.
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

    FlushDenormals (const FlushDenormals&) = delete;
    FlushDenormals& operator= (const FlushDenormals&) = delete;

private:
    unsigned int saved = 0;
};

// CodecInstance::create, probe included. "ring_headroom_used" is the wall
// time of one creation over the 32512 frames the input ring holds before the
// audio side gives up; "backlog_used" over the start-up backlog, which it
// must stay below for the first frames to be ready when they are due.
inline void createInstance (benchmark::State& state, int preset, uint32_t rate)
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

    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    const double headroomSeconds = double (cw::CodecPreviewWorker::ringFrames - runFrames) / rate;
    const double backlogSeconds = double (cw::CodecPreviewWorker::startupTargetFor (preset, int (rate))) / rate;
    const double perCreation = elapsed.count() / double (std::max<benchmark::IterationCount> (state.iterations(), 1));
    state.counters["ring_headroom_used"] = perCreation / headroomSeconds;
    state.counters["backlog_used"] = perCreation / backlogSeconds;
}

} // namespace benchsupport
