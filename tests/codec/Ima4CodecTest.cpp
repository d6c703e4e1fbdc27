/*
 * Checks a stereo IMA ADPCM packet codec by comparing packet bytes, decoded samples and predictor
 * state with hand-worked values. Frames go in one at a time through encodeFrame, 64 to a packet,
 * and decodePacket turns the whole packet into 128 interleaved floats. One Ima4Codec object holds
 * the packet together with separate encoder and decoder state, so a test can set either side
 * directly. Both sides must make identical updates, because a difference would carry over from
 * packet to packet.
 */
#include "codec/Ima4Codec.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

namespace
{

using cw::Ima4Codec;

// Dividing a 16-bit value by a power of two is exact in float, so decoded samples can be compared
// with EXPECT_EQ and need no tolerance.
constexpr float pcm (int s) { return float (s) / 32768.0f; }

TEST (Ima4Codec, CodesPackAndDecodeInCoreAudioLayout)
{
    // From the zero state (step 7): 100 gives code 7 and predictor 11, index
    // 8 (step 16); 11 then gives code 0, predictor 13. The right channel
    // mirrors it with the sign bit: 15, then 0 (predictor -11, then -9).
    Ima4Codec ima4 {};
    ima4.encodeFrame (pcm (100), pcm (-100));
    ima4.encodeFrame (pcm (11), pcm (-11));

    EXPECT_EQ (ima4.encoderPredictorLeft, 13);
    EXPECT_EQ (ima4.encoderStepIndexLeft, 7);
    EXPECT_EQ (ima4.encoderPredictorRight, -9);
    EXPECT_EQ (ima4.encoderStepIndexRight, 7);
    EXPECT_EQ (ima4.framesInPacket, 2u);

    // decodePacket reads all 64 frames, so the packet is filled first. The codes of frames 0 and 1
    // share a byte of their own, which these later frames leave alone.
    for (int n = 2; n < 64; ++n)
        ima4.encodeFrame (pcm (13), pcm (-9));

    // Each channel takes 34 bytes, a 2-byte header and 32 bytes of 4-bit codes, so the right
    // channel's header is at byte 34 and its codes start at byte 36.
    const auto& p = ima4.packet;
    EXPECT_EQ (p[0], 0x00);
    EXPECT_EQ (p[1], 0x00);
    EXPECT_EQ (p[2], 0x07);    // frame 0 low nibble, frame 1 high nibble
    EXPECT_EQ (p[34], 0x00);
    EXPECT_EQ (p[35], 0x00);
    EXPECT_EQ (p[36], 0x0F);

    float out[128];
    ima4.decodePacket (out);
    EXPECT_EQ (ima4.framesInPacket, 0u);
    EXPECT_EQ (out[0], pcm (11));
    EXPECT_EQ (out[1], pcm (-11));
    EXPECT_EQ (out[2], pcm (13));
    EXPECT_EQ (out[3], pcm (-9));

    // The decoder has made the encoder's updates.
    EXPECT_EQ (ima4.decoderPredictorLeft, ima4.encoderPredictorLeft);
    EXPECT_EQ (ima4.decoderStepIndexLeft, ima4.encoderStepIndexLeft);
    EXPECT_EQ (ima4.decoderPredictorRight, ima4.encoderPredictorRight);
    EXPECT_EQ (ima4.decoderStepIndexRight, ima4.encoderStepIndexRight);
}

TEST (Ima4Codec, HeadersCarryTheEncoderStateAtThePacketStart)
{
    Ima4Codec ima4 {};
    // A header packs the predictor's top 9 bits, high byte first, with a 7-bit step index below
    // them. The low byte of -1000 is 0x18, bit 7 clear, so the second byte is plain 50; that of
    // 428 is 0xAC, bit 7 set, which gives 0x80 | 3.
    ima4.encoderPredictorLeft = -1000;    // 0xFC18
    ima4.encoderStepIndexLeft = 50;
    ima4.encoderPredictorRight = 428;     // 0x01AC
    ima4.encoderStepIndexRight = 3;
    ima4.encodeFrame (0.25f, -0.25f);

    EXPECT_EQ (ima4.packet[0], 0xFC);
    EXPECT_EQ (ima4.packet[1], 50);
    EXPECT_EQ (ima4.packet[34], 0x01);
    EXPECT_EQ (ima4.packet[35], 0x80 | 3);

    // Further frames of the packet leave the headers alone.
    for (int n = 1; n < 64; ++n)
        ima4.encodeFrame (0.5f, -0.5f);

    EXPECT_EQ (ima4.packet[0], 0xFC);
    EXPECT_EQ (ima4.packet[35], 0x80 | 3);

    // After a reset the first packet starts from zero headers again.
    ima4.reset();
    ima4.encodeFrame (0.25f, -0.25f);
    EXPECT_EQ (ima4.packet[0], 0x00);
    EXPECT_EQ (ima4.packet[1], 0x00);
    EXPECT_EQ (ima4.packet[34], 0x00);
    EXPECT_EQ (ima4.packet[35], 0x00);
    EXPECT_EQ (ima4.framesInPacket, 1u);
}

TEST (Ima4Codec, StateOutsideItsRangeIsBroughtBackInAtThePacketStart)
{
    Ima4Codec ima4 {};
    // The clamp has to come before the header is packed: 40000 becomes 32767 (0x7FFF), giving 0x7F
    // and 0x80 | 88, while -40000 becomes -32768 (0x8000), giving 0x80 and 0x00.
    ima4.encoderPredictorLeft = 40000;
    ima4.encoderStepIndexLeft = 200;
    ima4.encoderPredictorRight = -40000;
    ima4.encoderStepIndexRight = -3;
    ima4.encodeFrame (0.0f, 0.0f);

    EXPECT_EQ (ima4.packet[0], 0x7F);
    EXPECT_EQ (ima4.packet[1], 0x80 | 88);
    EXPECT_EQ (ima4.packet[34], 0x80);
    EXPECT_EQ (ima4.packet[35], 0x00);

    // Encoding into a complete packet starts a new one.
    for (int n = 1; n < 64; ++n)
        ima4.encodeFrame (0.0f, 0.0f);

    ima4.encodeFrame (0.0f, 0.0f);
    EXPECT_EQ (ima4.framesInPacket, 1u);
}

TEST (Ima4Codec, DecoderFollowsTheHeaderOnlyWhenOutOfStep)
{
    // Random codes under each header; the decode from the row's decoder state
    // must equal one from the state it should start from.
    std::mt19937 rng (7);
    std::array<uint8_t, 64> codes {};

    for (auto& c : codes)
        c = uint8_t (rng());

    struct Row { const char* name; int32_t predictor, index; uint8_t b0, b1; int32_t startPredictor, startIndex; };
    // A header lacks the predictor's low 7 bits. 1001 is 0x03E9, whose top 9 bits are 0x0380
    // (896), so it agrees with header 0x03, 0x80 | 10 and the finer value stays; 1200 (0x04B0)
    // disagrees and restarts at 896. 66536 has 1000 in its low 16 bits, so a comparison cut to 16
    // bits would wrongly find it in step.
    const Row rows[] = {
        { "in step keeps its low bits", 1001,  10,  0x03, 0x80 | 10, 1001, 10 },
        { "negative, in step",          -1000, 20,  0xFC, 20,        -1000, 20 },
        { "predictor out of step",      1200,  10,  0x03, 0x80 | 10, 896, 10 },
        { "index out of step",          1001,  11,  0x03, 0x80 | 10, 896, 10 },
        { "header index above 88",      0,     0,   0x12, 100,       0x1200, 88 },
        { "own index above 88",         0,     100, 0x00, 100,       0, 88 },
        { "own index negative",         0,     -1,  0x00, 5,         0, 5 },
        { "own predictor above 16 bits", 66536, 10, 0x03, 0x80 | 10, 896, 10 },
    };

    for (const auto& r : rows)
    {
        Ima4Codec subject {};
        Ima4Codec reference {};

        // Both objects get the same packet, so only the starting state can make their outputs
        // differ.
        for (auto* ima4 : { &subject, &reference })
        {
            for (int ch = 0; ch < 2; ++ch)
            {
                uint8_t* channel = ima4->packet.data() + ch * Ima4Codec::channelBytes;
                channel[0] = r.b0;
                channel[1] = r.b1;
                std::copy (codes.begin(), codes.begin() + 32, channel + 2);
            }
        }

        subject.decoderPredictorLeft = subject.decoderPredictorRight = r.predictor;
        subject.decoderStepIndexLeft = subject.decoderStepIndexRight = r.index;
        reference.decoderPredictorLeft = reference.decoderPredictorRight = r.startPredictor;
        reference.decoderStepIndexLeft = reference.decoderStepIndexRight = r.startIndex;

        float got[128], want[128];
        subject.decodePacket (got);
        reference.decodePacket (want);

        EXPECT_EQ (std::vector<float> (got, got + 128), std::vector<float> (want, want + 128)) << r.name;
        // The index is carried into the next packet, so it must end in range even in the rows that
        // start it at 100 or -1.
        EXPECT_GE (subject.decoderStepIndexLeft, 0) << r.name;
        EXPECT_LE (subject.decoderStepIndexLeft, 88) << r.name;
    }
}

TEST (Ima4Codec, SilenceFromTheZeroStateStaysSilent)
{
    Ima4Codec ima4 {};

    // Zero is a fixed point: code 0 at step 7 adds 7 >> 3 = 0, and the index cannot drop below 0.
    for (int n = 0; n < 64; ++n)
        ima4.encodeFrame (0.0f, 0.0f);

    for (int i = 0; i < Ima4Codec::packetBytes; ++i)
        ASSERT_EQ (ima4.packet[size_t (i)], 0) << "byte " << i;

    float out[128];
    ima4.decodePacket (out);

    for (float s : out)
        ASSERT_EQ (s, 0.0f);

    for (int32_t v : { ima4.encoderPredictorLeft, ima4.encoderStepIndexLeft, ima4.encoderPredictorRight,
                       ima4.encoderStepIndexRight, ima4.decoderPredictorLeft, ima4.decoderStepIndexLeft,
                       ima4.decoderPredictorRight, ima4.decoderStepIndexRight })
        EXPECT_EQ (v, 0);
}

TEST (Ima4Codec, FullScaleSquareWaveStaysInRange)
{
    // Largest steps and clipping at both rails, both channels in opposition.
    Ima4Codec ima4 {};
    float out[128];

    for (int packet = 0; packet < 40; ++packet)
    {
        for (int n = 0; n < 64; ++n)
        {
            // Frames are counted across packets so the wave has no break at a packet border. The
            // sign flips every 3 frames: 0 to 2 are at 1.0, 3 to 5 at -1.0.
            const float s = ((packet * 64 + n) / 3) % 2 == 0 ? 1.0f : -1.0f;
            ima4.encodeFrame (s, -s);
        }

        ima4.decodePacket (out);

        // The upper bound is exclusive because the largest 16-bit sample, 32767, decodes to just
        // under 1.0.
        for (float s : out)
            ASSERT_TRUE (s >= -1.0f && s < 1.0f) << s;

        ASSERT_EQ (ima4.decoderPredictorLeft, ima4.encoderPredictorLeft);
        ASSERT_EQ (ima4.decoderStepIndexRight, ima4.encoderStepIndexRight);
    }
}

} // namespace
