#include "codec/G711.h"
#include "codec/Pcm16.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace
{

TEST (G711, CodeWordsAndDecodedValues)
{
    struct Row { const char* law; int16_t s; uint8_t code; int16_t decoded; };
    const Row rows[] = {
        { "mu", 0,      0xFF, 0 },
        { "mu", 32767,  0x80, 32124 },
        { "mu", -32768, 0x02, -30076 },   // 0x00 is never emitted
        { "mu", 1000,   0xCE, 988 },
        { "mu", -1000,  0x4E, -988 },
        { "A",  0,      0xD5, 8 },        // silence decodes with an offset
        { "A",  32767,  0xAA, 32256 },
        { "A",  -32768, 0x2A, -32256 },
        { "A",  1000,   0xFA, 1008 },
        { "A",  16,     0xD4, 24 },
        { "A",  -16,    0x54, -24 },
    };

    for (const auto& r : rows)
    {
        const bool mu = r.law[0] == 'm';
        const uint8_t code = mu ? cw::encodeMuLaw (r.s) : cw::encodeALaw (r.s);
        EXPECT_EQ (code, r.code) << r.law << "-law " << r.s;
        EXPECT_EQ (mu ? cw::decodeMuLaw (code) : cw::decodeALaw (code), r.decoded) << r.law << "-law " << r.s;
    }
}

TEST (G711, EverySampleQuantisesWithinItsSegmentStep)
{
    for (int s = -32768; s <= 32767; ++s)
    {
        const auto sample = int16_t (s);
        const uint8_t mu = cw::encodeMuLaw (sample);

        // A segment's step is 1/16 of its lower bound; the lowest segments
        // quantise in steps of 8 (μ-law) and 16 (A-law).
        const int limit = std::max (std::abs (s) / 16, 16);
        ASSERT_LE (std::abs (cw::decodeALaw (cw::encodeALaw (sample)) - s), limit) << "A-law " << s;

        // The μ-law word 0x00 (the top step below -31612) becomes 0x02.
        if (s <= -31612)
            ASSERT_EQ (mu, 0x02) << s;
        else
            ASSERT_LE (std::abs (cw::decodeMuLaw (mu) - s), limit) << "mu-law " << s;
    }
}

TEST (G711, DecodedValuesEncodeToTheirOwnCode)
{
    for (int c = 0; c < 256; ++c)
    {
        const auto code = uint8_t (c);
        EXPECT_EQ (cw::encodeALaw (cw::decodeALaw (code)), code) << "A-law " << c;

        // μ-law 0x7F is a negative zero (decodes to 0, which encodes as 0xFF)
        // and 0x00 is never produced.
        if (c != 0x7F && c != 0x00)
        {
            EXPECT_EQ (cw::encodeMuLaw (cw::decodeMuLaw (code)), code) << "mu-law " << c;
        }
    }

    EXPECT_EQ (cw::encodeMuLaw (cw::decodeMuLaw (0x7F)), 0xFF);
    EXPECT_EQ (cw::encodeMuLaw (cw::decodeMuLaw (0x00)), 0x02);
}

TEST (Pcm16, ConvertsFloatSamples)
{
    struct Row { float x; int16_t s; };
    const Row rows[] = {
        { 1.0f, 32767 },
        { -1.0f, -32768 },
        { 0.99999f, 32767 },               // rounds to 32768, limited
        { -0.99999f, -32768 },
        { 2.0f, 32767 },
        { -1e30f, -32768 },
        { 0.5f, 16384 },
        { 0.0f, 0 },
        { 0.5f / 32768.0f, 0 },            // ties to even
        { 1.5f / 32768.0f, 2 },
        { -2.5f / 32768.0f, -2 },
        { 1000.4f / 32768.0f, 1000 },
        { std::numeric_limits<float>::infinity(), 32767 },
        { -std::numeric_limits<float>::infinity(), -32768 },
        { std::numeric_limits<float>::quiet_NaN(), 0 },
        { std::numeric_limits<float>::denorm_min(), 0 },
    };

    for (const auto& r : rows)
        EXPECT_EQ (cw::toPcm16 (r.x), r.s) << r.x;
}

} // namespace
