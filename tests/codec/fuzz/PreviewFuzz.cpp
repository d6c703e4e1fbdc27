// The codec preview driven by arbitrary bytes: pieces of any size, presets
// and rates valid or not, restarts, raw float samples (NaN, infinities,
// huge values) and a worker that runs when the bytes say so. No crash or
// UB, and a piece whose input is finite always plays finite output.
#include "codec/CodecPreviewWorker.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{

constexpr int rates[] = { 44100, 48000, 8000, 96000, 7999, 192001, 0, -48000, 22050, 192000 };
constexpr size_t rateCount = sizeof rates / sizeof rates[0];
constexpr int maxOperations = 48;

using fuzzsupport::check;

} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    cw::CodecPreviewWorker worker (cw::CodecPreviewWorker::WithoutThread::forTests);
    std::vector<float> src (2 * 300), dst (2 * 300);
    size_t at = 0;
    auto next = [&] { return at < size ? data[at++] : uint8_t (0); };

    for (int op = 0; op < maxOperations && at < size; ++op)
    {
        const uint8_t code = next();

        switch (code % 4)
        {
            case 0:
                worker.pumpWorker();
                break;

            case 1:
                while (worker.pumpWorker() != 0) {}
                break;

            default:
            {
                const int frames = next() + (code & 0x40 ? 44 : 0);   // 0 to 299
                const int preset = next();
                const int rate = rates[next() % rateCount];
                const bool restart = (code & 0x80) != 0;
                const bool raw = (code & 0x20) != 0;
                bool finite = true;

                for (int i = 0; i < 2 * frames; ++i)
                {
                    float s = 0.25f * std::sin (float (i) * 0.05f);

                    if (raw && at + 4 <= size)
                    {
                        std::memcpy (&s, data + at, 4);
                        at += 4;
                    }

                    src[size_t (i)] = s;
                    finite = finite && std::isfinite (s);
                }

                worker.process (src.data(), dst.data(), frames, preset, rate, restart);

                if (finite)
                    for (int i = 0; i < 2 * frames; ++i)
                        check (std::isfinite (dst[size_t (i)]));

                check (worker.activePreset() >= -255 && worker.activePreset() <= 255);
                break;
            }
        }
    }

    return 0;
}
