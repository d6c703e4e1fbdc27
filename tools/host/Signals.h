#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <string>

namespace host
{

// Test signals, always stereo. Every one is a pure function of its arguments,
// so a test can regenerate the input it expects to see again.
//   sine:    0.5 amplitude, 997 Hz left and 1499 Hz right (no channel swap
//            or block-aligned period goes unnoticed)
//   impulse: 1.0 on both channels at frame 0, silence after
//   noise:   uniform in [-0.5, 0.5), independent per channel, from the seed
//   ramp:    frame n holds (n + 1) / 2^24 on the left and its negative on
//            the right: exact in float, so a delayed output names the input
//            frame it came from, and 0 means "no input frame" (silence)
enum class Signal { sine, impulse, noise, ramp };

// Throws UsageError for an unknown name.
Signal signalFromName (const std::string& name);

// The ramp stops being exact at 2^24 - 1 frames.
constexpr std::int64_t maxRampFrames = (std::int64_t (1) << 24) - 1;

juce::AudioBuffer<float> generateSignal (Signal signal, double sampleRate, int numFrames, std::uint64_t seed);

} // namespace host
