#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace host
{

// The names in the program list of a VST3 plug-in's root unit, read through
// IUnitInfo on its IComponent. JUCE's own getNumPrograms() lists programs
// only when the plug-in also exports a program-change parameter, which a
// JUCE plug-in with a single program does not; this list is the one a VST3
// host's preset menu shows. Empty when the plug-in has none or is not VST3.
juce::StringArray getRootUnitProgramNames (const juce::AudioPluginInstance& instance);

} // namespace host
