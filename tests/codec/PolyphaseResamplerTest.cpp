/*
 * Drives the resampler with tones, noise, constants and impulses, and compares what reaches the
 * ChainRecorder with figures worked out on their own. Nearly every test goes configure, then
 * process, then a look at the recorder's calls or samples; run does the feeding in pieces. Phase
 * and input history persist from one process call to the next, which is why chunk size must not
 * change the output and why reset has to clear them. Unequal rates convert through coefficient
 * tables, while equal rates hand the caller's frames straight on.
 */
#include "codec/PolyphaseResampler.h"

#include "ChainRecorder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace
{

using cw::PolyphaseResampler;

constexpr double pi = 3.14159265358979323846;

// The right channel is the left negated, so a filter that mixed the channels would cancel them
// instead of passing the tone.
std::vector<float> stereoTone (double amplitude, double hz, double rate, int frames)
{
    std::vector<float> v (size_t (2 * frames));

    for (int n = 0; n < frames; ++n)
    {
        const auto s = float (amplitude * std::sin (2.0 * pi * hz * n / rate));
        v[size_t (2 * n)] = s;
        v[size_t (2 * n + 1)] = -s;
    }

    return v;
}

std::vector<float> stereoNoise (int frames, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    std::vector<float> v (size_t (2 * frames));

    for (auto& s : v)
        s = dist (rng);

    return v;
}

// Feeds the input in pieces of `chunk` frames and collects everything.
ChainRecorder run (PolyphaseResampler& r, const std::vector<float>& input, int chunk)
{
    // The resampler is neither configured nor reset here, so a second run on it carries on from
    // the first. The last piece is cut short when the chunk does not divide the input.
    ChainRecorder out;
    const int frames = int (input.size() / 2);

    for (int start = 0; start < frames; start += chunk)
        EXPECT_TRUE (r.process (input.data() + 2 * start, std::min (chunk, frames - start), out));

    return out;
}

// Frames a fresh resampler has produced after `frames` input frames.
int64_t expectedOutputs (int64_t frames, uint32_t in, uint32_t out)
{
    // This is frames * out / in rounded up, because output 0 falls on input frame 0. From 44100 to
    // 48000 Hz, 1, 2 and 3 frames give 2, 3 and 4 outputs.
    return (frames * out + in - 1) / in;
}

// Amplitude of the component at hz, over a span holding whole periods.
double amplitudeAt (const std::vector<float>& stereo, int channel, int first, int count, double hz, double rate)
{
    // Correlating with both cosine and sine makes the result independent of phase, so the filter's
    // delay does not matter. A sine of amplitude A sums to A * count / 2 in magnitude, hence the
    // factor 2 / count. Parts of a period would leak other components into the sum.
    double re = 0.0, im = 0.0;

    for (int n = 0; n < count; ++n)
    {
        const double x = stereo[size_t (2 * (first + n) + channel)];
        re += x * std::cos (2.0 * pi * hz * n / rate);
        im += x * std::sin (2.0 * pi * hz * n / rate);
    }

    return 2.0 * std::hypot (re, im) / count;
}

// Takes in energy at every frequency, where amplitudeAt sees one, so the two together show what
// else is in the signal.
double rms (const std::vector<float>& stereo, int channel, int first, int count)
{
    double sum = 0.0;

    for (int n = 0; n < count; ++n)
    {
        const double x = stereo[size_t (2 * (first + n) + channel)];
        sum += x * x;
    }

    return std::sqrt (sum / count);
}

TEST (PolyphaseResampler, DesignsTheFilterFigures)
{
    struct Row { uint32_t in, out, taps, phases; double cutoff; };
    // The figures follow a pattern. Phases are out / gcd(in, out): 44100 / 300 = 147. The 11025 to
    // 48000 row would need 640 but has 512, so phases are rounded to a table there. Going up,
    // there are 80 taps and a cutoff of 0.935; going down, taps grow by in / out to an even number
    // (80 * 48000 / 44100 = 87.07 gives 88) and the cutoff shrinks by out / in.
    const Row rows[] = {
        { 48000,  44100,  88,   147, 0.859031 },
        { 44100,  48000,  80,   160, 0.935 },
        { 96000,  48000,  160,  1,   0.4675 },
        { 48000,  96000,  80,   2,   0.935 },
        { 88200,  44100,  160,  1,   0.4675 },
        { 192000, 48000,  320,  1,   0.23375 },
        { 48000,  8000,   480,  1,   0.155833 },
        { 8000,   48000,  80,   6,   0.935 },
        { 44100,  8000,   442,  80,  0.169615 },
        { 8000,   44100,  80,   441, 0.935 },
        { 176400, 8000,   1764, 20,  0.042404 },
        { 48000,  11025,  350,  147, 0.214758 },
        { 11025,  48000,  80,   512, 0.935 },
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (testing::Message() << r.in << " -> " << r.out);
        PolyphaseResampler resampler;
        ASSERT_TRUE (resampler.configure (r.in, r.out));
        EXPECT_EQ (resampler.getTaps(), r.taps);
        EXPECT_EQ (resampler.getPhases(), r.phases);

        // The upper bound is inclusive: there are phases + 1 tables, and the index after the last
        // returns null.
        for (uint32_t l = 0; l <= r.phases; ++l)
        {
            const float* c = resampler.getCoefficients (l);
            ASSERT_NE (c, nullptr);
            double sum = 0.0;

            for (uint32_t k = 0; k < r.taps; ++k)
            {
                ASSERT_TRUE (std::isfinite (c[k])) << "table " << l << " tap " << k;
                sum += c[k];
            }

            // A sum of 1 gives a constant input unit gain in every phase. Tables with different
            // sums would make the level ripple as the phase moves.
            ASSERT_NEAR (sum, 1.0, 1e-5) << "table " << l;
        }

        EXPECT_EQ (resampler.getCoefficients (r.phases + 1), nullptr);

        // Table 0 is centred on tap taps/2 (x = 0, where the sinc takes the
        // value cutoff). The ratio of its neighbour to it fixes the cutoff:
        // window(1) sin(cutoff pi) / (cutoff pi).
        const float* c0 = resampler.getCoefficients (0);
        const uint32_t centre = r.taps / 2;

        // Tap 0 is left out, since its mirror image would be tap number taps, one past the end.
        for (uint32_t j = 1; j < centre; ++j)
            ASSERT_EQ (c0[centre - j], c0[centre + j]) << "tap offset " << j;

        // The Blackman window, written around its centre and taken one tap away from it. Scaling a
        // table to sum 1 cancels in the ratio. With 160 taps and a cutoff of 0.4675 the expected
        // ratio is about 0.677.
        const double a = 2.0 * pi / r.taps;
        const double window1 = 0.42 + 0.5 * std::cos (a) + 0.08 * std::cos (2.0 * a);
        const double expectedRatio = window1 * std::sin (r.cutoff * pi) / (r.cutoff * pi);
        EXPECT_NEAR (double (c0[centre + 1]) / double (c0[centre]), expectedRatio, 1e-6);
    }
}

TEST (PolyphaseResampler, ConfigureRefusesRatesOutsideTheRange)
{
    struct Row { uint32_t in, out; bool accepted; };
    // Both limits, 8000 and 192000, are accepted, and the values just outside them are refused.
    const Row rows[] = {
        { 8000,   192000, true },
        { 192000, 8000,   true },
        { 48000,  48000,  true },
        { 0,      48000,  false },
        { 48000,  0,      false },
        { 0,      0,      false },
        { 7999,   48000,  false },
        { 48000,  192001, false },
    };

    for (const auto& r : rows)
    {
        PolyphaseResampler resampler;
        // Starting from a working setup shows that a refused configure clears it, instead of
        // leaving the old rates and tables in force.
        ASSERT_TRUE (resampler.configure (44100, 48000));
        EXPECT_EQ (resampler.configure (r.in, r.out), r.accepted) << r.in << " -> " << r.out;

        if (! r.accepted)
        {
            EXPECT_EQ (resampler.getInRate(), 0u);
            EXPECT_EQ (resampler.getOutRate(), 0u);
            EXPECT_EQ (resampler.getCoefficients (0), nullptr);
        }
    }
}

TEST (PolyphaseResampler, EqualRatesForwardTheCallersFramesInOneCall)
{
    PolyphaseResampler resampler;
    ASSERT_TRUE (resampler.configure (48000, 48000));
    EXPECT_EQ (resampler.getTaps(), 0u);
    EXPECT_EQ (resampler.getCoefficients (0), nullptr);

    const auto input = stereoNoise (1000, 1);

    // Even an empty run is passed on as one call of 0 frames, unlike a conversion, which makes no
    // call for it.
    for (int count : { 1000, 0 })
    {
        ChainRecorder out;
        EXPECT_TRUE (resampler.process (input.data(), count, out));
        ASSERT_EQ (out.calls, std::vector<int> { count });
        // The same pointer shows that the frames were handed on without being copied.
        EXPECT_EQ (out.lastPointer, input.data());
    }

    ChainRecorder failing;
    failing.failOnCall = 1;
    EXPECT_FALSE (resampler.process (input.data(), 1000, failing));

    // Configured to equal rates after a conversion: passes through again.
    ASSERT_TRUE (resampler.configure (48000, 8000));
    ASSERT_TRUE (resampler.configure (8000, 8000));
    ChainRecorder again;
    EXPECT_TRUE (resampler.process (input.data(), 1000, again));
    EXPECT_EQ (again.calls, std::vector<int> { 1000 });
}

TEST (PolyphaseResampler, RefusesMalformedRuns)
{
    const float frame[2] = { 0.0f, 0.0f };

    // 48000 takes the pass-through path and 8000 the converting one; both must refuse alike. A
    // null pointer is an error only when frames are claimed.
    for (uint32_t out : { 48000u, 8000u })
    {
        PolyphaseResampler resampler;
        ASSERT_TRUE (resampler.configure (48000, out));

        ChainRecorder rec;
        EXPECT_FALSE (resampler.process (nullptr, 1, rec));
        EXPECT_FALSE (resampler.process (frame, -1, rec));
        EXPECT_TRUE (rec.calls.empty());
        EXPECT_TRUE (resampler.process (nullptr, 0, rec));
    }
}

TEST (PolyphaseResampler, ZeroFramesAtDifferentRatesCallNothing)
{
    PolyphaseResampler resampler;
    ASSERT_TRUE (resampler.configure (44100, 48000));
    const float frame[2] = { 0.0f, 0.0f };
    ChainRecorder out;
    EXPECT_TRUE (resampler.process (frame, 0, out));
    EXPECT_TRUE (out.calls.empty());
}

TEST (PolyphaseResampler, OutputCountFollowsTheRatioWithoutDrift)
{
    // 44.1 -> 48 kHz from a fresh state: 2 frames out for the first frame in,
    // then 1; 96 -> 48 kHz: one out for each odd-numbered frame in.
    {
        PolyphaseResampler resampler;
        ASSERT_TRUE (resampler.configure (44100, 48000));
        // The value does not matter here, only how many frames come out of each single-frame call.
        const float frame[2] = { 0.25f, 0.25f };
        std::vector<int> perFrame;

        for (int i = 0; i < 3; ++i)
        {
            ChainRecorder out;
            ASSERT_TRUE (resampler.process (frame, 1, out));
            perFrame.push_back (out.frames());
        }

        EXPECT_EQ (perFrame, (std::vector<int> { 2, 1, 1 }));
    }
    {
        PolyphaseResampler resampler;
        ASSERT_TRUE (resampler.configure (96000, 48000));
        const float frame[2] = { 0.25f, 0.25f };
        std::vector<int> perFrame;

        for (int i = 0; i < 6; ++i)
        {
            ChainRecorder out;
            ASSERT_TRUE (resampler.process (frame, 1, out));
            perFrame.push_back (out.frames());
        }

        EXPECT_EQ (perFrame, (std::vector<int> { 1, 0, 1, 0, 1, 0 }));
    }

    // Over any chunking, exactly ceil(frames x out / in) frames have come out.
    struct Row { uint32_t in, out; };
    const Row rows[] = { { 44100, 48000 }, { 48000, 44100 }, { 48000, 8000 }, { 8000, 44100 },
                         { 11025, 48000 }, { 192000, 44100 }, { 176400, 8000 } };
    const auto input = stereoNoise (44100, 2);

    for (const auto& r : rows)
    {
        for (int chunk : { 1, 7, 256, 1000 })
        {
            PolyphaseResampler resampler;
            ASSERT_TRUE (resampler.configure (r.in, r.out));
            // Frame-by-frame feeding uses a tenth of the input. At 44100 to 48000 Hz that is 4410
            // frames in and 4800 out.
            const int frames = chunk == 1 ? 4410 : 44100;
            const std::vector<float> part (input.begin(), input.begin() + 2 * frames);
            const auto out = run (resampler, part, chunk);
            EXPECT_EQ (out.frames(), expectedOutputs (frames, r.in, r.out))
                << r.in << " -> " << r.out << " in pieces of " << chunk;
        }
    }

    // 441 frames make exactly 480, so each span ends at phase zero. One resampler takes all 100
    // spans, so a phase error carried from span to span would add up and miss 48000.
    PolyphaseResampler resampler;
    ASSERT_TRUE (resampler.configure (44100, 48000));
    const std::vector<float> span (input.begin(), input.begin() + 2 * 441);
    int produced = 0;

    for (int i = 0; i < 100; ++i)
        produced += run (resampler, span, 441).frames();

    EXPECT_EQ (produced, 48000);
}

TEST (PolyphaseResampler, EachOutputIsTheNearestPhaseTableOverTheHistory)
{
    // An impulse (left +1, right -1) at the first frame makes output j equal
    // to coefficient n of table l, n being the input frames that came after
    // the impulse and l the output's phase rounded to the nearest table.
    for (auto [in, out] : { std::pair { 44100u, 48000u }, { 48000u, 44100u }, { 11025u, 48000u },
                            { 96000u, 48000u }, { 8000u, 44100u } })
    {
        SCOPED_TRACE (testing::Message() << in << " -> " << out);
        PolyphaseResampler resampler;
        ASSERT_TRUE (resampler.configure (in, out));
        const uint32_t taps = resampler.getTaps();
        const uint32_t phases = resampler.getPhases();

        // 4 * taps floats are 2 * taps stereo frames, enough for the impulse to leave the history
        // and the loop below to reach its break. Pieces of 37 frames carry the history across many
        // calls.
        std::vector<float> input (size_t (4 * taps), 0.0f);
        input[0] = 1.0f;
        input[1] = -1.0f;
        const auto rec = run (resampler, input, 37);

        for (int j = 0; j < rec.frames(); ++j)
        {
            // Output j lies at input position j * in / out: n is its whole part and acc / out the
            // fraction. For j = 2 at 44100 to 48000 Hz, 88200 gives n = 1 and acc = 40200, and
            // 40200 * 160 / 48000 = 134 is the table. Adding out / 2 before dividing rounds to the
            // nearest.
            const uint64_t n = uint64_t (j) * in / out;
            if (n >= taps)
                break;

            const uint64_t acc = uint64_t (j) * in - n * out;
            const uint64_t l = (acc * phases + out / 2) / out;
            const float c = resampler.getCoefficients (uint32_t (l))[n];
            // Exact equality holds because the other inputs are zero, so the sum is a single
            // coefficient times 1 or -1.
            ASSERT_EQ (rec.samples[size_t (2 * j)], c) << "output " << j;
            ASSERT_EQ (rec.samples[size_t (2 * j + 1)], -c) << "output " << j;
        }
    }

    // The first three outputs at 44.1 -> 48 kHz: tables 0, 147 and 134.
    PolyphaseResampler resampler;
    ASSERT_TRUE (resampler.configure (44100, 48000));
    const float frames[4] = { 1.0f, 1.0f, 0.0f, 0.0f };
    ChainRecorder rec;
    ASSERT_TRUE (resampler.process (frames, 2, rec));
    // Two input frames are enough: outputs 0 and 1 need just the first, and output 2 is the one
    // that sees the impulse at tap 1.
    ASSERT_EQ (rec.frames(), 3);
    EXPECT_EQ (rec.samples[0], resampler.getCoefficients (0)[0]);
    EXPECT_EQ (rec.samples[2], resampler.getCoefficients (147)[0]);
    EXPECT_EQ (rec.samples[4], resampler.getCoefficients (134)[1]);
}

TEST (PolyphaseResampler, ConstantInputSettlesToItself)
{
    struct Row { uint32_t in, out; };
    const Row rows[] = { { 44100, 48000 }, { 48000, 8000 }, { 8000, 48000 }, { 11025, 48000 },
                         { 48000, 11025 }, { 176400, 8000 }, { 22050, 192000 } };

    for (const auto& r : rows)
    {
        PolyphaseResampler resampler;
        ASSERT_TRUE (resampler.configure (r.in, r.out));
        const int frames = int (4 * resampler.getTaps());
        const std::vector<float> input (size_t (2 * frames), 0.5f);
        const auto rec = run (resampler, input, 256);
        // From this output on, the history holds real input in every tap and none of the zeros it
        // started with. At 48000 to 8000 Hz that is 480 taps, so 80 of the 320 outputs are
        // skipped.
        const int settled = int (expectedOutputs (resampler.getTaps(), r.in, r.out));

        ASSERT_GT (rec.frames(), settled);

        for (int j = settled; j < rec.frames(); ++j)
            for (int ch = 0; ch < 2; ++ch)
                ASSERT_NEAR (rec.samples[size_t (2 * j + ch)], 0.5f, 1e-6f) << r.in << " -> " << r.out << " output " << j;
    }
}

TEST (PolyphaseResampler, HandsOnBlocksOf256AndStopsAtTheFirstFailure)
{
    // 8 -> 48 kHz makes exactly 6 frames per frame in: 100 in, 600 out.
    const auto input = stereoNoise (100, 3);

    PolyphaseResampler resampler;
    ASSERT_TRUE (resampler.configure (8000, 48000));
    ChainRecorder out;
    EXPECT_TRUE (resampler.process (input.data(), 100, out));
    EXPECT_EQ (out.calls, (std::vector<int> { 256, 256, 88 }));

    // Starts the next run from the same state, so the same 600 frames are due and the failure
    // falls on the second full block.
    resampler.reset();
    ChainRecorder failing;
    failing.failOnCall = 2;
    EXPECT_FALSE (resampler.process (input.data(), 100, failing));
    // The recorder has the refused call but not the 88-frame one, so nothing was handed on after
    // the failure.
    EXPECT_EQ (failing.calls, (std::vector<int> { 256, 256 }));

    // A failure on the last, short block is the result too.
    resampler.reset();
    ChainRecorder failingLast;
    failingLast.failOnCall = 3;
    EXPECT_FALSE (resampler.process (input.data(), 100, failingLast));
    EXPECT_EQ (failingLast.calls.size(), 3u);
}

TEST (PolyphaseResampler, PassesTheBandAndRejectsWhatWouldAlias)
{
    // Tones at 0.75 and 1.2 of the lower rate's Nyquist frequency. Down:
    // the first stays within 0.05 dB, the second (which would alias) drops at
    // least 90 dB. Up: the first passes and its images stay 90 dB down.
    struct Row { uint32_t in, out; };
    const Row rows[] = { { 48000, 8000 }, { 96000, 48000 }, { 44100, 8000 }, { 192000, 48000 },
                         { 8000, 48000 }, { 48000, 96000 } };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (testing::Message() << r.in << " -> " << r.out);
        // For 48000 to 8000 Hz this is 4000 Hz, which puts the tones at 3000 and 4800 Hz;
        // unfiltered, the second would fold to 3200 Hz.
        const double lowerNyquist = 0.5 * std::min (r.in, r.out);
        const double amplitude = 0.5;
        const int inFrames = int (r.in / 2);

        // A multiple of 80 output samples holds whole periods of every tone
        // measured: 8 and 5 samples (the alias) down, 16 up.
        const int span = int (r.out / 10) / 80 * 80;

        PolyphaseResampler pass;
        ASSERT_TRUE (pass.configure (r.in, r.out));
        const auto passed = run (pass, stereoTone (amplitude, 0.75 * lowerNyquist, r.in, inFrames), 256);
        // Measures the last tenth of a second of a half-second tone. The assertion makes sure the
        // filter has filled with tone before the span begins.
        const int first = passed.frames() - span;
        ASSERT_GT (first, int (expectedOutputs (pass.getTaps(), r.in, r.out)));

        for (int ch = 0; ch < 2; ++ch)
        {
            // 0.05 dB is a gain error of about 0.6 percent.
            const double gainDb = 20.0 * std::log10 (amplitudeAt (passed.samples, ch, first, span, 0.75 * lowerNyquist, r.out) / amplitude);
            EXPECT_LT (std::abs (gainDb), 0.05) << "channel " << ch;
        }

        if (r.out < r.in)
        {
            PolyphaseResampler stop;
            ASSERT_TRUE (stop.configure (r.in, r.out));
            const auto stopped = run (stop, stereoTone (amplitude, 1.2 * lowerNyquist, r.in, inFrames), 256);

            for (int ch = 0; ch < 2; ++ch)
            {
                // RMS is used because whatever is left counts, wherever it lands. Both runs have
                // the same rates and input length, so first from the passed tone fits here too.
                const double levelDb = 20.0 * std::log10 (rms (stopped.samples, ch, first, span) / (amplitude / std::sqrt (2.0)));
                EXPECT_LT (levelDb, -90.0) << "channel " << ch;
            }
        }
        else
        {
            for (int ch = 0; ch < 2; ++ch)
            {
                const double total = rms (passed.samples, ch, first, span);
                const double tone = amplitudeAt (passed.samples, ch, first, span, 0.75 * lowerNyquist, r.out) / std::sqrt (2.0);
                // What remains after taking the tone's power from the total is images and noise.
                // Powers call for 10 log10, and the floor of 1e-30 keeps rounding from handing the
                // logarithm zero or a negative number.
                const double residualDb = 10.0 * std::log10 (std::max (total * total - tone * tone, 1e-30) / (tone * tone));
                EXPECT_LT (residualDb, -90.0) << "channel " << ch;
            }
        }
    }
}

