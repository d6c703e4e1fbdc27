#pragma once

#include "BarBeatTracker.h"
#include "Engine.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

// The plug-in's audio processor: buses, the "align" and "delay" parameters,
// the saved state and the host call-backs. Owns the engine record.
class Params : public juce::AudioProcessor
{
public:
    Params();
    ~Params() override;

    const juce::String getName() const override;

    // [host thread]
    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override;

    // [audio thread] wait-free, no allocation
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;

    void reset() override;
    void setNonRealtime (bool isNonRealtime) noexcept override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int) override;
    const juce::String getProgramName (int) override;
    void changeProgramName (int, const juce::String&) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    cw::Engine engine;
    std::atomic<int> editTarget { 1 };                  // panel, quality menu; audio thread never
    cw::BarBeatTracker tracker;                         // audio thread only
    std::atomic<bool> trackerResetRequest { true };     // host threads, dry path (release); audio thread (acquire exchange)

    juce::AudioParameterBool* align = nullptr;
    juce::AudioParameterInt* delay = nullptr;

private:
    // [audio thread] the common body of both process calls.
    void processAudio (juce::AudioBuffer<float>& buffer, bool bypassed) noexcept;

    void raiseResetRequests() noexcept;

    // Set by releaseResources and cleared by prepareToPlay and setNonRealtime:
    // a released processor renders dry whatever the per-block non-realtime
    // state says. [host threads] write; [audio thread] reads.
    std::atomic<bool> released { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Params)
};
