#pragma once

#include "PanelTexts.h"

#include <cstdint>
#include <string>

namespace cw
{

class Engine;

// The quality word as the status shows it (Engine::qualityWordForStatus).
// [any thread] lock-free
uint64_t qualityWordForStatus (Engine& engine) noexcept;

// A preset index as the panel shows it: anything above 110 is row 0.
constexpr int displayPreset (int index) noexcept { return index >= 0 && index <= 110 ? index : 0; }

// The MP3, AAC-LC, Opus, HE-AAC, HE-AAC v2, AAC-LD and AAC-ELD rows.
constexpr bool isBitrateRow (int index) noexcept { return index >= 66 && index <= 106; }

// The short quality status and its colour while neither protected nor
// bypassed, first matching: failed, pending, synced, iOS quality ready.
struct QualityStatus
{
    const PanelText* text;
    uint32_t colour;
};

QualityStatus qualityStatus (bool failed, bool pending, bool synced, bool iosReady) noexcept;

// The heading of the bitrate column while neither protected nor bypassed.
const char* bitrateHeading (int dawPreset, int iosPreset, bool iosReady, bool japanese) noexcept;

// The tooltip of the quality controls: the cannot-apply message, or the two
// lines "DAW   <label>" and "iOS     <label or —>". Allocates.
std::string qualityTooltip (int dawPreset, int iosPreset, bool failed, bool iosReady, bool japanese);

// The packed inputs of the quality menu's staleness test.
constexpr int32_t packQualityState (bool offline, bool protect, bool bypassed, bool iosReady,
                                    bool changeable, int target) noexcept
{
    return (offline ? 1 : 0) | (protect ? 2 : 0) | (bypassed ? 4 : 0) | (iosReady ? 8 : 0)
         | (changeable ? 16 : 0) | int32_t (uint32_t (target) << 5);
}

} // namespace cw