TEST (PolyphaseResampler, ResetReturnsToTheFreshState)
{
    const auto noise = stereoNoise (3000, 4);
    const auto probe = stereoNoise (2000, 5);

    for (auto [in, out] : { std::pair { 44100u, 48000u }, { 48000u, 8000u } })
    {
        PolyphaseResampler fresh;
        ASSERT_TRUE (fresh.configure (in, out));
        const auto expected = run (fresh, probe, 256);

        PolyphaseResampler used;
        ASSERT_TRUE (used.configure (in, out));
        // 2999 frames stop partway through the rate cycle for both pairs (2999 = 20 * 147 + 59,
        // and 499 * 6 + 5), so reset must clear the phase as well as the noise in the history.
        run (used, std::vector<float> (noise.begin(), noise.begin() + 2 * 2999), 256);
        used.reset();
        const auto afterReset = run (used, probe, 256);

        EXPECT_EQ (afterReset.samples, expected.samples) << in << " -> " << out;
    }
}

TEST (PolyphaseResampler, GreatestCommonDivisor)
{
    struct Row { uint32_t a, b, gcd; };
    // With one zero the other number is the result, and two zeros give 0. The last row is the
    // largest 32-bit value, 65535 * 65537, so it also covers the top of the range.
    const Row rows[] = {
        { 48000, 44100, 300 }, { 44100, 48000, 300 }, { 11025, 48000, 75 }, { 8000, 176400, 400 },
        { 0, 5, 5 }, { 5, 0, 5 }, { 0, 0, 0 }, { 7, 7, 7 }, { 4294967295u, 65535, 65535 },
    };

    for (const auto& r : rows)
        EXPECT_EQ (cw::greatestCommonDivisor (r.a, r.b), r.gcd) << r.a << ", " << r.b;
}

} // namespace
