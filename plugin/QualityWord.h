#pragma once

#include <cstdint>

namespace cw
{

// The packed quality selection (the engine's `quality` atomic):
//   bits 0-7   DAW preset index (0 = "Same as DAW")
//   bits 8-15  iOS preset index
//   bit  16    linked: both presets were set together
//   bit  17    failed: the DAW preset was dropped because its preview failed
//   bits 18-23 zero
//   bits 24-39 change serial, 1-65535 (65535 is followed by 1)
//   bits 40-63 sample rate in Hz the presets belong to
namespace qualityWord
{
    constexpr uint64_t linkedBit = 1ull << 16;
    constexpr uint64_t failedBit = 1ull << 17;
    constexpr uint64_t maxRateField = 0xFFFFFF;

    constexpr int dawPreset (uint64_t w) noexcept  { return int (w & 0xFF); }
    constexpr int iosPreset (uint64_t w) noexcept  { return int ((w >> 8) & 0xFF); }
    constexpr bool isLinked (uint64_t w) noexcept  { return (w & linkedBit) != 0; }
    constexpr bool hasFailed (uint64_t w) noexcept { return (w & failedBit) != 0; }
    constexpr uint16_t serial (uint64_t w) noexcept { return uint16_t ((w >> 24) & 0xFFFF); }
    constexpr int rate (uint64_t w) noexcept       { return int (w >> 40); }

    constexpr uint16_t nextSerial (uint16_t s) noexcept { return s == 0xFFFF ? uint16_t (1) : uint16_t (s + 1); }

    // The rate field stored for a host rate: 0 for an unusable rate.
    constexpr uint64_t rateField (int hz) noexcept
    {
        return hz < 1 ? 0 : (uint64_t (hz) > maxRateField ? maxRateField : uint64_t (hz));
    }

    constexpr uint64_t make (int daw, int ios, bool linked, bool failed, uint16_t serialValue, int hz) noexcept
    {
        return (uint64_t (daw) & 0xFF)
             | (uint64_t (ios) & 0xFF) << 8
             | (linked ? linkedBit : 0)
             | (failed ? failedBit : 0)
             | uint64_t (serialValue) << 24
             | rateField (hz) << 40;
    }

    constexpr uint64_t initialWord = make (0, 0, true, false, 1, 48000);
    static_assert (initialWord == 0x00BB800001010000ull);
}

// Which output a quality change applies to: Params::editTarget holds one,
// and it is the type of the apply step and the target of a request.
enum EditTarget : int
{
    editLinked  = 0,   // "DAW + iOS (Link)"
    editDawOnly = 1,
    editIosOnly = 2,
};

} // namespace cw
