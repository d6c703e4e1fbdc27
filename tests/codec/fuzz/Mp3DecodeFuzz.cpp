// Arbitrary bytes in the MP3 codec's byte buffer, split into frames and
// decoded: no crash or UB, no read past the bytes buffered, and every call
// either refuses or delivers 0 to 256 frames of finite samples.
#include "codec/LameMp3Codec.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <vector>

namespace
{

using fuzzsupport::check;

constexpr int bitRates[] = { 320, 256, 224, 192, 160, 128, 112, 96, 80, 64 };

// The header's bit-rate index of an MPEG-1 Layer III bit rate.
uint8_t bitRateIndex (int kbps) noexcept
{
    constexpr int table[] = { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320 };

    for (uint8_t i = 1; i < 15; ++i)
        if (table[i] == kbps)
            return i;

    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;

    const int rate = (data[0] & 0x80) != 0 ? 48000 : 44100;
    const int kbps = bitRates[(data[0] & 0x7F) % 10];
    data += 1;
    size -= 1;

    const bool framed = (data[-1] & 0x40) != 0;
    cw::LameMp3Codec codec (rate, kbps);
    check (codec.open());

    // Framed inputs get a valid header for the stream in front of every
    // frame's worth of fuzz bytes, so the bytes reach the decoder itself.
    std::vector<uint8_t> bytes (data, data + std::min<size_t> (size, cw::LameMp3Codec::byteBufferSize));

    if (framed)
    {
        const size_t frameBytes = size_t (kbps) * 144000 / size_t (rate);

        for (size_t at = 0; at + 4 <= bytes.size(); at += frameBytes + ((bytes[at + 2] & 0x02) != 0 ? 1 : 0))
        {
            const uint8_t padding = bytes[at + 2] & 0x02;
            bytes[at] = 0xFF;
            bytes[at + 1] = 0xFB;
            bytes[at + 2] = uint8_t (bitRateIndex (kbps) << 4 | (rate == 48000 ? 1 : 0) << 2 | padding);
        }
    }

    codec.setBufferedBytes (bytes.data(), uint32_t (bytes.size()));

    for (int call = 0; call < 1000; ++call)
    {
        const auto pendingBefore = codec.getBytesPending();
        const float* frames = nullptr;
        int n = 256;

        if (! codec.decode (frames, n))
            break;

        check (n >= 0 && n <= 256);
        check ((n == 0) == (frames == nullptr));
        check (codec.getBytesPending() <= pendingBefore);

        for (int i = 0; i < 2 * n; ++i)
            check (std::isfinite (frames[i]));

        if (n == 0)
            break;
    }

    return 0;
}
