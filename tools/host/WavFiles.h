#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <string>

namespace host
{

struct StereoAudio
{
    juce::AudioBuffer<float> buffer;
    double sampleRate = 0.0;
};

// Any file JUCE's basic formats read, as long as it has two channels.
// Throws HostError.
StereoAudio readStereoFile (const std::string& path);

// A 32-bit IEEE float WAV: the samples are stored bit for bit.
// Throws HostError.
void writeFloatWav (const std::string& path, const juce::AudioBuffer<float>& buffer, double sampleRate);

} // namespace host
