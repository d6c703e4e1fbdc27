/*
 * Converts between parameter values and the five-byte record; the encoder forces its input into
 * range, while the decoder rejects what lies outside.
 */
#include "SavedState.h"

#include <algorithm>
#include <cmath>

namespace cw
{

std::array<uint8_t, savedStateSize> encodeSavedState (float alignValue, float delayValue) noexcept
{
    // The finite check comes first because clamp lets NaN through to the uint8_t cast; 300 becomes
    // 250, but infinity becomes 0.
    const auto ms = std::isfinite (delayValue) ? std::nearbyint (std::clamp (delayValue, 0.0f, (float) maxDelayMs)) : 0.0f;
    return { uint8_t ('M'), uint8_t ('V'), savedStateVersion, uint8_t (alignValue >= 0.5f ? 1 : 0), uint8_t (ms) };
}

std::optional<SavedState> decodeSavedState (const void* data, size_t size) noexcept
{
    if (data == nullptr || size != savedStateSize)
        return std::nullopt;

    const auto* b = static_cast<const uint8_t*> (data);

    if (b[0] != 'M' || b[1] != 'V' || b[2] != savedStateVersion || b[3] > 1 || b[4] > maxDelayMs)
        return std::nullopt;

    return SavedState { b[3] != 0, int (b[4]) };
}

} // namespace cw
