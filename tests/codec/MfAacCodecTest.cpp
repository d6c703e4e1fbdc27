// The AAC-LC codec object against a scripted runtime and transform pair:
// what open and shutdown touch on every failure, the block streaming, the
// drain loops' outcomes, and the probe's steps. Every row ends with the
// counts balanced and no fake object alive, which is where a reference
// kept on a failure path shows.
#include "codec/MfAacCodec.h"
#include "platform/MediaFoundationAac.h"

#include "ChainRecorder.h"
#include "FakeMediaFoundation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace
{

using namespace fakemf;
using cw::MfAacCodec;

// The codec works on the caller's fake, so the fake has to outlive it. Tests declare the fake
// first, and destruction in reverse order then ends the codec before it.
std::unique_ptr<MfAacCodec> codecOn (FakeMediaFoundation& fake)
{
    return std::make_unique<MfAacCodec> (fake, &FakeMediaFoundation::available);
}

// Destroys the codec and then reads the log, so releases made in the destructor count as well. It
// takes the owning pointer by reference because the codec must be gone before the checks run.
void expectBalancedAfterShutdown (FakeMediaFoundation& fake, std::unique_ptr<MfAacCodec>& codec, const std::string& name)
{
    codec.reset();
    const auto& log = fake.log;
    // A failed CoInitializeEx must not be paired with CoUninitialize, but S_FALSE is a success
    // code and must be. MFStartup follows the same rule: only a successful start is matched by a
    // shutdown.
    EXPECT_EQ (log.coUninit, fake.coInitResult >= 0 ? log.coInit : 0) << name;
    EXPECT_EQ (log.frees, log.loads) << name;
    EXPECT_EQ (log.shutdowns, fake.startupResult >= 0 ? log.startups : 0) << name;
    EXPECT_EQ (FakeMediaFoundation::live, 0) << name << ": objects alive";
}

//==============================================================================
TEST (MfAacCodecOpen, EveryFailureUndoesExactlyWhatWasDone)
{
    struct Row
    {
        std::string name;
        uint32_t rate, kbps;
        std::function<void (FakeMediaFoundation&)> script;
        bool opens;
        int coInit, loads, startups, creates;   // -1: not checked
    };

    // The four counts show how far open got before it stopped. A failing encoder stops at one
    // create and a failing decoder at two, so the encoder is made first. 16000 bytes/s is exactly
    // 128 kbps, hence 16001 and 12000 (96 kbps) are refused. The search for a decoder output type
    // covers indices 0 to 31.
    std::vector<Row> rows = {
        { "44100/64 refused", 44100, 64, nullptr, false, 0, 0, 0, 0 },
        { "48000/320 refused", 48000, 320, nullptr, false, 0, 0, 0, 0 },
        { "32000/128 refused", 32000, 128, nullptr, false, 0, 0, 0, 0 },
        { "opens", 48000, 128, nullptr, true, 1, 1, 1, 2 },
        { "opens at 44100/96", 44100, 96, nullptr, true, 1, 1, 1, 2 },
        { "probe says no", 48000, 128, [] (auto& f) { f.probeAnswer = false; }, false, 0, 0, 0, 0 },
        { "COM fails", 48000, 128, [] (auto& f) { f.coInitResult = cw::E_FAIL; }, false, 1, 0, 0, 0 },
        { "COM already initialised", 48000, 128, [] (auto& f) { f.coInitResult = cw::S_FALSE; }, true, 1, 1, 1, 2 },
        { "load fails", 48000, 128, [] (auto& f) { f.loadFails = true; }, false, 1, 0, 0, 0 },
        { "MFStartup fails", 48000, 128, [] (auto& f) { f.startupResult = cw::E_FAIL; }, false, 1, 1, 1, 0 },
        { "encoder not created", 48000, 128, [] (auto& f) { f.encoder.create = cw::REGDB_E_CLASSNOTREG; }, false, 1, 1, 1, 1 },
        { "decoder not created", 48000, 128, [] (auto& f) { f.decoder.create = cw::REGDB_E_CLASSNOTREG; }, false, 1, 1, 1, 2 },
        { "encoder input type refused", 48000, 128, [] (auto& f) { f.encoder.setInput = cw::MF_E_INVALIDMEDIATYPE; }, false, -1, -1, -1, 2 },
        { "encoder output type refused", 48000, 128, [] (auto& f) { f.encoder.setOutput = cw::MF_E_INVALIDMEDIATYPE; }, false, -1, -1, -1, 2 },
        { "no current type", 48000, 128, [] (auto& f) { f.encoder.getCurrent = cw::E_FAIL; }, false, -1, -1, -1, 2 },
        { "decoder input refused", 48000, 128, [] (auto& f) { f.decoder.setInput = cw::MF_E_INVALIDMEDIATYPE; }, false, -1, -1, -1, 2 },
        { "16000 bytes/s at 128", 48000, 128, [] (auto& f) { f.reportedBytes = 16000; }, true, -1, -1, -1, 2 },
        { "16001 bytes/s at 128", 48000, 128, [] (auto& f) { f.reportedBytes = 16001; }, false, -1, -1, -1, 2 },
        { "12000 bytes/s at 128", 48000, 128, [] (auto& f) { f.reportedBytes = 12000; }, false, -1, -1, -1, 2 },
        { "fitting type at 31", 48000, 128, [] (auto& f) { f.decoderFitIndex = 31; }, true, -1, -1, -1, 2 },
        { "fitting type at 32", 48000, 128, [] (auto& f) { f.decoderFitIndex = 32; }, false, -1, -1, -1, 2 },
    };

    // Entry points are looked up after the library is loaded and before MFStartup, so a missing
    // one costs one load and no startup. The lambda copies the loop variable because it runs only
    // after this loop has ended.
    for (const char* entry : { "MFStartup", "MFShutdown", "MFCreateMediaType", "MFCreateSample", "MFCreateAlignedMemoryBuffer" })
        rows.push_back ({ std::string ("no ") + entry, 48000, 128, [entry] (auto& f) { f.missingEntry = entry; }, false, 1, 1, 0, 0 });

    // Each type: MFCreateMediaType and its seven attributes.
    for (int n = 1; n <= 16; ++n)
        rows.push_back ({ "media type call " + std::to_string (n), 48000, 160, [n] (auto& f) { f.failTypeCall = n; }, false, 1, 1, 1, 2 });

    // These failures come last in open, when both transforms exist and have their types, so the
    // most has to be undone.
    for (int n = 1; n <= 4; ++n)
        rows.push_back ({ "streaming message " + std::to_string (n), 44100, 192, [n] (auto& f) { f.failMessage = n; }, false, 1, 1, 1, 2 });

    for (const auto& r : rows)
    {
        // A new fake for each row starts the log and the scripted failures from nothing, so one
        // row cannot disturb the next.
        FakeMediaFoundation fake;

        if (r.script)
            r.script (fake);

        auto codec = codecOn (fake);
        EXPECT_EQ (codec->open (r.rate, r.kbps), r.opens) << r.name;
        EXPECT_EQ (codec->hasTransforms(), r.opens) << r.name;

        // These rows end before COM is touched. The rate and bit rate are checked before the
        // probe, so the probe is called only in the row where it gives the refusal itself.
        if (r.coInit == 0)
        {
            EXPECT_EQ (fake.log.probeCalls, r.name == "probe says no" ? 1 : 0) << r.name;
        }

        if (r.coInit >= 0)
        {
            EXPECT_EQ (fake.log.coInit, r.coInit) << r.name;
        }
        if (r.loads >= 0)
        {
            EXPECT_EQ (fake.log.loads, r.loads) << r.name;
        }
        if (r.startups >= 0)
        {
            EXPECT_EQ (fake.log.startups, r.startups) << r.name;
        }
        if (r.creates >= 0)
        {
            EXPECT_EQ (fake.log.creates, r.creates) << r.name;
        }

        // This is checked while the codec is still alive: a failed open has to release its objects
        // itself and not leave them to the destructor.
        EXPECT_EQ (FakeMediaFoundation::live, r.opens ? 4 : 0)
            << r.name << ": two transforms, each keeping its output type, or nothing after a failed open";

        expectBalancedAfterShutdown (fake, codec, r.name);
    }
}

TEST (MfAacCodecOpen, ResetsRecreateThePairWithoutLeaking)
{
    FakeMediaFoundation fake;
    auto codec = codecOn (fake);
    ASSERT_TRUE (codec->open (48000, 192));

    // Every pick looks at two types and takes the second: with the taken
    // type released each time the count stays put.
    for (int i = 0; i < 50; ++i)
    {
        // flush drops only the transforms. createTransforms then builds a new pair with the rate
        // and bit rate of the earlier open, without loading or starting the runtime again.
        codec->flush();
        EXPECT_FALSE (codec->hasTransforms());
        ASSERT_TRUE (codec->createTransforms());
        ASSERT_EQ (FakeMediaFoundation::live, 4) << i;
    }

    EXPECT_EQ (fake.log.coInit, 1) << "the runtime stays loaded across resets";
    EXPECT_EQ (fake.log.startups, 1);
    expectBalancedAfterShutdown (fake, codec, "resets");
}

//==============================================================================
struct Streaming : testing::Test
{
    FakeMediaFoundation fake;
    std::unique_ptr<MfAacCodec> codec;
    ChainRecorder next;
    // 512 floats are 256 stereo frames, a quarter of a 1024-frame block and the longest run
    // process takes.
    std::vector<float> run = std::vector<float> (512, 0.25f);

    void SetUp() override
    {
        codec = codecOn (fake);
        ASSERT_TRUE (codec->open (48000, 128));
    }

    void TearDown() override { expectBalancedAfterShutdown (fake, codec, "streaming"); }

    // Three runs stage frames; the fourth completes a block.
    bool oneBlock()
    {
        // The block must be empty on entry, otherwise an earlier run completes it and the fourth
        // only begins the next. Callers therefore use this after an open, after a reset or after
        // whole blocks.
        for (int i = 0; i < 3; ++i)
            if (! codec->process (run.data(), 256, next))
                return false;

        return codec->process (run.data(), 256, next);
    }
};

TEST_F (Streaming, FourRunsMakeOneBlock)
{
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_TRUE (codec->process (run.data(), 256, next));
        EXPECT_EQ (fake.log.encoderInputs, 0);
        EXPECT_TRUE (fake.log.offeredBytes.empty());
    }

    // One output is scripted for each transform. When a script runs out, the fake asks for more
    // input, which is how a drain normally ends.
    fake.encoder.outputs = { { cw::S_OK, 300 } };
    fake.decoder.outputs = { { cw::S_OK, 4096, 0, false, false, false, 16384 } };
    ASSERT_TRUE (codec->process (run.data(), 256, next));
    EXPECT_EQ (fake.log.encoderInputs, 1);
    EXPECT_EQ (fake.log.decoderInputs, 1);
    // 1024 frames of two channels are 2048 samples, and 0.25 * 32768 = 8192. On the way out the
    // scripted 16384 becomes 16384 / 32768 = 0.5.
    ASSERT_EQ (fake.log.lastBlock.size(), 2048u);
    EXPECT_EQ (fake.log.lastBlock[0], 8192);
    EXPECT_EQ (next.calls, (std::vector<int> { 256, 256, 256, 256 })) << "4096 bytes in four pieces";
    EXPECT_EQ (next.samples[0], 0.5f);
    EXPECT_EQ (codec->getFramesSubmitted(), 1024u);
    EXPECT_EQ (codec->getBlockFill(), 0u);
}

