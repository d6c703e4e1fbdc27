// Arbitrary bytes in the MP3 codec's byte buffer, split into frames and
// decoded: no crash or UB, no read past the bytes buffered, and every call
// either refuses or delivers 0 to 256 frames of finite samples.
#include "codec/LameMp3Codec.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>

namespace
{

void check (bool ok) noexcept
{
    if (! ok)
        std::abort();
}

constexpr int bitRates[] = { 320, 256, 224, 192, 160, 128, 112, 96, 80, 64 };

} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;

    const int rate = (data[0] & 0x80) != 0 ? 48000 : 44100;
    const int kbps = bitRates[(data[0] & 0x7F) % 10];
    data += 1;
    size -= 1;

    cw::LameMp3Codec codec (rate, kbps);
    check (codec.open());
    codec.setBufferedBytes (data, uint32_t (std::min<size_t> (size, cw::LameMp3Codec::byteBufferSize)));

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
