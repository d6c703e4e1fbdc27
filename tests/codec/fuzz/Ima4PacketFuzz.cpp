// Arbitrary IMA4 packets decoded from arbitrary decoder states: the step
// indices must stay 0 to 88, the predictors 16-bit and every sample in [-1, 1].
#include "codec/Ima4Codec.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace
{

int32_t readInt32 (const uint8_t* p) noexcept
{
    uint32_t v;
    std::memcpy (&v, p, sizeof v);
    return int32_t (v);
}

using fuzzsupport::check;

} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    constexpr size_t stateBytes = 16;

    if (size < stateBytes)
        return 0;

    cw::Ima4Codec ima4 {};
    ima4.decoderPredictorLeft = readInt32 (data);
    ima4.decoderStepIndexLeft = readInt32 (data + 4);
    ima4.decoderPredictorRight = readInt32 (data + 8);
    ima4.decoderStepIndexRight = readInt32 (data + 12);
    data += stateBytes;
    size -= stateBytes;

    // Each further 68 bytes is one packet, decoded from the state the last
    // one left.
    for (; size >= size_t (cw::Ima4Codec::packetBytes); data += cw::Ima4Codec::packetBytes, size -= cw::Ima4Codec::packetBytes)
    {
        std::memcpy (ima4.packet.data(), data, cw::Ima4Codec::packetBytes);
        ima4.framesInPacket = cw::Ima4Codec::framesPerPacket;

        float out[2 * cw::Ima4Codec::framesPerPacket];
        ima4.decodePacket (out);

        for (float s : out)
            check (s >= -1.0f && s <= 1.0f);

        for (int32_t index : { ima4.decoderStepIndexLeft, ima4.decoderStepIndexRight })
            check (index >= 0 && index <= cw::Ima4Codec::maxStepIndex);

        for (int32_t predictor : { ima4.decoderPredictorLeft, ima4.decoderPredictorRight })
            check (predictor >= -32768 && predictor <= 32767);

        check (ima4.framesInPacket == 0);
    }

    return 0;
}
