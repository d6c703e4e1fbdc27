#pragma once

#include <cstdint>
#include <optional>

namespace cw
{

// The host's play-head position as the engine reads it: each field is present
// only when the host marks it so. The processor fills it from the framework's
// position info on the audio thread; the engine, the tests and the fuzzers use
// it without the framework. No field allocates.
struct PlayHeadPosition
{
    struct TimeSignature
    {
        int32_t numerator = 4;
        int32_t denominator = 4;
    };

    struct FrameRate
    {
        int32_t baseRate = 0;   // frames per second before pulldown
        bool pulldown = false;  // x 1/1.001
        bool drop = false;      // drop-frame timecode
    };

    std::optional<int64_t> timeInSamples;
    std::optional<double> ppqPosition;
    std::optional<double> ppqPositionOfLastBarStart;
    std::optional<double> bpm;
    std::optional<int64_t> barCount;
    std::optional<TimeSignature> timeSignature;
    std::optional<FrameRate> frameRate;
    std::optional<double> editOriginTime;   // seconds
    bool isPlaying = false;
    bool isLooping = false;

    // The host reports its transport: a sample time, playing or looping.
    bool reportsTransport() const noexcept { return timeInSamples.has_value() || isPlaying || isLooping; }
};

} // namespace cw
