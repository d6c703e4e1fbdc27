#pragma once

#include "PlayHead.h"

#include <cstdint>

namespace cw
{

// Turns the host's quarter-note position into a stable bar number and beat:
// the host's bar count when it gives one, bars counted across contiguous
// playback otherwise, and a history of bar starts already numbered so that a
// jump back finds its bar again. Held by the processor; audio thread only.
struct BarBeatTracker
{
    static constexpr int64_t noBar = -131072;          // the 18-bit field's "no bar number"
    static constexpr int historySize = 64;
    static constexpr double ppqTolerance = 1e-9;
    static constexpr uint32_t noPositionWord = 0x80000000u;

    struct Entry
    {
        double barStartPpq = 0.0;
        int32_t numerator = 0;                         // 0 = empty entry
        int32_t denominator = 0;
        int64_t bar = noBar;
    };

    // [audio thread] wait-free, no allocation. Returns the bar/beat word of
    // the packet header: bit 31, bar in bits 13-30 (18-bit two's complement),
    // beat index + 1 in bits 6-12; noPositionWord when the position gives no
    // bar and beat. transportReported: the position's reportsTransport().
    uint32_t update (const PlayHeadPosition& position, int frames, int sampleRate, bool transportReported) noexcept;

    void clear() noexcept;            // empty history, every field empty
    void forgetLastBar() noexcept;
    void clearPredictions() noexcept;

    Entry history[historySize];
    int64_t historyIndex = 0;
    double lastBarStartPpq = 0.0;
    int32_t lastNumerator = 0;
    int32_t lastDenominator = 0;
    int64_t lastBar = noBar;
    double lastPpq = 0.0;
    int64_t expectedSample = 0;
    bool expectedSampleValid = false;
    double expectedPpq = 0.0;
    bool expectedPpqValid = false;

private:
    void emptyHistory() noexcept;
    void record (double barStartPpq, int32_t numerator, int32_t denominator, int64_t bar) noexcept;
};

} // namespace cw
