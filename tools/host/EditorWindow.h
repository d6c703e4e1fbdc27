#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

namespace host
{

// The top-level window a DAW puts a hosted plug-in's editor in. The editor
// (JUCE's VST3 view holder) is the window's content and sets its size, so a
// resize the plug-in asks for through its IPlugFrame resizes the window too.
// The title bar is the native one: on an X server without a window manager
// there is none, and the editor's top-left is the window's. [message thread]
class EditorWindow final : public juce::DocumentWindow
{
public:
    // Shows the window at position on the desktop. onClose runs when the
    // window's close button is pressed; it must not delete the window from
    // inside that call.
    EditorWindow (const juce::String& title, std::unique_ptr<juce::AudioProcessorEditor> editor,
                  juce::Point<int> position, std::function<void()> onClose);
    ~EditorWindow() override;

    juce::AudioProcessorEditor& getEditor() const;

    // The X window id of the window, 0 while it has no peer on the desktop.
    std::uint64_t getWindowId() const;

    // Where the editor's top-left lies in the window, in pixels.
    juce::Point<int> getEditorPosition() const;

    void closeButtonPressed() override;

private:
    std::function<void()> onClose;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EditorWindow)
};

} // namespace host