TEST_F (Streaming, TimesAndDurations)
{
    struct Row { uint32_t rate; std::vector<int64_t> times, durations; };
    // Times are in units of 100 ns, cut down from frames * 10000000 / rate. At 44100 the second
    // block starts at 1024 * 10000000 / 44100 = 232199.5, so 232199. A duration is the next
    // block's time minus this one's, 464399 - 232199 = 232200, so the blocks meet without gaps and
    // rounding errors do not add up.
    const Row rows[] = {
        { 44100, { 0, 232199, 464399, 696598 }, { 232199, 232200, 232199, 232200 } },
        { 48000, { 0, 213333, 426666, 640000 }, { 213333, 213333, 213334, 213333 } },
    };

    for (const auto& r : rows)
    {
        // This opens a codec that is already open, and the balance check in TearDown covers that
        // path too.
        ASSERT_TRUE (codec->open (r.rate, 96));
        fake.log.times.clear();
        fake.log.durations.clear();

        for (int b = 0; b < 4; ++b)
            ASSERT_TRUE (oneBlock());

        EXPECT_EQ (fake.log.times, r.times) << r.rate;
        EXPECT_EQ (fake.log.durations, r.durations) << r.rate;

        // A reset starts the times again at 0.
        codec->flush();
        ASSERT_TRUE (codec->createTransforms());
        ASSERT_TRUE (oneBlock());
        EXPECT_EQ (fake.log.times.back(), 0) << r.rate;
    }

    // The product 2^40 * 10000000 is about 1.1e19, beyond the range of int64_t, though the
    // resulting time fits easily. The conversion must not overflow on the way.
    EXPECT_EQ (MfAacCodec::sampleTime (uint64_t (1) << 40, 44100), int64_t ((uint64_t (1) << 40) * 10000000.0L / 44100));
}

