#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>

namespace host
{

// The framework's default tooltip for `text` as a tooltip window would
// show it with the pointer at `pointer` inside a parent of `parentSize`:
// where it goes (in the parent) and what it draws, written to `ppmPath` as
// a binary PPM (P6). A plug-in editor's tooltip window draws the same with
// the same framework, so the tests compare the screen with this.
// [message thread]
juce::Rectangle<int> writeTooltipImage (const juce::String& text, juce::Point<int> pointer,
                                        juce::Rectangle<int> parentSize, const std::string& ppmPath);

} // namespace host
