// Arbitrary audio in arbitrary runs through a codec instance for a PCM,
// G.711 or IMA4 row at one of the six host rates: no crash or UB, runs over
// 256 frames refused, and every frame of an accepted run finite, whatever
// the input holds (NaN, infinities, denormals, huge values).
#include "codec/CodecInstance.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <memory>
#include <vector>

namespace
{

constexpr uint32_t rates[] = { 44100, 48000, 88200, 96000, 176400, 192000 };
constexpr size_t rateCount = sizeof rates / sizeof rates[0];
constexpr int rows[] = { 28, 33, 43, 48, 58, 63, 65, 107, 108, 109 };
constexpr size_t rowCount = sizeof rows / sizeof rows[0];

using fuzzsupport::check;

} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;

    const size_t rowIndex = data[0] % rowCount;
    const size_t rateIndex = data[1] % rateCount;
    data += 2;
    size -= 2;

    // Built once per row and rate (the probe is what costs) and reset for
    // each input; an instance that failed a run is built again.
    static std::unique_ptr<cw::CodecInstance> instances[rowCount][rateCount];
    auto& slot = instances[rowIndex][rateIndex];

    if (slot == nullptr)
        slot = cw::CodecInstance::create (rows[rowIndex], rates[rateIndex]);

    check (slot != nullptr);
    check (slot->reset());

    std::vector<float> in (2 * 257), out (2 * 257);

    while (size > 0)
    {
        const int frames = data[0] == 255 ? 257 : data[0];   // 0 to 254, or one too many
        data += 1;
        size -= 1;

        const size_t bytes = std::min (size, size_t (frames) * 2 * sizeof (float));
        std::fill (in.begin(), in.end(), 0.0f);
        std::memcpy (in.data(), data, bytes);
        data += bytes;
        size -= bytes;

        const bool ok = slot->process (in.data(), frames, out.data());

        if (frames > cw::CodecInstance::maxRunFrames)
        {
            check (! ok);
            continue;
        }

        if (! ok)
        {
            slot.reset();
            return 0;
        }

        for (int i = 0; i < 2 * frames; ++i)
            check (std::isfinite (out[size_t (i)]));
    }

    return 0;
}