TEST_F (Streaming, ConversionAndRefusedRuns)
{
    struct Value { float in; int16_t out; };
    // The scale is 32768, so 1.0 has to be clamped to 32767 while -1.0 fits exactly. Half a step
    // rounds away from zero on both sides: 0.5 / 32768 gives 1 and -0.5 / 32768 gives -1.
    const Value values[] = {
        { 1.0f, 32767 }, { -1.0f, -32768 }, { 0.5f, 16384 }, { 0.999969482421875f, 32767 },
        { -0.5f / 32768, -1 }, { 0.5f / 32768, 1 }, { 0.0f, 0 }, { -1.5f, -32768 },
    };

    for (const auto& v : values)
        EXPECT_EQ (MfAacCodec::toPcm16 (v.in), v.out) << v.in;

    // Through the block: frame k of the run lands at frame k of the block.
    std::vector<float> ramp (512);
    // Eight values repeated over interleaved samples put different values in left and right, so
    // swapped channels or shifted frames would show.
    for (int i = 0; i < 512; ++i)
        ramp[size_t (i)] = values[size_t (i) % 8].in;
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE (codec->process (ramp.data(), 256, next));
    for (size_t i = 0; i < 16; ++i)
        EXPECT_EQ (fake.log.lastBlock[i], values[i % 8].out) << i;

    struct Bad { const char* name; float poison; int count; bool nullFrames; bool result; };
    // A null pointer is accepted only with a count of 0, when there is nothing to read. A poison
    // of 0.0 marks the rows whose samples stay good.
    const Bad bad[] = {
        { "NaN", std::numeric_limits<float>::quiet_NaN(), 10, false, false },
        { "infinity", std::numeric_limits<float>::infinity(), 10, false, false },
        { "257 frames", 0.0f, 257, false, false },
        { "0 frames, no pointer", 0.0f, 0, true, true },
        { "10 frames, no pointer", 0.0f, 10, true, false },
    };

    std::vector<float> input (2 * 257, 0.1f);

    for (const auto& b : bad)
    {
        codec->flush();
        ASSERT_TRUE (codec->createTransforms());
        // Index 3 is the right sample of frame 1, so the test for finite values has to look past
        // the first frame and at both channels.
        input[3] = b.poison == 0.0f ? 0.1f : b.poison;
        EXPECT_EQ (codec->process (b.nullFrames ? nullptr : input.data(), b.count, next), b.result) << b.name;

        if (b.count == 257)
        {
            EXPECT_EQ (codec->getBlockFill(), 0u) << "nothing staged";
        }
    }

    // No transforms: refused.
    codec->flush();
    // After a flush even a single frame is refused, although it could not complete a block.
    // Callers have to call createTransforms first.
    EXPECT_FALSE (codec->process (run.data(), 1, next));
}

