/*
 * Compresses stereo float frames to four-bit IMA ADPCM codes and expands a packet of 64 frames
 * back to floats. encodeFrame fills the packet one frame per call; decodePacket then reads the
 * same bytes. Encoder and decoder hold separate predictors and step indices for each channel, but
 * both advance them through applyCode, which keeps them in step.
 */
#include "Ima4Codec.h"

#include "Pcm16.h"

#include <algorithm>
#include <iterator>

namespace cw
{

namespace
{

// The IMA ADPCM tables.
constexpr int16_t stepTable[] = {
    7, 8, 9, 10, 11, 12, 13, 14, 16, 17, 19, 21, 23, 25, 28, 31, 34, 37, 41, 45,
    50, 55, 60, 66, 73, 80, 88, 97, 107, 118, 130, 143, 157, 173, 190, 209, 230,
    253, 279, 307, 337, 371, 408, 449, 494, 544, 598, 658, 724, 796, 876, 963,
    1060, 1166, 1282, 1411, 1552, 1707, 1878, 2066, 2272, 2499, 2749, 3024, 3327,
    3660, 4026, 4428, 4871, 5358, 5894, 6484, 7132, 7845, 8630, 9493, 10442,
    11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794,
    32767
};

constexpr int8_t indexTable[] = { -1, -1, -1, -1, 2, 4, 6, 8 };

static_assert (std::size (stepTable) == Ima4Codec::maxStepIndex + 1);
static_assert (stepTable[0] == 7 && stepTable[Ima4Codec::maxStepIndex] == 32767);

constexpr int codesOffset = 2;

int32_t clampSample (int32_t v) noexcept
{
    return std::clamp (v, int32_t (-32768), int32_t (32767));
}

int32_t clampIndex (int32_t i) noexcept
{
    return std::clamp (i, int32_t (0), Ima4Codec::maxStepIndex);
}

// Both directions apply the same update for a code, so a decoder fed every
// code keeps the encoder's exact state.
void applyCode (int code, int32_t& predictor, int32_t& index) noexcept
{
    // Each term is shifted down on its own, so the truncation is part of the result and both
    // directions must take it from here. The step >> 3 term counts even for code 0, and bit 3 is
    // the sign. index must be 0 to 88 on entry.
    const int32_t step = stepTable[index];
    int32_t vp = step >> 3;

    if ((code & 4) != 0) vp += step;
    if ((code & 2) != 0) vp += step >> 1;
    if ((code & 1) != 0) vp += step >> 2;

    predictor = clampSample ((code & 8) != 0 ? predictor - vp : predictor + vp);
    index = clampIndex (index + indexTable[code & 7]);
}

// Quantises the difference from the predictor by successive subtraction. With predictor 0, index 0
// (step 7) and s 10, the difference 10 sets bit 4 and leaves 3, which sets bit 2 and leaves 0:
// code 6. applyCode then moves the predictor to 10 and the index to 6.
int encodeSample (int32_t s, int32_t& predictor, int32_t& index) noexcept
{
    const int32_t step = stepTable[index];
    int32_t d = s - predictor;
    int code = 0;

    if (d < 0)
    {
        code = 8;
        d = -d;
    }

    if (d >= step)
    {
        code += 4;
        d -= step;
    }

    if (d >= step >> 1)
    {
        code += 2;
        d -= step >> 1;
    }

    if (d >= step >> 2)
        code += 1;

    applyCode (code, predictor, index);
    return code;
}

void writeHeader (uint8_t* header, int32_t predictor, int32_t index) noexcept
{
    // The low seven predictor bits give way to the index, which fits them because it is at most
    // 88; a predictor of 300 goes out as 256.
    const auto bits = uint16_t (int16_t (predictor));
    header[0] = uint8_t (bits >> 8);
    header[1] = uint8_t ((bits & 0x80) | uint32_t (index));
}

void storeCode (uint8_t* codes, uint32_t n, int code) noexcept
{
    // The even frame overwrites the whole byte and so clears the previous packet's codes; frames
    // must therefore arrive in order.
    if ((n & 1) == 0)
        codes[n / 2] = uint8_t (code);
    else
        codes[n / 2] = uint8_t (codes[n / 2] | (code << 4));
}

void decodeChannel (const uint8_t* channel, int32_t& predictor, int32_t& index, float* out) noexcept
{
    const auto h = uint16_t ((channel[0] << 8) | (channel[1] & 0x80));
    const int32_t k = channel[1] & 0x7F;

    // The range test goes beyond the header check: a state that no encoder
    // could share is out of sync too, and must never index the step table.
    const bool inRange = predictor == clampSample (predictor) && index == clampIndex (index);

    // While the state agrees, the decoder keeps its own predictor with the low bits the header
    // lacks: 300 stays 300 against a header of 256. k can reach 127, hence the limit on reload.
    if (! inRange || index != k || (uint16_t (int16_t (predictor)) & 0xFF80) != h)
    {
        predictor = int16_t (h);
        index = std::min (k, Ima4Codec::maxStepIndex);
    }

    const uint8_t* const codes = channel + codesOffset;

    for (uint32_t n = 0; n < Ima4Codec::framesPerPacket; ++n)
    {
        const int code = (n & 1) == 0 ? codes[n / 2] & 0x0F : codes[n / 2] >> 4;
        applyCode (code, predictor, index);
        out[2 * n] = float (predictor) / 32768.0f;
    }
}

} // namespace

void Ima4Codec::encodeFrame (float left, float right) noexcept
{
    if (framesInPacket >= framesPerPacket)
        framesInPacket = 0;

    const uint32_t n = framesInPacket;
    uint8_t* const leftChannel = packet.data();
    uint8_t* const rightChannel = packet.data() + channelBytes;

    if (n == 0)
    {
        // Keeps the header fields and the step table lookups in range even
        // when the state was set from outside.
        encoderPredictorLeft = clampSample (encoderPredictorLeft);
        encoderStepIndexLeft = clampIndex (encoderStepIndexLeft);
        encoderPredictorRight = clampSample (encoderPredictorRight);
        encoderStepIndexRight = clampIndex (encoderStepIndexRight);

        writeHeader (leftChannel, encoderPredictorLeft, encoderStepIndexLeft);
    }

    storeCode (leftChannel + codesOffset, n,
               encodeSample (toPcm16 (left), encoderPredictorLeft, encoderStepIndexLeft));

    // Must come before this channel's encodeSample, which advances the state the header records.
    if (n == 0)
        writeHeader (rightChannel, encoderPredictorRight, encoderStepIndexRight);

    storeCode (rightChannel + codesOffset, n,
               encodeSample (toPcm16 (right), encoderPredictorRight, encoderStepIndexRight));

    framesInPacket = n + 1;
}

void Ima4Codec::decodePacket (float* out) noexcept
{
    // framesInPacket is not consulted, so the caller must have encoded all 64 frames first.
    // Starting at out and out + 1 interleaves the channels.
    decodeChannel (packet.data(), decoderPredictorLeft, decoderStepIndexLeft, out);
    decodeChannel (packet.data() + channelBytes, decoderPredictorRight, decoderStepIndexRight, out + 1);
    framesInPacket = 0;
}

void Ima4Codec::reset() noexcept
{
    *this = Ima4Codec {};
}

} // namespace cw
