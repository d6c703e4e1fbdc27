// LameMp3Codec with the real LAME and the real frame decoder: frame
// lengths, delivery, the frame splitter's refusals, the encoder's life and
// the byte buffer's bound; and the MP3 branch of the codec stage.
#include "codec/CodecInstance.h"
#include "codec/LameMp3Codec.h"
#include "plugin/CodecPresets.h"

#include "ChainRecorder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <vector>

namespace
{

using cw::LameMp3Codec;

// Noise-like stereo audio: silence would flatter the encoder.
std::vector<float> noisyRun (std::mt19937& rng, int frames)
{
    // The noise stays within 0.3 and the sine adds at most 0.3, so the sum stays inside -1 to 1
    // and clamping plays no part in the results.
    std::uniform_real_distribution<float> noise (-0.3f, 0.3f);
    std::vector<float> v (2 * size_t (frames));

    for (size_t i = 0; i < v.size(); ++i)
        v[i] = noise (rng) + 0.3f * std::sin (float (i) * 0.02f);

    return v;
}

// Encodes `runs` runs of 256 frames, draining the decoder after each, and
// keeps the size of every frame taken from the byte buffer and every piece
// delivered.
struct Mp3Drive
{
    LameMp3Codec codec;
    std::set<uint32_t> frameSizes;
    std::vector<int> pieces;
    std::vector<float> decoded;

    Mp3Drive (int rate, int kbps) : codec (rate, kbps) {}