TEST_F (Streaming, DrainOutcomes)
{
    using O = Output;
    const O aac { cw::S_OK, 300 };
    const O pcm { cw::S_OK, 4096, 0, false, false, false, 100 };

    struct Row
    {
        const char* name;
        std::deque<O> encoder, decoder;
        bool result;
        int decoderInputs, frames;
    };

    // A drain makes at most 16 passes. Fifteen outputs leave the sixteenth pass for the request
    // for input, while sixteen use them all up and count as a failure, so a transform that never
    // asks for input cannot hang the caller.
    std::deque<O> sixteen (16, O { cw::S_OK, 0 });
    std::deque<O> fifteen (15, O { cw::S_OK, 0 });

    // Decoded lengths must be whole stereo frames of 4 bytes and at most 4096 bytes: 1026 breaks
    // the first rule, 4100 (1025 frames) the second. A stream change is accepted from the decoder
    // only. A missing sample is allowed only with the full status 0x300, so 0x100, which shares
    // one bit with it, still fails.
    const Row rows[] = {
        { "nothing yet", {}, {}, true, 0, 0 },
        { "empty AAC sample skipped", { O { cw::S_OK, 0 } }, {}, true, 0, 0 },
        { "one packet, one frame", { aac }, { pcm }, true, 1, 1024 },
        { "two packets", { aac, aac }, { pcm }, true, 2, 1024 },
        { "decoded 0 bytes", { aac }, { O { cw::S_OK, 0 } }, true, 1, 0 },
        { "decoded 4100 bytes", { aac }, { O { cw::S_OK, 4100 } }, false, 1, 0 },
        { "decoded 1026 bytes", { aac }, { O { cw::S_OK, 1026 } }, false, 1, 0 },
        { "encoder stream change", { O { cw::MF_E_TRANSFORM_STREAM_CHANGE } }, {}, false, 0, 0 },
        { "decoder stream change, re-picked", { aac }, { O { cw::MF_E_TRANSFORM_STREAM_CHANGE }, pcm }, true, 1, 1024 },
        { "encoder error", { O { cw::E_FAIL } }, {}, false, 0, 0 },
        { "decoder error", { aac }, { O { cw::E_FAIL } }, false, 1, 0 },
        { "no sample, status no-sample", { O { cw::S_OK, 0, 0x300, true } }, {}, true, 0, 0 },
        { "no sample, one status bit", { O { cw::S_OK, 0, 0x100, true } }, {}, false, 0, 0 },
        { "no sample", { O { cw::S_OK, 0, 0, true } }, {}, false, 0, 0 },
        { "events released", { O { cw::S_OK, 300, 0, false, false, true } }, { O { cw::S_OK, 4096, 0, false, false, true } }, true, 1, 1024 },
        { "16 passes without a request", sixteen, {}, false, 0, 0 },
        { "15 passes, then a request", fifteen, {}, true, 0, 0 },
        { "decoder 16 passes", { aac }, std::deque<O> (16, O { cw::S_OK, 0 }), false, 1, 0 },
    };

    for (const auto& r : rows)
    {
        codec->flush();
        ASSERT_TRUE (codec->createTransforms());
        fake.encoder.outputs = r.encoder;
        fake.decoder.outputs = r.decoder;
        fake.log.decoderInputs = 0;
        // createTransforms has already looked through types for this row, so the count is taken
        // after it and the difference covers the re-pick alone.
        const int typeCallsBefore = fake.log.availableTypeCalls;
        next = {};
        EXPECT_EQ (oneBlock(), r.result) << r.name;
        EXPECT_EQ (fake.log.decoderInputs, r.decoderInputs) << r.name;
        EXPECT_EQ (next.frames(), r.frames) << r.name;

        if (std::string (r.name) == "decoder stream change, re-picked")
        {
            EXPECT_EQ (fake.log.availableTypeCalls - typeCallsBefore, 2) << r.name;
        }

        for (const int piece : next.calls)
            EXPECT_LE (piece, 256) << r.name;
    }
}

