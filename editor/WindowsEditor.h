#pragma once

#include "MonitorPanel.h"

#include <juce_audio_processors/juce_audio_processors.h>

class Params;

// Sets "align" (exactly that ID) or, for any other ID, "delay" to a
// normalised value inside one change gesture, then mirrors both parameters
// into the engine. A non-finite value changes nothing; a finite one is
// clamped to 0-1 first. [message thread]
void applyParameterChange (Params& processor, const char* parameterId, double value);

// The plug-in's editor window: holds the monitor panel, which fills it, and
// connects it to the processor. A new one for every opening of the window.
// [message thread]
class WindowsEditor : public juce::AudioProcessorEditor
{
public:
    explicit WindowsEditor (Params& processor);
    ~WindowsEditor() override;

    void resized() override;

    // Asks for a new size; a size the host or framework does not grant is
    // undone. True when the editor now has exactly that size.
    bool requestResize (int width, int height);

    MonitorPanel panel;

    // Shows the tooltips the panel's refresh sets, over their controls,
    // after the framework's usual delay. A child of the editor, so it stays
    // inside the host's view; destroyed before the panel.
    juce::TooltipWindow tooltipWindow { this };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WindowsEditor)
};