    // Returns false as soon as an encode or a decode is refused. The same seed gives the same
    // audio, so two drives can be compared sample for sample.
    bool run (int runs, uint32_t seed = 1)
    {
        std::mt19937 rng (seed);

        for (int r = 0; r < runs; ++r)
        {
            auto audio = noisyRun (rng, 256);

            if (! codec.encode (audio.data(), 256))
                return false;

            for (;;)
            {
                // A frame's size is read from the drop in pending bytes across one decode call.
                // Calls that only hand out more of an already decoded frame leave the count alone
                // and add nothing to the set.
                const auto before = codec.getBytesPending();
                const float* frames = nullptr;
                // n is both the limit asked for and the count delivered, so it is set back to 256
                // before every call.
                int n = 256;

                if (! codec.decode (frames, n))
                    return false;

                if (codec.getBytesPending() != before)
                    frameSizes.insert (before - codec.getBytesPending());

                // Zero frames with a true result means the decoder needs more bytes, which ends
                // the drain for this run.
                if (n == 0)
                    break;

                pieces.push_back (n);
                decoded.insert (decoded.end(), frames, frames + 2 * n);
            }
        }

        return true;
    }
};

TEST (LameMp3Codec, FrameLengthsAndDelivery)
{
    struct Row { int rate, kbps; std::set<uint32_t> sizes; };
    // A frame holds 1152 samples per channel, so its length is 144 * bit rate / sample rate. 144 *
    // 128000 / 48000 is exactly 384, but at 44100 it is 417.96, so padded frames of 418 bytes mix
    // with frames of 417. Both sizes must turn up, as the sets are compared whole.
    const Row rows[] = {
        { 48000, 128, { 384 } },
        { 44100, 128, { 417, 418 } },
        { 44100, 320, { 1044, 1045 } },
        { 48000, 64, { 192 } },
    };

    for (const auto& r : rows)
    {
        Mp3Drive drive (r.rate, r.kbps);
        ASSERT_TRUE (drive.codec.open()) << r.rate << " " << r.kbps;
        ASSERT_TRUE (drive.run (100)) << r.rate << " " << r.kbps;
        EXPECT_EQ (drive.frameSizes, r.sizes) << r.rate << " " << r.kbps;

        // Every frame arrives as 256, 256, 256, 256 and 128 frames.
        ASSERT_GE (drive.pieces.size(), 50u);
        // 1152 = 4 * 256 + 128, so every fifth piece is the short one; a piece never joins the end
        // of one frame to the start of the next.
        for (size_t i = 0; i < drive.pieces.size(); ++i)
            ASSERT_EQ (drive.pieces[i], i % 5 == 4 ? 128 : 256) << i;

        for (float s : drive.decoded)
            ASSERT_TRUE (std::isfinite (s));
    }
}

TEST (LameMp3Codec, TheStageDeliversNothingUntilTheFirstFrame)
{
    auto instance = cw::CodecInstance::createUnprobed (71, 48000);   // 128 kbps
    ASSERT_NE (instance, nullptr);
    std::mt19937 rng (3);
    ChainRecorder next;
    int runsBeforeAnything = 0;

    for (int r = 0; r < 40; ++r)
    {
        const auto audio = noisyRun (rng, 256);
        ASSERT_TRUE (cw::CodecInstance::encodeDecode (cw::codecPresets[71], *instance, next, audio.data(), 256));

        // Runs are counted only while the recorder is still empty, so a later run that delivers
        // nothing does not add to the count.
        if (next.calls.empty())
            ++runsBeforeAnything;
    }

    EXPECT_GE (runsBeforeAnything, 1) << "LAME holds its first frame back";
    for (size_t i = 0; i < next.calls.size(); ++i)
        ASSERT_EQ (next.calls[i], i % 5 == 4 ? 128 : 256) << i;

    // An MP3 row clamps: 1.5 codes as 1.0 does.
    auto loud = cw::CodecInstance::createUnprobed (71, 48000);
    auto full = cw::CodecInstance::createUnprobed (71, 48000);
    ChainRecorder a, b;

    for (int r = 0; r < 20; ++r)
    {
        std::vector<float> over (512, 1.5f), one (512, 1.0f);
        ASSERT_TRUE (cw::CodecInstance::encodeDecode (cw::codecPresets[71], *loud, a, over.data(), 256));
        ASSERT_TRUE (cw::CodecInstance::encodeDecode (cw::codecPresets[71], *full, b, one.data(), 256));
    }

    // Equal output proves the clamp only if there is output, so the next check rules out two empty
    // recordings.
    EXPECT_EQ (a.samples, b.samples);
    EXPECT_FALSE (a.samples.empty());
}

TEST (LameMp3Codec, DecodeRefusesWhatIsNotTheStream)
{
    // A real 44.1 kHz frame, to hand to a 48 kHz object.
    Mp3Drive source (44100, 128);
    ASSERT_TRUE (source.codec.open());
    std::mt19937 rng (5);

    // The loop stops once 1000 bytes are waiting, more than two frames of at most 418 bytes. The
    // limit of 20 runs keeps a silent encoder from looping forever.
    for (int r = 0; r < 20 && source.codec.getBytesPending() < 1000; ++r)
    {
        auto audio = noisyRun (rng, 256);
        ASSERT_TRUE (source.codec.encode (audio.data(), 256));
    }

    ASSERT_GE (source.codec.getBytesPending(), 418u);

    struct Row { const char* name; std::vector<uint8_t> bytes; bool ok; int frames; };
    // In the third byte, 0x94, the high nibble 9 is the index for 128 kbps, the next two bits, 01,
    // select 48 kHz, and the padding bit is clear, so the frame would be 384 bytes long.
    std::vector<uint8_t> header48 = { 0xFF, 0xFB, 0x94, 0x00 };   // 128 kbps, 48 kHz, no padding
    std::vector<uint8_t> partial = header48;
    partial.resize (200, 0x55);
    // Refusal and waiting are different results. Bytes that cannot start a frame of this stream
    // give false, while a good start with too few bytes, such as 200 of 384 or 2 of the 4 header
    // bytes, gives true with no frames.
    const Row rows[] = {
        { "first byte not 0xFF", { 0xFE, 0xFB, 0x94, 0x00, 0, 0 }, false, 0 },
        { "MPEG-2 sync", { 0xFF, 0xF3, 0x94, 0x00 }, false, 0 },
        { "layer II sync", { 0xFF, 0xFD, 0x94, 0x00 }, false, 0 },
        { "a partial frame", partial, true, 0 },
        { "fewer than 4 bytes", { 0xFF, 0xFB }, true, 0 },
        { "a whole frame of garbage", std::vector<uint8_t> (384, 0xFF), false, 0 },
    };

    for (const auto& r : rows)
    {
        LameMp3Codec codec (48000, 128);
        ASSERT_TRUE (codec.open());
        codec.setBufferedBytes (r.bytes.data(), uint32_t (r.bytes.size()));
        const float* frames = nullptr;
        int n = 256;
        EXPECT_EQ (codec.decode (frames, n), r.ok) << r.name;

        if (r.ok)
        {
            EXPECT_EQ (n, r.frames) << r.name;
            EXPECT_EQ (frames, nullptr) << r.name;
        }
    }

    // The 44.1 kHz encoder's stream given to a 48 kHz object.
    LameMp3Codec codec48 (48000, 128);
    ASSERT_TRUE (codec48.open());
    codec48.setBufferedBytes (source.codec.getByteBuffer(), source.codec.getBytesPending());
    const float* frames = nullptr;
    int n = 256;
    EXPECT_FALSE (codec48.decode (frames, n));

    // The same bytes decode at 44.1 kHz.
    n = 256;
    // The source still decodes its own bytes, so the refusal above came from the sample rate and
    // not from damaged data.
    EXPECT_TRUE (source.codec.decode (frames, n));
    EXPECT_EQ (n, 256);
}

TEST (LameMp3Codec, OpenKeepsAnUnusedEncoderAndReplacesAUsedOne)
{
    LameMp3Codec codec (48000, 128);
    ASSERT_TRUE (codec.open());
    const auto* first = codec.getEncoder();
    ASSERT_TRUE (codec.open());
    EXPECT_EQ (codec.getEncoder(), first) << "not used: kept";

    std::mt19937 rng (9);
    for (int r = 0; r < 10; ++r)
    {
        auto audio = noisyRun (rng, 256);
        ASSERT_TRUE (codec.encode (audio.data(), 256));
    }

    const float* frames = nullptr;
    // Asking for only 100 frames of a 1152-frame MP3 frame leaves decoded audio behind, so the
    // next open has something to discard.
    int n = 100;
    ASSERT_TRUE (codec.decode (frames, n));
    ASSERT_GT (codec.getBytesPending() + codec.getFramesRemaining(), 0u);
    EXPECT_TRUE (codec.isUsed());

    ASSERT_TRUE (codec.open());
    EXPECT_NE (codec.getEncoder(), first) << "used: a new encoder";
    EXPECT_FALSE (codec.isUsed());
    EXPECT_EQ (codec.getBytesPending(), 0u);
    EXPECT_EQ (codec.getFramesRemaining(), 0u);

    // LAME keeps 96 kbps for 100: the bit rate check refuses it.
    LameMp3Codec odd (48000, 100);
    EXPECT_FALSE (odd.open());
}

TEST (LameMp3Codec, AReopenedObjectCodesAsAFreshOne)
{
    // The first run uses another seed, so encoder history, pending bytes or decoder overlap that
    // survived open would change the second run's samples.
    Mp3Drive reused (48000, 160), fresh (48000, 160);
    ASSERT_TRUE (reused.codec.open());
    ASSERT_TRUE (reused.run (30, 11));
    ASSERT_TRUE (reused.codec.open());
    // Only the second run is compared, so what the drive collected from the first is dropped.
    reused.decoded.clear();
    reused.pieces.clear();

    ASSERT_TRUE (fresh.codec.open());
    ASSERT_TRUE (reused.run (40, 12));
    ASSERT_TRUE (fresh.run (40, 12));
    EXPECT_EQ (reused.decoded, fresh.decoded);
    EXPECT_FALSE (fresh.decoded.empty());
}

TEST (LameMp3Codec, EncodeRefusals)
{
    // The buffer holds 257 stereo frames, so the row that is one frame too long still points at
    // valid memory.
    std::vector<float> audio (2 * 257, 0.1f);

    struct Row { const char* name; uint32_t pending; int frames; int poisoned; bool ok; };
    // The first two rows pin the limit to the byte. In the NaN row, index 7 is the right sample of
    // frame 3, so a check of the first frame or of the left channel alone would miss it.
    const Row rows[] = {
        { "room at 4768", 4768, 256, -1, true },
        { "no room at 4769", 4769, 256, -1, false },
        { "257 frames", 0, 257, -1, false },
        { "NaN", 0, 10, 7, false },
    };

    for (const auto& r : rows)
    {
        LameMp3Codec codec (48000, 128);
        ASSERT_TRUE (codec.open());
        std::vector<uint8_t> filler (r.pending, 0);
        // The filler is not an MP3 frame. Encode succeeds over 4768 such bytes, so here only their
        // number matters.
        codec.setBufferedBytes (filler.data(), r.pending);
        auto input = audio;

        if (r.poisoned >= 0)
            input[size_t (r.poisoned)] = std::nanf ("");

        EXPECT_EQ (codec.encode (input.data(), r.frames), r.ok) << r.name;
    }

    LameMp3Codec unopened (48000, 128);
    EXPECT_FALSE (unopened.encode (audio.data(), 10)) << "no encoder";
}

} // namespace