TEST_F (Streaming, OutputBufferSizesAndProvidedSamples)
{
    struct Row { uint32_t cbSize; bool provides; bool result; uint32_t offered; };
    // The size offered is the transform's cbSize raised to at least 8192, and anything above 65536
    // is refused. A transform that provides its own samples is offered no buffer, so its 70000 is
    // not held against that limit.
    const Row rows[] = {
        { 0, false, true, 8192 }, { 8192, false, true, 8192 }, { 10000, false, true, 10000 },
        { 65536, false, true, 65536 }, { 65537, false, false, 0 }, { 70000, true, true, 0 },
    };

    for (const auto& r : rows)
    {
        codec->flush();
        ASSERT_TRUE (codec->createTransforms());
        fake.encoder.cbSize = r.cbSize;
        fake.encoder.flags = r.provides ? cw::MFT_OUTPUT_STREAM_PROVIDES_SAMPLES : 0;
        // A transform that provides its samples gives one of its own.
        fake.encoder.outputs = { Output { cw::S_OK, 0, 0, false, r.provides } };
        fake.log.offeredBytes.clear();
        EXPECT_EQ (oneBlock(), r.result) << r.cbSize;

        // The first entry is the encoder's, since the encoder is drained first. Its scripted
        // sample is empty, so nothing goes on to the decoder.
        if (r.offered != 0)
        {
            ASSERT_FALSE (fake.log.offeredBytes.empty()) << r.cbSize;
            EXPECT_EQ (fake.log.offeredBytes[0], r.offered) << r.cbSize;
        }
        else
        {
            EXPECT_TRUE (fake.log.offeredBytes.empty()) << r.cbSize;
        }
    }

    fake.encoder.cbSize = 4096;
    fake.encoder.flags = 0;
}

