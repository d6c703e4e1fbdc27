// Speed of the codec building blocks as the preview chains use them: the two
// resampler passes (DAW rate to codec rate and back) alone, and with the
// G.711 or IMA4 stage between them (at equal rates, as at 8000 Hz for G.711
// and 48000 Hz for IMA4, the passes forward and the stage runs alone). Each benchmark reports audio seconds
// processed per CPU second ("audio_s_per_cpu_s"); the summary at the end sets every
// chain against the bare passes of the same audio.
//
// Run: build/<preset>/bench/codec_bench   (defaults to 0.1 s per benchmark)

#include "codec/PolyphaseResampler.h"
#include "codec/TelephonyCodec.h"

#include "AudioRateSummary.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#if defined(__SSE__)
 #include <xmmintrin.h>
#endif

namespace
{

constexpr int runFrames = 256;   // the worker's run length
constexpr int noCodec = 0;

enum class Input { music, denormal };

// 100 ms of stereo input at the DAW rate: two tones and some noise around
// -6 dBFS, or denormal samples of either sign.
std::vector<float> makeInput (uint32_t rate, Input kind)
{
    const int frames = int (rate / 10);
    std::vector<float> v (size_t (2 * frames));
    std::mt19937 rng (1);
    std::uniform_real_distribution<float> noise (-0.05f, 0.05f);

    for (int n = 0; n < frames; ++n)
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            const double t = double (n) / rate;
            float s = float (0.25 * std::sin (2.0 * 3.14159265358979 * (440.0 + 110.0 * ch) * t)
                             + 0.2 * std::sin (2.0 * 3.14159265358979 * 3150.0 * t)) + noise (rng);

            if (kind == Input::denormal)
                s = (rng() & 1) != 0 ? 1e-39f : -3e-40f;

            v[size_t (2 * n + ch)] = s;
        }
    }

    return v;
}

// The preview's chain without its FIFO: DAW rate -> codec rate -> stage ->
// DAW rate -> a sink that only reads the frames.
struct Chain
{
    cw::PolyphaseResampler input, output;
    cw::Ima4Codec ima4 {};
    int32_t kind = noCodec;
    float sinkSum = 0.0f;

    Chain (uint32_t dawRate, uint32_t codecRate, int32_t codecKind) : kind (codecKind)
    {
        input.configure (dawRate, codecRate);
        output.configure (codecRate, dawRate);
    }

    bool run (const float* frames, int count)
    {
        auto sink = [this] (const float* f, int n)
        {
            if (n > 0)
                sinkSum += f[2 * n - 1];

            return true;
        };
        auto toDaw = [&] (const float* f, int n) { return output.process (f, n, sink); };
        auto stage = [&] (const float* f, int n)
        {
            return kind == noCodec ? toDaw (f, n) : cw::TelephonyCodec::process (ima4, kind, f, n, toDaw);
        };
        return input.process (frames, count, stage);
    }
};

void runChain (benchmark::State& state, uint32_t dawRate, uint32_t codecRate, int32_t kind, Input inputKind, bool flushDenormals)
{
#if defined(__SSE__)
    const unsigned int savedCsr = _mm_getcsr();

    if (flushDenormals)
        _mm_setcsr (savedCsr | 0x8040);   // flush-to-zero and denormals-are-zero
#else
    if (flushDenormals)
    {
        state.SkipWithError ("no flush-to-zero control on this target");
        return;
    }
#endif

    const auto audio = makeInput (dawRate, inputKind);
    const int frames = int (audio.size() / 2);
    Chain chain (dawRate, codecRate, kind);

    for (auto _ : state)
    {
        for (int start = 0; start < frames; start += runFrames)
            if (! chain.run (audio.data() + 2 * start, std::min (runFrames, frames - start)))
                state.SkipWithError ("chain failed");

        benchmark::DoNotOptimize (chain.sinkSum);
    }

    state.counters["audio_s_per_cpu_s"] = benchmark::Counter (double (state.iterations()) * frames / dawRate,
                                                     benchmark::Counter::kIsRate);
#if defined(__SSE__)
    _mm_setcsr (savedCsr);
#endif
}

void registerAll()
{
    struct Row { const char* name; uint32_t dawRate, codecRate; int32_t kind; Input input; bool flush; };
    const Row rows[] = {
        { "passes/48000/8000",      48000,  8000,  noCodec,                        Input::music, false },
        { "passes/48000/11025",     48000,  11025, noCodec,                        Input::music, false },
        { "passes/48000/22050",     48000,  22050, noCodec,                        Input::music, false },
        { "passes/48000/44100",     48000,  44100, noCodec,                        Input::music, false },
        { "passes/192000/8000",     192000, 8000,  noCodec,                        Input::music, false },
        { "passes/192000/44100",    192000, 44100, noCodec,                        Input::music, false },
        { "passes/192000/48000",    192000, 48000, noCodec,                        Input::music, false },
        { "passes/44100/48000",     44100,  48000, noCodec,                        Input::music, false },
        { "mulaw/48000",            48000,  8000,  cw::TelephonyCodec::muLawKind,  Input::music, false },
        { "alaw/48000",             48000,  8000,  cw::TelephonyCodec::aLawKind,   Input::music, false },
        { "mulaw/8000",             8000,   8000,  cw::TelephonyCodec::muLawKind,  Input::music, false },
        { "alaw/8000",              8000,   8000,  cw::TelephonyCodec::aLawKind,   Input::music, false },
        { "ima4/48000",             48000,  48000, cw::TelephonyCodec::ima4Kind,   Input::music, false },
        { "mulaw/192000",           192000, 8000,  cw::TelephonyCodec::muLawKind,  Input::music, false },
        { "ima4/192000",            192000, 48000, cw::TelephonyCodec::ima4Kind,   Input::music, false },
        { "denormal/passes/48000/8000", 48000, 8000, noCodec,                      Input::denormal, false },
        { "denormal/mulaw/48000",   48000,  8000,  cw::TelephonyCodec::muLawKind,  Input::denormal, false },
        { "denormal/ima4/192000",   192000, 48000, cw::TelephonyCodec::ima4Kind,   Input::denormal, false },
        { "denormal-ftz/passes/48000/8000", 48000, 8000, noCodec,                  Input::denormal, true },
    };

    for (const auto& r : rows)
        benchmark::RegisterBenchmark (r.name, [r] (benchmark::State& s) { runChain (s, r.dawRate, r.codecRate, r.kind, r.input, r.flush); })
            ->Unit (benchmark::kMicrosecond);
}

} // namespace

int main (int argc, char** argv)
{
    // Each chain and the bare passes it carries.
    const benchsupport::ChainPairs pairs = {
        { "mulaw/48000", "passes/48000/8000" },
        { "alaw/48000", "passes/48000/8000" },
        { "mulaw/8000", nullptr },
        { "alaw/8000", nullptr },
        { "ima4/48000", nullptr },
        { "mulaw/192000", "passes/192000/8000" },
        { "ima4/192000", "passes/192000/48000" },
        { "denormal/passes/48000/8000", "passes/48000/8000" },
        { "denormal/mulaw/48000", "passes/48000/8000" },
        { "denormal/ima4/192000", "passes/192000/48000" },
        { "denormal-ftz/passes/48000/8000", "passes/48000/8000" },
    };

    return benchsupport::runWithSummary (argc, argv, registerAll, pairs);
}
