#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace cw
{

// The host's chunk: "MV", version 1, align (0/1), delay in ms (0..250).
constexpr size_t savedStateSize = 5;
constexpr uint8_t savedStateVersion = 1;
constexpr int maxDelayMs = 250;

struct SavedState
{
    bool align = false;
    int delayMs = 0;
};

// alignValue and delayValue are the parameters' plain values: align is on
// from 0.5, the delay rounds to the nearest integer with ties to even.
std::array<uint8_t, savedStateSize> encodeSavedState (float alignValue, float delayValue) noexcept;

// Accepts exactly the 5-byte record above and nothing else.
std::optional<SavedState> decodeSavedState (const void* data, size_t size) noexcept;

} // namespace cw
