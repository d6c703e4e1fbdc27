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

// Keeps every benchmark's audio_s_per_cpu_s for the summary: the median
// when --benchmark_repetitions gives one, else the last run.
class SummaryReporter : public benchmark::ConsoleReporter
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

    void printSummary() const
    {
        // Each chain and the bare passes it carries.
        const std::pair<const char*, const char*> pairs[] = {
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

} // namespace

int main (int argc, char** argv)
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
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    reporter.printSummary();
    benchmark::Shutdown();
    return 0;
}
