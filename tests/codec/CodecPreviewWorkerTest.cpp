// The codec preview worker, both sides: the audio side's refusals, tags,
// inline PCM, backlog, delivery, underruns, fades and give-up, against a
// worker the test plays pass by pass; and the thread itself.
#include "codec/CodecInstance.h"
#include "codec/CodecPreviewWorker.h"
#include "tests/support/AddressSpaceCap.h"
#include "tests/support/AwaitPreview.h"
#include "tests/support/CountingNew.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>


namespace
{

using cw::CodecInstance;
using cw::CodecPreviewWorker;

constexpr auto withoutThread = CodecPreviewWorker::WithoutThread::forTests;

// A deterministic stereo test signal, frame i.
float sourceLeft (int64_t i)  { return float (0.4 * std::sin (double (i) * 0.0123)); }
float sourceRight (int64_t i) { return float (-0.3 * std::sin (double (i) * 0.0071 + 1.0)); }

// Feeds the worker piece by piece and keeps what the audio side played,
// beside a reference instance fed the same frames.
struct PreviewRun
{
    PreviewRun (int presetIndex, int dawRate)
        : preset (presetIndex), rate (dawRate), reference (CodecInstance::create (presetIndex, uint32_t (dawRate)))
    {
    }

    // One piece of n frames through the audio side; the worker takes every
    // frame waiting when pump is set.
    std::vector<float> piece (int n, bool pump, bool restart = false)
    {
        std::vector<float> src (2 * size_t (n)), dst (2 * size_t (n), 7.0f);

        for (int i = 0; i < n; ++i)
        {
            src[2 * size_t (i)] = sourceLeft (written + i);
            src[2 * size_t (i) + 1] = sourceRight (written + i);
        }

        worker.process (src.data(), dst.data(), n, preset, rate, restart);
        written += n;
        input.insert (input.end(), src.begin(), src.end());

        if (pump)
            while (worker.pumpWorker() != 0) {}

        return dst;
    }

    // The reference instance's output for input frames [from, from + n),
    // fed in runs of at most 256 (the chain is the same for any run sizes).
    std::vector<float> expected (int64_t from, int n)
    {
        while (referenceDone < from + n)
        {
            const int run = int (std::min<int64_t> (256, int64_t (input.size() / 2) - referenceDone));
            std::vector<float> out (2 * size_t (run));
            EXPECT_TRUE (reference->process (input.data() + 2 * referenceDone, run, out.data()));
            referenceOutput.insert (referenceOutput.end(), out.begin(), out.end());
            referenceDone += run;
        }

        return { referenceOutput.begin() + 2 * from, referenceOutput.begin() + 2 * (from + n) };
    }

