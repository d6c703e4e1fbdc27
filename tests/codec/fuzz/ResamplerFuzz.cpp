// Arbitrary audio in arbitrary pieces through a resampler between two of the
// rates the preview uses, with a next stage that may fail: no crash or UB, a
// finite output for inputs up to 1e30, and exactly ceil(frames x out / in)
// frames out while next accepts everything.
#include "codec/PolyphaseResampler.h"
#include "tests/fuzz/FuzzSupport.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace
{

constexpr uint32_t rates[] = { 8000, 11025, 16000, 22050, 24000, 32000, 44100, 48000, 88200, 96000, 176400, 192000 };
constexpr size_t rateCount = sizeof rates / sizeof rates[0];

using fuzzsupport::check;

} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;

    const size_t inIndex = data[0] % rateCount;
    const size_t outIndex = data[1] % rateCount;
    const uint32_t in = rates[inIndex];
    const uint32_t out = rates[outIndex];
    const int failAfter = data[2];   // 0: next never fails
    const int pieceFrames = 1 + data[3] % 300;
    data += 4;
    size -= 4;

    const int frames = int (size / (2 * sizeof (float)));
    std::vector<float> audio (size_t (2 * frames));

    if (frames > 0)
        std::memcpy (audio.data(), data, audio.size() * sizeof (float));

    bool bounded = true;

    for (float s : audio)
        bounded = bounded && std::isfinite (s) && std::abs (s) <= 1e30f;

    // Designed once per pair and reset for each input: the design is what
    // costs, and it depends on the rates alone.
    static std::unique_ptr<cw::PolyphaseResampler> resamplers[rateCount][rateCount];
    auto& slot = resamplers[inIndex][outIndex];

    if (slot == nullptr)
    {
        slot = std::make_unique<cw::PolyphaseResampler>();
        check (slot->configure (in, out));
    }

    cw::PolyphaseResampler& resampler = *slot;
    resampler.reset();

    int calls = 0;
    int64_t produced = 0;
    auto next = [&] (const float* block, int count)
    {
        check (count >= 0 && (in == out || count <= cw::PolyphaseResampler::blockFrames));
        ++calls;
        produced += count;

        if (bounded)
            for (int i = 0; i < 2 * count; ++i)
                check (std::isfinite (block[i]));

        return failAfter == 0 || calls < failAfter;
    };

    bool ok = true;

    for (int start = 0; ok && start < frames; start += pieceFrames)
        ok = resampler.process (audio.data() + 2 * start, std::min (pieceFrames, frames - start), next);

    if (ok && in != out)
        check (produced == (int64_t (frames) * out + in - 1) / in);

    return 0;
}
