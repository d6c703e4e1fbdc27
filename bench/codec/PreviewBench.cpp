// Speed of the codec preview as the worker runs it, as ratios to real time:
//  - instance/<preset>/<rate>: CodecInstance::process on runs of 256 frames,
//    flush-to-zero on as on the worker thread; "audio_s_per_cpu_s" is audio
//    seconds processed per CPU second. The summary sets each against
//    passes/<rate>/<codec rate>, the bare resampler pair on the same audio.
//  - preview/<preset>/<rate>: the audio side and one worker pass per piece of
//    256 frames, the whole preview's cost per audio second.
//  - create/<preset>/<rate>: CodecInstance::create, probe included, against
//    the ring's headroom and the start-up backlog (BenchAudio.h).
//  - largeblock/<preset>/<rate>: a host block of 8192 frames written as the
//    process path writes it (all its pieces at once), then the worker's
//    passes that take it. "worker_x_realtime" is the worker's time per block
//    over the block's duration at the rate, "worst_block_x_realtime" the
//    slowest block's; the preview plays clean while the worker takes each
//    block within the next one's duration.
//
// Run: build/<preset>/bench/preview_bench

#include "codec/CodecInstance.h"
#include "codec/CodecPreviewWorker.h"
#include "codec/PolyphaseResampler.h"

#include "AudioRateSummary.h"
#include "BenchAudio.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <memory>
#include <string>
#include <vector>


namespace
{

using namespace benchsupport;

void instanceRun (benchmark::State& state, int preset, uint32_t rate, bool denormal)
{
    FlushDenormals ftz;
    auto instance = cw::CodecInstance::create (preset, rate);

    if (instance == nullptr)
    {
        state.SkipWithError ("create failed");
        return;
    }

    timeRuns (state, makeInput (rate, denormal ? Signal::denormal : Signal::music), rate,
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

    timeRuns (state, makeInput (rate, Signal::music), rate, [&] (const float* in, int n, float*)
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
    const auto audio = makeInput (uint32_t (rate), Signal::music);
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

void largeBlockRun (benchmark::State& state, int preset, int rate)
{
    constexpr int block = 8192;
    FlushDenormals ftz;
    cw::CodecPreviewWorker worker (cw::CodecPreviewWorker::WithoutThread::forTests);
    worker.setHostBlockFrames (block);
    const auto audio = makeInput (uint32_t (rate), Signal::music);
    const int frames = int (audio.size() / 2);
    std::vector<float> in (2 * runFrames), out (2 * runFrames);
    int64_t position = 0;
    double workerSeconds = 0.0, worstSeconds = 0.0;
    int64_t blocks = 0;

    auto oneBlock = [&]
    {
        for (int piece = 0; piece < block / runFrames; ++piece)
        {
            for (int i = 0; i < runFrames; ++i)
            {
                const auto at = size_t (2 * ((position + i) % frames));
                in[size_t (2 * i)] = audio[at];
                in[size_t (2 * i + 1)] = audio[at + 1];
            }

            worker.process (in.data(), out.data(), runFrames, preset, rate, false);
            position += runFrames;
        }

        const auto started = std::chrono::steady_clock::now();
        while (worker.pumpWorker() != 0) {}
        return std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    };

    // The first block builds the codec and its probe.
    for (int i = 0; i < 4; ++i)
        oneBlock();

    if (worker.activePreset() != preset)
    {
        state.SkipWithError ("the preview did not run");
        return;
    }

    for (auto _ : state)
    {
        const double seconds = oneBlock();
        state.SetIterationTime (seconds);
        workerSeconds += seconds;
        worstSeconds = std::max (worstSeconds, seconds);
        ++blocks;
        benchmark::DoNotOptimize (out.data());
    }

    const double blockSeconds = double (block) / rate;
    state.counters["worker_x_realtime"] = workerSeconds / double (std::max<int64_t> (blocks, 1)) / blockSeconds;
    state.counters["worst_block_x_realtime"] = worstSeconds / blockSeconds;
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

    // PCM at another rate, MP3, Opus and AAC-LC at 128 kbps.
    const std::pair<const char*, int> largeBlockPresets[] = { { "pcm22050x16", 43 }, { "mp3_128", 71 }, { "opus_128", 86 }, { "aaclc_128", 80 } };

    for (const auto& [label, preset] : largeBlockPresets)
        for (const int rate : { 48000, 96000, 192000 })
            benchmark::RegisterBenchmark ((std::string ("largeblock/") + label + "/" + std::to_string (rate)).c_str(),
                                          [preset = preset, rate] (benchmark::State& s) { largeBlockRun (s, preset, rate); })
                ->UseManualTime()
                ->Unit (benchmark::kMillisecond);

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