TEST_F (Streaming, BufferFailuresReleaseEverything)
{
    // Every failing buffer step of an input sample, then the decoded
    // sample's Unlock. After a good Lock the buffer is always unlocked.
    struct Row { const char* name; std::function<void (FakeMediaFoundation&)> script; };
    // The first four rows fail the next call of their step, counted from the calls made so far,
    // because the fake's counters run on from row to row. The last two set a lasting result, which
    // is put back after the row.
    const Row rows[] = {
        { "Lock", [] (auto& f) { f.failLock = f.locks + 1; } },
        { "Unlock", [] (auto& f) { f.failUnlock = f.unlockCalls + 1; } },
        { "SetCurrentLength", [] (auto& f) { f.failSetLength = f.setLengths + 1; } },
        { "AddBuffer", [] (auto& f) { f.failAddBuffer = f.addBuffers + 1; } },
        { "ProcessInput", [] (auto& f) { f.encoder.processInput = cw::MF_E_NOTACCEPTING; } },
        { "GetOutputStreamInfo", [] (auto& f) { f.encoder.streamInfo = cw::E_FAIL; } },
    };

    for (const auto& r : rows)
    {
        codec->flush();
        ASSERT_TRUE (codec->createTransforms());
        // Taken once the new pair exists, so the comparison after the failure sees only samples
        // and buffers, and sees them before a flush could hide one that was kept.
        const int liveBefore = FakeMediaFoundation::live;
        r.script (fake);
        EXPECT_FALSE (oneBlock()) << r.name;
        EXPECT_EQ (FakeMediaFoundation::live, liveBefore) << r.name << ": a sample or buffer kept";
        fake.encoder.processInput = cw::S_OK;
        fake.encoder.streamInfo = cw::S_OK;
    }

    // A decoded sample of a bad length is unlocked before it is refused.
    codec->flush();
    ASSERT_TRUE (codec->createTransforms());
    fake.encoder.outputs = { { cw::S_OK, 300 } };
    fake.decoder.outputs = { { cw::S_OK, 1026 } };
    // The counter runs on from the earlier rows, so only the difference says anything about this
    // block.
    const int unlocksBefore = fake.log.unlocks;
    EXPECT_FALSE (oneBlock());
    EXPECT_EQ (fake.log.unlocks - unlocksBefore, 2) << "the input block's and the decoded sample's";
}

//==============================================================================
TEST (MediaFoundationProbe, StepsAndFailures)
{
    struct Row { const char* name; size_t folderLength; bool file, encoderKey, decoderKey; bool available; };
    // The folder limit fits a path of 260 characters: 248 plus the 11 of \\mfplat.dll is 259, and
    // the terminator makes 260. A folder of 249 goes one past it and is refused even though
    // everything else is there.
    const Row rows[] = {
        { "everything there", 19, true, true, true, true },
        { "folder of 248", 248, true, true, true, true },
        { "folder of 249", 249, true, true, true, false },
        { "folder of 300", 300, true, true, true, false },
        { "no folder", 0, true, true, true, false },
        { "no file", 19, false, true, true, false },
        { "no encoder class", 19, true, false, true, false },
        { "no decoder class", 19, true, true, false, false },
    };

    for (const auto& r : rows)
    {
        FakeSystem system;
        // 19 is the length of the real folder name used here, so that length selects it. Other
        // lengths get a filler string, as only the length matters to them.
        system.folder = r.folderLength == 19 ? std::wstring (L"C:\\Windows\\System32") : std::wstring (r.folderLength, L'x');
        system.fileThere = r.file;
        system.encoderKey = r.encoderKey;
        system.decoderKey = r.decoderKey;
        EXPECT_EQ (cw::probeMediaFoundationAac (system), r.available) << r.name;

        if (r.available && r.folderLength == 19)
        {
            ASSERT_EQ (system.statted.size(), 1u);
            EXPECT_EQ (system.statted[0], L"C:\\Windows\\System32\\mfplat.dll");
            // Both class keys are opened, the encoder's first. The paths are compared exactly
            // because the fake answers from its flags, so a wrong path would not change the
            // result.
            ASSERT_EQ (system.opened.size(), 2u);
            EXPECT_EQ (system.opened[0], L"CLSID\\{93AF0C51-2275-45D2-A35B-F2BA21CAED00}\\InprocServer32");
        }
    }
}

} // namespace
