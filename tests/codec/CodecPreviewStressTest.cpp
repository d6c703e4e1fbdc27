// The audio side and the real worker thread together, under load: requests
// that change, restart, fail mid-stream (a NaN in the input fails the chain)
// and fall behind. Each request plays a constant whose sign alternates from
// request to request, so audio left over in the output ring from an earlier
// request (or from a failed run) shows as a sample of the wrong sign.
#include "codec/CodecInstance.h"
#include "codec/CodecPreviewWorker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <random>
#include <thread>
#include <vector>

namespace
{

using cw::CodecPreviewWorker;

TEST (CodecPreviewStress, NeverPlaysAnotherRequestsAudio)
{
    CodecPreviewWorker worker;
    std::mt19937 rng (7);
    const int presets[] = { 107, 108, 43, 66, 23, 109, 110, 86 };
    const int pieceSizes[] = { 256, 256, 128, 1, 200, 64 };

    int preset = presets[0];
    float level = 0.5f;
    bool restart = true;
    int checkedPieces = 0;
    std::vector<float> src (512), dst (512);

    for (int piece = 0; piece < 6000; ++piece)
    {
        if (rng() % 60 == 0)
        {
            // A new request: another preset or a restart of this one.
            const int next = presets[rng() % std::size (presets)];
            restart = next == preset;
            preset = next;
            level = -level;
        }

        const int n = pieceSizes[rng() % std::size (pieceSizes)];
        std::fill (src.begin(), src.end(), level);
        const bool poisoned = rng() % 400 == 0;

        if (poisoned)
            src[size_t (rng() % uint32_t (2 * n))] = std::numeric_limits<float>::quiet_NaN();

        worker.process (src.data(), dst.data(), n, preset, 48000, restart);
        restart = false;

        if (piece % 8 == 0)
            std::this_thread::sleep_for (std::chrono::microseconds (1500));

        if (poisoned)
            continue;   // a failed request plays the dry input, NaN included

        ++checkedPieces;

        for (int i = 0; i < 2 * n; ++i)
        {
            // Resampler ringing and ADPCM overshoot stay well inside this.
            const float v = dst[size_t (i)] * (level > 0.0f ? 1.0f : -1.0f);
            ASSERT_TRUE (std::isfinite (v)) << "piece " << piece;
            ASSERT_GE (v, -0.25f) << "piece " << piece << ", preset " << preset << ", sample " << i;
            ASSERT_LE (v, 0.8f) << "piece " << piece << ", preset " << preset << ", sample " << i;
        }
    }

    EXPECT_GT (checkedPieces, 5000);
}

// Eight previews coding MP3 at once, one per thread as eight plug-in
// instances would, share only the LAME mutex: each codes exactly what it
// codes alone.
TEST (CodecPreviewStress, Mp3InstancesInParallelCodeAsAlone)
{
    constexpr int threads = 8, runs = 120;
    const int presets[threads] = { 66, 67, 71, 75, 66, 69, 73, 71 };

    auto input = [] (int seed)
    {
        std::mt19937 rng { uint32_t (seed) };
        std::uniform_real_distribution<float> noise (-0.4f, 0.4f);
        std::vector<float> v (2 * 256 * size_t (runs));
        for (auto& s : v)
            s = noise (rng);
        return v;
    };

    auto code = [&] (int t)
    {
        auto instance = cw::CodecInstance::create (presets[t], t % 2 == 0 ? 48000u : 44100u);
        const auto in = input (t);
        std::vector<float> out (in.size());

        for (int r = 0; r < runs && instance != nullptr; ++r)
            if (! instance->process (in.data() + 512 * r, 256, out.data() + 512 * r))
                out.clear();

        return instance != nullptr ? out : std::vector<float> {};
    };

    std::vector<std::vector<float>> alone (threads), together (threads);
    for (int t = 0; t < threads; ++t)
        alone[size_t (t)] = code (t);

    std::atomic<bool> go { false };
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back ([&, t]
        {
            while (! go.load()) {}
            together[size_t (t)] = code (t);
        });

    go.store (true);
    for (auto& w : workers)
        w.join();

    for (int t = 0; t < threads; ++t)
    {
        ASSERT_FALSE (alone[size_t (t)].empty()) << t;
        EXPECT_EQ (together[size_t (t)], alone[size_t (t)]) << t;
    }
}

} // namespace
