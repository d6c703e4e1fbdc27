/*
 * Converts between 16-bit samples and G.711 code words. Both laws share encode, steered by a Law's
 * bias, lowest shift and mask, while each decoder rebuilds the magnitude directly; no state is
 * kept between calls.
 */
#include "G711.h"

namespace cw
{

namespace
{

struct Law
{
    int bias;             // added to the magnitude before segmenting
    int lowestShift;      // mantissa shift in segment 0
    uint8_t encodeMask;   // XORed into the code word after encoding
};

constexpr Law muLaw { 132, 3, 0xFF };
constexpr Law aLaw  { 0, 4, 0xD5 };

constexpr uint8_t muLawDecodeMask = 0xFF;
constexpr uint8_t aLawDecodeMask  = 0x55;

int bitLength (int v) noexcept
{
    int n = 0;

    for (; v != 0; v >>= 1)
        ++n;

    return n;
}

uint8_t encode (const Law& law, int16_t s) noexcept
{
    int magnitude = s < 0 ? -int (s) : int (s);
    magnitude += law.bias;

    if (magnitude > 32767)
        magnitude = 32767;

    // The bit length of the high byte gives the segment. For μ-law 1000 the biased magnitude 1132
    // has high byte 4, so segment 3, shift 6 and mantissa 1: 0x31, sent as 0xCE and decoded as
    // 988.
    const int hi = magnitude >> 8;
    const int segment = hi == 0 ? 0 : bitLength (hi);
    const int shift = hi == 0 ? law.lowestShift : segment + 3;
    const int mantissa = (magnitude >> shift) & 0x0F;

    int code = (segment << 4) | mantissa;

    if (s < 0)
        code ^= 0x80;

    return uint8_t (code ^ law.encodeMask);
}

} // namespace

uint8_t encodeMuLaw (int16_t s) noexcept
{
    const uint8_t code = encode (muLaw, s);
    return code == 0x00 ? uint8_t (0x02) : code;
}

int16_t decodeMuLaw (uint8_t code) noexcept
{
    const int u = code ^ muLawDecodeMask;
    const int t = (((u & 0x0F) << 3) + muLaw.bias) << ((u >> 4) & 7);
    return int16_t ((u & 0x80) != 0 ? muLaw.bias - t : t - muLaw.bias);
}

uint8_t encodeALaw (int16_t s) noexcept
{
    return encode (aLaw, s);
}

int16_t decodeALaw (uint8_t code) noexcept
{
    const int a = code ^ aLawDecodeMask;
    const int segment = (a >> 4) & 7;
    int t = (a & 0x0F) << 4;
    // The 8 lands mid-interval; 264 also restores the leading one that encode masked off.
    t = segment == 0 ? t + 8 : (t + 264) << (segment - 1);
    return int16_t ((a & 0x80) != 0 ? t : -t);
}

} // namespace cw
