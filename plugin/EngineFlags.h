#pragma once

#include <atomic>
#include <cstdint>

namespace cw
{

// The engine's flags word: bits 0-4 are state, bits 5-63 a change serial.
// Every successful swap adds flagSerialStep, so two loads that compare equal
// saw no operation in between.
using EngineFlags = std::atomic<uint64_t>;

namespace flag
{
    constexpr uint64_t routeIos      = 0x01;
    constexpr uint64_t bypassed      = 0x02;
    constexpr uint64_t offline       = 0x04;
    constexpr uint64_t bounceProtect = 0x08;
    constexpr uint64_t linkEnabled   = 0x10;
    constexpr uint64_t stateMask     = 0x1F;
    constexpr uint64_t serialStep    = 32;
    constexpr uint64_t initialWord   = linkEnabled;
}

// A view of one bit of the flags word. All flag changes go through these.
struct FlagBit
{
    EngineFlags* word;
    uint64_t mask;

    // [any thread] wait-free reader
    bool isSet() const noexcept { return (word->load (std::memory_order_seq_cst) & mask) != 0; }
    bool isSetIn (uint64_t w) const noexcept { return (w & mask) != 0; }

    // [any thread] lock-free; true when the bit changed (+32 to the serial),
    // false when it already had the value (word untouched).
    bool set() noexcept   { return change (true); }
    bool clear() noexcept { return change (false); }
    bool change (bool on) noexcept;
};

} // namespace cw
