#include "CodecPreviewWorker.h"

#include "../plugin/CodecPresets.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace cw
{

namespace
{
    bool isInlinePcm (int presetIndex, int dawRate) noexcept
    {
        return isPcmPreset (presetIndex) && codecPresets[presetIndex].rateHz == dawRate;
    }

    void copyFrames (const float* src, float* dst, int frames) noexcept
    {
        if (src != dst)
            std::memmove (dst, src, size_t (frames) * 2 * sizeof (float));
    }
}

uint32_t CodecPreviewWorker::startupTargetFor (int presetIndex, int dawRate) noexcept
{
    const uint32_t ms = presetIndex >= firstCodecPreset ? 40 : 32;
    return ((ms * uint32_t (dawRate) / 1000 + 255) & 0xFF00u);
}

int CodecPreviewWorker::activePreset() const noexcept
{
    const auto tag = requestTag.load (std::memory_order_acquire);

    if (tag == 0)
        return 0;

    const int index = tagPreset (tag);

    if (isInlinePcm (index, tagRate (tag)))
        return index;

    if (tag == giveUpTag.load (std::memory_order_acquire))
        return -index;

    const auto answer = status.load (std::memory_order_acquire);

    if (statusGeneration (answer) != tagGeneration (tag))
        return 0;

    return int32_t (statusLatency (answer)) < 0 ? -index : index;
}

void CodecPreviewWorker::answerWithoutWorker (uint64_t tag) noexcept
{
    status.store (uint64_t (tagGeneration (tag)) << 32 | failedLatency, std::memory_order_release);
}

void CodecPreviewWorker::process (const float* src, float* dst, int frames, int presetIndex, int dawRate, bool restart) noexcept
{
    if (frames < 1)
        return;

    // Requests the preview cannot run pass the dry input.
    const bool refused = presetIndex < 1 || presetIndex > maxPresetIndex
                      || dawRate < 8000 || dawRate > 192000
                      || (isPcmPreset (presetIndex)
                          && (codecPresets[presetIndex].rateHz > dawRate
                              || (codecPresets[presetIndex].rateHz == dawRate && codecPresets[presetIndex].bits == 32)));

    if (refused)
    {
        requestTag.store (0, std::memory_order_release);
        copyFrames (src, dst, frames);
        return;
    }

    // Only this thread stores requestTag, so its own load needs no ordering.
    auto tag = requestTag.load (std::memory_order_relaxed);

    if (restart || tag == 0 || tagPreset (tag) != presetIndex || tagRate (tag) != dawRate)
    {
        if (++generation == 0)
            ++generation;

        startupTarget.store (startupTargetFor (presetIndex, dawRate), std::memory_order_relaxed);
        tag = uint64_t (generation) << 32 | uint64_t (dawRate) << 8 | uint64_t (presetIndex);
        requestTag.store (tag, std::memory_order_release);

        if (! isInlinePcm (presetIndex, dawRate))
            answerWithoutWorker (tag);
    }

    if (isInlinePcm (presetIndex, dawRate))
    {
        // Bit-depth reduction at the host rate: round to the b-bit grid,
        // halves away from zero, clipped to [-1, 1 - 1/m].
        const float m = std::ldexp (1.0f, codecPresets[presetIndex].bits - 1);

        for (int i = 0; i < frames * 2; ++i)
            dst[i] = std::min (std::max (std::round (src[i] * m), -m), m - 1.0f) / m;

        return;
    }

    // Seam: the worker path (give-up, rings, backlog, delivery, fades) comes
    // with the codec preview core issue. Every tag reaching this point has
    // been answered as failed, and a failed tag plays the dry input.
    copyFrames (src, dst, frames);
}

} // namespace cw
