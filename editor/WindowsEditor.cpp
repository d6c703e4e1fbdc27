/*
 * Hosts the monitor panel in the plug-in window and joins it to the processor. Panel edits arrive
 * through the callback given at construction, go to the host as one gesture and are then mirrored
 * into the engine's atomics. Size requests from the panel go through requestResize.
 */
#include "WindowsEditor.h"

#include "plugin/Params.h"

#include <cmath>
#include <cstring>

namespace
{
    // The audio thread stores the same mirrors at every block.
    void mirrorParameters (Params& p)
    {
        // getValue is called through the base class, where it is public; it returns the normalised
        // value, so 0.5 and above means on.
        const auto& alignParameter = static_cast<const juce::AudioProcessorParameter&> (*p.align);
        p.engine.alignEnabled.store (alignParameter.getValue() >= 0.5f, std::memory_order_release);
        p.engine.delayMs.store ((int) std::nearbyint ((float) p.delay->get()), std::memory_order_release);
    }
}

void applyParameterChange (Params& p, const char* id, double value)
{
    if (! std::isfinite (value))
        return;

    value = juce::jlimit (0.0, 1.0, value);

    juce::RangedAudioParameter* parameter = p.delay;

    if (id != nullptr && std::strcmp (id, "align") == 0)
        parameter = p.align;

    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost ((float) value);
    parameter->endChangeGesture();

    // Mirrored here too, so the engine has the new values without waiting for an audio block.
    mirrorParameters (p);
}

WindowsEditor::WindowsEditor (Params& p)
    : juce::AudioProcessorEditor (p),
      panel (p.engine, [&p] (const char* id, double value) { applyParameterChange (p, id, value); }, "VST3",
             &p.editTarget)
{
    mirrorParameters (p);
    panel.setResizeCallback ([this] (int width, int height) { return requestResize (width, height); });
    addAndMakeVisible (panel);
    setSize (panel.getWidth(), panel.getHeight());
}

WindowsEditor::~WindowsEditor() = default;

void WindowsEditor::resized()
{
    panel.setBounds (getLocalBounds());
}

bool WindowsEditor::requestResize (int width, int height)
{
    const auto before = getLocalBounds();
    setSize (width, height);

    // The granted size can differ from the requested one, so it is read back before success is
    // reported.
    if (getWidth() == width && getHeight() == height)
        return true;

    setSize (before.getWidth(), before.getHeight());
    return false;
}