    CodecPreviewWorker worker { withoutThread };
    int preset, rate;
    int64_t written = 0;
    std::vector<float> input;
    std::unique_ptr<CodecInstance> reference;
    std::vector<float> referenceOutput;
    int64_t referenceDone = 0;
};

bool allZero (const std::vector<float>& v)
{
    for (float s : v)
        if (s != 0.0f)
            return false;

    return true;
}

TEST (CodecPreviewWorker, RefusedRequestsPassDryAndClearTheTag)
{
    struct Case { const char* name; int preset, rate; };
    const Case cases[] = {
        { "none", 0, 48000 }, { "index 111", 111, 48000 }, { "negative", -3, 48000 },
        { "PCM above the host rate", 13, 48000 }, { "32-bit PCM at the host rate", 21, 48000 },
        { "rate below 8000", 66, 7999 }, { "rate above 192000", 66, 192001 },
    };

    for (const auto& c : cases)
    {
        CodecPreviewWorker w { withoutThread };
        const float src[4] = { 0.3f, -0.7f, 1.5f, 0.1f };
        float dst[4] = {};
        w.requestTag.store (12345);
        w.process (src, dst, 2, c.preset, c.rate, false);
        EXPECT_EQ (w.requestTag.load(), 0u) << c.name;
        EXPECT_EQ (std::memcmp (src, dst, sizeof src), 0) << c.name;
        EXPECT_EQ (w.activePreset(), 0) << c.name;
        EXPECT_EQ (w.writePosition.load(), 0u) << c.name;
    }
}

TEST (CodecPreviewWorker, PcmAtTheHostRateIsReducedInline)
{
    CodecPreviewWorker w { withoutThread };

    // 48 kHz 8-bit at 48 kHz: the grid is 1/128, clipped to 127/128.
    float block[8] = { 1.0f, 1.5f, -1.0f, 0.5f, -1.5f, 0.0f, 0.00390625f, -0.00390625f };
    w.process (block, block, 4, 25, 48000, false);
    const float expected[8] = { 127.0f / 128, 127.0f / 128, -1.0f, 0.5f, -1.0f, 0.0f, 1.0f / 128, -1.0f / 128 };
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (block[i], expected[i]) << i << ": halves round away from zero";

    EXPECT_EQ (w.activePreset(), 25);
    EXPECT_EQ (CodecPreviewWorker::tagPreset (w.requestTag.load()), 25);
    EXPECT_EQ (CodecPreviewWorker::tagRate (w.requestTag.load()), 48000);

    // 16-bit at 48 kHz (row 23) keeps 1/32768 steps, and nothing reaches the rings.
    float fine[2] = { 0.25f + 1.0f / 65536, -0.1f };
    w.process (fine, fine, 1, 23, 48000, false);
    EXPECT_EQ (fine[0], 0.25f + 1.0f / 32768);
    EXPECT_EQ (fine[1], std::round (-0.1f * 32768) / 32768);
    EXPECT_EQ (w.activePreset(), 23);
    EXPECT_EQ (w.writePosition.load(), 0u);
}

TEST (CodecPreviewWorker, TagsAndGenerations)
{
    CodecPreviewWorker w { withoutThread };
    float frame[2] = {};

    w.process (frame, frame, 1, 23, 48000, false);
    const auto first = w.requestTag.load();
    w.process (frame, frame, 1, 23, 48000, false);
    EXPECT_EQ (w.requestTag.load(), first) << "same preset and rate keep the tag";
    w.process (frame, frame, 1, 23, 48000, true);
    EXPECT_EQ (CodecPreviewWorker::tagGeneration (w.requestTag.load()), CodecPreviewWorker::tagGeneration (first) + 1) << "restart";

    // A worker status from an older generation answers nothing.
    w.process (frame, frame, 1, 107, 48000, false);
    EXPECT_EQ (w.activePreset(), 0) << "no answer yet is never negative";
    w.status.store (uint64_t (CodecPreviewWorker::tagGeneration (w.requestTag.load()) - 1) << 32 | 100);
    EXPECT_EQ (w.activePreset(), 0);
    w.giveUpTag.store (w.requestTag.load());
    EXPECT_EQ (w.activePreset(), -107) << "given up";

    w.generation = 0xFFFFFFFFu;
    w.process (frame, frame, 1, 23, 48000, true);
    EXPECT_EQ (CodecPreviewWorker::tagGeneration (w.requestTag.load()), 1u) << "generation 0 is never handed out";

    struct Target { int rate; uint32_t pcm, codec, limit; };
    const Target targets[] = { { 44100, 1536, 1792, 4352 }, { 48000, 1536, 2048, 4352 }, { 88200, 3072, 3584, 5644 },
                               { 96000, 3072, 3840, 6144 }, { 176400, 5888, 7168, 11289 }, { 192000, 6144, 7680, 12288 } };
    for (const auto& t : targets)
    {
        EXPECT_EQ (CodecPreviewWorker::startupTargetFor (23, t.rate), t.pcm) << t.rate;
        EXPECT_EQ (CodecPreviewWorker::startupTargetFor (66, t.rate), t.codec) << t.rate;
        EXPECT_EQ (CodecPreviewWorker::startupLimitFor (t.rate), t.limit) << t.rate;
    }
}

TEST (CodecPreviewWorker, TheBacklogCoversTheHostsLargestBlock)
{
    // A block plus one piece, rounded up to 256 frames, at most what the
    // rings carry; a request starts there only when the host's blocks are
    // larger than its own target. Host block 0: none known.
    struct Row { int preset, rate; uint32_t hostBlock, target, limit; };
    const Row rows[] = {
        { 66, 48000, 0, 2048, 4352 },       { 66, 48000, 512, 2048, 4352 },
        { 66, 48000, 2048, 2048, 4352 },    { 66, 48000, 2049, 2560, 4352 },
        { 23, 48000, 2048, 2304, 4352 },    { 66, 48000, 4096, 4352, 4352 },
        { 66, 48000, 8192, 8448, 8448 },    { 23, 44100, 8000, 8448, 8448 },
        { 66, 96000, 4096, 4352, 6144 },    { 66, 96000, 8192, 8448, 8448 },
        { 66, 192000, 4096, 7680, 12288 },  { 66, 192000, 16384, 16640, 16640 },
        { 23, 176400, 32256, 32512, 32512 }, { 66, 44100, 32768, 32512, 32512 },
        { 66, 48000, 0xFFFFFFFFu, 32512, 32512 },
    };

    for (const auto& r : rows)
    {
        EXPECT_EQ (CodecPreviewWorker::startupTargetFor (r.preset, r.rate, r.hostBlock), r.target) << r.rate << ", " << r.hostBlock;
        EXPECT_EQ (CodecPreviewWorker::startupLimitFor (r.rate, r.hostBlock), r.limit) << r.rate << ", " << r.hostBlock;
    }

    // A new tag takes the target for the block the audio side was told of.
    CodecPreviewWorker w { withoutThread };
    std::vector<float> src (512, 0.1f), dst (512);
    w.setHostBlockFrames (8192);
    w.process (src.data(), dst.data(), 256, 107, 48000, false);
    EXPECT_EQ (w.startupTarget.load(), 8448u);
}

// A block beyond the rings' bound: its last pieces are due before the worker
// can have seen them. They underrun, fade and are skipped; the request keeps
// running, and every frame played is still the processed frame exactly the
// backlog earlier, never an output entry written over by a newer frame.
TEST (CodecPreviewWorker, ABlockBeyondTheRingsUnderrunsAndNothingWorse)
{
    PreviewRun run (107, 48000);
    const int block = 32768, pieces = block / 256;
    run.worker.setHostBlockFrames (uint32_t (block));

    for (int b = 0; b < 6; ++b)
    {
        for (int i = 0; i < pieces; ++i)
        {
            const auto from = run.written - int64_t (run.worker.startupTarget.load());
            const auto out = run.piece (256, false);
            ASSERT_LE (uint64_t (run.written) - run.worker.clientReadPosition, uint64_t (CodecPreviewWorker::maxBacklog));

            for (float v : out)
                ASSERT_TRUE (std::isfinite (v) && std::abs (v) <= 1.0f);

            // Past the fade-in that follows the previous block's underrun.
            if (b >= 2 && i == pieces / 2)
            {
                ASSERT_EQ (out, run.expected (from, 256)) << "block " << b;
            }
        }

        while (run.worker.pumpWorker() != 0) {}
    }

    EXPECT_EQ (run.worker.activePreset(), 107) << "not given up";
    EXPECT_EQ (run.worker.startupTarget.load(), CodecPreviewWorker::maxBacklog);
    EXPECT_GE (run.worker.underruns.load(), 4u) << "one piece of every block";
}

TEST (CodecPreviewWorker, SilentUntilTheBacklogIsBuiltThenDelaysByExactlyTheTarget)
{
    struct Row { int preset, rate, silentPieces; };
    const Row rows[] = {
        { 107, 48000, 8 },   // 2048 frames of backlog
        { 107, 44100, 7 },   // 1792
        { 108, 96000, 15 },  // 3840
        { 43, 48000, 6 },    // PCM 22.05k/16: 1536
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (std::to_string (r.preset) + " at " + std::to_string (r.rate));
        PreviewRun run (r.preset, r.rate);
        ASSERT_NE (run.reference, nullptr);

        for (int i = 0; i < r.silentPieces; ++i)
        {
            ASSERT_TRUE (allZero (run.piece (256, true))) << "piece " << i;
            EXPECT_GT (run.worker.activePreset(), 0) << "answered by the first run";
        }

        EXPECT_EQ (CodecPreviewWorker::statusLatency (run.worker.status.load()), uint32_t (std::lround (run.reference->getLatency())));

        // From here every piece plays the processed frames of exactly the
        // target earlier, starting with the tag's first frame.
        const auto target = int64_t (run.worker.startupTarget.load());
        ASSERT_EQ (target, int64_t (r.silentPieces) * 256);

        for (int i = 0; i < 20; ++i)
        {
            const int n = i % 3 == 0 ? 256 : 100 + i;
            const auto from = run.written - target;
            ASSERT_EQ (run.piece (n, true), run.expected (from, n)) << "piece " << i;
        }

        EXPECT_EQ (int64_t (run.worker.startupTarget.load()), target) << "no underrun";
    }
}

TEST (CodecPreviewWorker, ARestartReusesTheInstanceAndItsLatency)
{
    PreviewRun run (108, 44100);

    for (int i = 0; i < 10; ++i)
        run.piece (256, true);

    const auto first = run.worker.status.load();
    ASSERT_GT (run.worker.activePreset(), 0);

    // Restart: a new generation, silence while the backlog is rebuilt, and
    // the same latency without a new probe.
    const auto restartAt = run.written;
    std::vector<float> played = run.piece (256, false, true);
    EXPECT_TRUE (allZero (played));
    EXPECT_EQ (run.worker.activePreset(), 0);
    run.worker.pumpWorker();
    const auto second = run.worker.status.load();
    EXPECT_EQ (CodecPreviewWorker::statusGeneration (second), CodecPreviewWorker::statusGeneration (first) + 1);
    EXPECT_EQ (CodecPreviewWorker::statusLatency (second), CodecPreviewWorker::statusLatency (first));

    for (int i = 1; i < 20; ++i)
    {
        const auto out = run.piece (256, true);
        played.insert (played.end(), out.begin(), out.end());
    }

    // The reset instance plays as a new one would from the restart on,
    // 1792 frames (7 pieces) late.
    auto fresh = CodecInstance::create (108, 44100);
    std::vector<float> expected (7 * 512, 0.0f);

    for (int i = 0; i < 13; ++i)
    {
        std::vector<float> out (512);
        ASSERT_TRUE (fresh->process (run.input.data() + 2 * (restartAt + 256 * i), 256, out.data()));
        expected.insert (expected.end(), out.begin(), out.end());
    }

    EXPECT_EQ (played, expected);
    EXPECT_FALSE (allZero (played));
}

TEST (CodecPreviewWorker, AFailedTagPlaysDryAndRepeatsItsStatus)
{
    // iLBC never runs in the preview: its instance is refused.
    CodecPreviewWorker w { withoutThread };
    std::vector<float> src (512, 0.25f), dst (512);

    for (int i = 0; i < 3; ++i)
        w.process (src.data(), dst.data(), 256, 110, 48000, false);

    ASSERT_EQ (w.pumpWorker(), 256u);
    EXPECT_EQ (w.activePreset(), -110);
    EXPECT_EQ (CodecPreviewWorker::statusLatency (w.status.load()), CodecPreviewWorker::failedLatency);

    // Each later run of the failed tag stores the failed status again.
    w.status.store (0);
    ASSERT_EQ (w.pumpWorker(), 256u);
    EXPECT_EQ (w.activePreset(), -110);

    w.process (src.data(), dst.data(), 256, 110, 48000, false);
    EXPECT_EQ (src, dst) << "dry";
    EXPECT_EQ (w.writePosition.load(), 768u) << "nothing more is written for a failed tag";

    // Another preset gets its own answer.
    w.process (src.data(), dst.data(), 256, 109, 48000, false);
    while (w.pumpWorker() != 0) {}
    EXPECT_EQ (w.activePreset(), 109);
}

TEST (CodecPreviewWorker, UnderrunsGrowTheBacklogAndFade)
{
    PreviewRun run (107, 48000);

    for (int i = 0; i < 30; ++i)
        run.piece (100, true);

    ASSERT_FALSE (allZero (run.piece (100, true)));

    // The worker stops. The delivered range is fully processed for 20 more
    // pieces; the 21st finds 48 of its 100 frames.
    for (int i = 0; i < 20; ++i)
        run.piece (100, false);

    std::vector<float> faded;

    for (int i = 0; i < 3; ++i)
    {
        const auto out = run.piece (100, false);
        faded.insert (faded.end(), out.begin(), out.end());
    }

    EXPECT_EQ (run.worker.startupTarget.load(), 2048u + 52u + 100u + 100u) << "every shortfall absorbed";
    const int delivered = 48;
    const auto lastDelivered = std::vector<float> (faded.begin() + 2 * (delivered - 1), faded.begin() + 2 * delivered);

    // Then one fade-out over 192 frames, across three pieces, from the last
    // frame delivered; zeros after it.
    for (int j = 0; j < 300 - delivered; ++j)
    {
        const float gain = j < 192 ? float (191 - j) / 192.0f : 0.0f;
        ASSERT_EQ (faded[size_t (2 * (delivered + j))], lastDelivered[0] * gain) << j;
        ASSERT_EQ (faded[size_t (2 * (delivered + j) + 1)], lastDelivered[1] * gain) << j;
    }

    // The worker catches up: the next audio fades in from the held frame (0).
    while (run.worker.pumpWorker() != 0) {}
    const auto expected = run.expected (run.written - int64_t (run.worker.startupTarget.load()), 100);
    const auto out = run.piece (100, true);

    for (int j = 0; j < 100; ++j)
    {
        const float f = float (191 - j) / 192.0f;
        ASSERT_EQ (out[size_t (2 * j)], expected[size_t (2 * j)] + (0.0f - expected[size_t (2 * j)]) * f) << j;
    }
}

TEST (CodecPreviewWorker, GrowthStopsAtTheLimitAndTheRestIsSkipped)
{
    PreviewRun run (107, 48000);

    for (int i = 0; i < 10; ++i)
        run.piece (256, true);

    // The worker stops. 2048 frames later the backlog holds nothing it
    // processed, and a piece of 100 falls short by all of it.
    for (int i = 0; i < 8; ++i)
        run.piece (256, false);

    const auto before = run.worker.clientReadPosition;
    run.piece (100, false);
    EXPECT_EQ (run.worker.startupTarget.load(), 2148u) << "absorbed whole";
    EXPECT_EQ (run.worker.clientReadPosition, before) << "nothing skipped";

    for (int i = 0; i < 8; ++i)
        run.piece (256, false);
    run.piece (104, false);
    ASSERT_EQ (run.worker.startupTarget.load(), 4300u);

    // The next 100 meet the limit: 52 absorbed, 48 skipped.
    run.piece (100, false);
    EXPECT_EQ (run.worker.startupTarget.load(), 4352u);
    EXPECT_EQ (run.worker.clientReadPosition, before + 48);

    for (int i = 0; i < 20; ++i)
        run.piece (256, false);
    EXPECT_EQ (run.worker.startupTarget.load(), 4352u);
    EXPECT_EQ (uint64_t (run.written) - run.worker.clientReadPosition, 4352u) << "the backlog stays at the limit";
}

TEST (CodecPreviewWorker, AFullRingGivesUpUntilTheNextTag)
{
    PreviewRun run (109, 48000);
    run.piece (256, true);

    // 32768 frames unread: the next piece does not fit.
    int pieces = 1;
    while (run.worker.activePreset() >= 0 && pieces < 200)
    {
        run.piece (256, false);
        ++pieces;
    }

    EXPECT_EQ (pieces, 130);
    EXPECT_EQ (run.worker.activePreset(), -109);
    EXPECT_EQ (run.worker.giveUpTag.load(), run.worker.requestTag.load());

    // Silent from now on, even after the worker has caught up.
    while (run.worker.pumpWorker() != 0) {}
    const auto written = run.worker.writePosition.load();
    EXPECT_TRUE (allZero (run.piece (256, true)));
    EXPECT_EQ (run.worker.writePosition.load(), written) << "nothing written for a given-up tag";

    // A restart starts over.
    run.piece (256, true, true);
    EXPECT_EQ (run.worker.activePreset(), 109);
}

TEST (CodecPreviewWorker, TheAudioSideNeverAllocates)
{
    // The worker's passes allocate (instances, probes) and are not counted.
    CodecPreviewWorker w { withoutThread };
    std::vector<float> src (512, 0.1f), dst (512);
    long counted = 0;

    auto pieces = [&] (int count, int preset, bool restart)
    {
        const auto before = testsupport::allocationsOnThisThread();
        for (int i = 0; i < count; ++i)
            w.process (src.data(), dst.data(), 256, preset, 48000, restart && i == 0);
        counted += testsupport::allocationsOnThisThread() - before;
    };

    pieces (1, 108, false);          // new tag, pending
    w.pumpWorker();
    pieces (12, 108, false);         // running; the worker stops: underruns
    pieces (2, 25, false);           // inline PCM
    pieces (1, 0, false);            // refused
    pieces (1, 110, false);
    while (w.pumpWorker() != 0) {}
    pieces (3, 110, false);          // failed: dry
    pieces (140, 109, true);         // to a full ring, then given up

    EXPECT_EQ (w.activePreset(), -109);
    EXPECT_EQ (counted, 0);
}

//==============================================================================
TEST (CodecPreviewWorkerThread, AnswersAndStops)
{
    for (const int preset : { 107, 110 })
    {
        CodecPreviewWorker w;
        std::vector<float> src (512, 0.1f), dst (512);
        w.process (src.data(), dst.data(), 256, preset, 48000, false);
        ASSERT_TRUE (testsupport::awaitPreviewAnswer (w));
        EXPECT_EQ (w.activePreset(), preset == 107 ? 107 : -110);
        ASSERT_TRUE (testsupport::awaitWorkerCaughtUp (w));
    }
}

// A host process that cannot start one more thread still gets a plug-in:
// the preview answers failed and plays dry instead of throwing out of the
// factory.
TEST (CodecPreviewWorkerThread, ANotStartedThreadAnswersFailedAndPlaysDry)
{
   #if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "address-space cap not possible under a sanitizer";
   #else
    if (testsupport::isFreshCopy())
    {
        if (! testsupport::capAddressSpace())
            ::_exit (2);

        try
        {
            CodecPreviewWorker w;
            std::vector<float> src (512, 0.25f), first (512, 7.0f), second (512, 7.0f);
            w.process (src.data(), first.data(), 256, 107, 48000, false);
            const int answered = w.activePreset();
            w.process (src.data(), second.data(), 256, 107, 48000, false);
            ::_exit (answered == -107 && first == src && second == src ? 0 : 3);
        }
        catch (...)
        {
            ::_exit (4);
        }
    }

    EXPECT_EQ (testsupport::runInFreshCopy ("CodecPreviewWorkerThread.ANotStartedThreadAnswersFailedAndPlaysDry"), 0)
        << "2: no cap, 3: wrong answer or output, 4: an exception left";
   #endif
}

} // namespace
