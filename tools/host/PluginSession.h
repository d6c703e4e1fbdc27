#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace host
{

// One normalised parameter value to set, at a frame (0 = before the first
// block).
struct ParameterChange
{
    juce::AudioPluginInstance::HostedParameter* parameter = nullptr;
    float value = 0.0f;
    std::int64_t frame = 0;
};

struct ProcessSettings
{
    int blockSize = 512;
    bool withTransport = true;
    std::vector<ParameterChange> changes; // sorted by frame
};

// A VST3 module loaded the way a JUCE-based DAW loads one: scanned with
// VST3PluginFormat and instantiated by AudioPluginFormatManager. Everything
// runs on the thread that owns the MessageManager, which is this process's
// message thread and, during process(), also its audio thread.
class PluginSession
{
public:
    // Throws HostError when the bundle is missing or does not load.
    PluginSession (const std::string& bundlePath, double sampleRate, int maxBlockSize);
    ~PluginSession();

    // The raw IComponent chunk, exactly as IComponent::getState writes it.
    std::vector<std::uint8_t> getComponentState();

    // Hands exactly these bytes to IComponent::setState, then lets the edit
    // controller and the host's parameter cache follow, as on session load.
    void setComponentState (const std::vector<std::uint8_t>& chunk);

    // By the paramID string the plug-in declared (JUCE derives the VST3 id
    // from it), by the VST3 id in decimal, or by name. Throws UsageError.
    juce::AudioPluginInstance::HostedParameter& findParameter (const std::string& idOrName) const;

    juce::AudioPluginInstance::HostedParameter& bypassParameter() const;

    // Prepares at the session's rate with maxBlockSize, then processes the
    // input in blocks of settings.blockSize frames (the last one shorter),
    // each change applied before the block that starts at its frame. Output
    // gets the input's shape. Returns the frames handed to the plug-in.
    std::int64_t process (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output,
                          const ProcessSettings& settings, bool offline);

    // The description, parameters and state as a JSON object.
    juce::var describe();

    // Prepares (again) at the session's rate and maxBlockSize.
    void prepare (bool offline);

    juce::AudioPluginInstance& getInstance() const noexcept { return *instance; }
    double getSampleRate() const noexcept { return sampleRate; }
    int getMaxBlockSize() const noexcept { return maxBlockSize; }

private:

    juce::AudioPluginFormatManager formats;
    juce::PluginDescription description;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    double sampleRate;
    int maxBlockSize;
    bool prepared = false;
};

// Strips what JUCE's VST3 wrapper appends to the processor's own state:
// [8 zero bytes][ValueTree "JUCEPrivateData"][int64 LE size of the tree]
// ["JUCEPrivateData"]. A chunk without that trailer is returned as is.
std::vector<std::uint8_t> stripJucePrivateData (const std::vector<std::uint8_t>& chunk);

} // namespace host
