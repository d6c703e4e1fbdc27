#include "EditorWindow.h"

namespace host
{

EditorWindow::EditorWindow (const juce::String& title, std::unique_ptr<juce::AudioProcessorEditor> editor,
                            juce::Point<int> position, std::function<void()> closeHandler)
    : juce::DocumentWindow (title, juce::Colours::black, juce::DocumentWindow::closeButton),
      onClose (std::move (closeHandler))
{
    setUsingNativeTitleBar (true);
    setResizable (false, false);

    // The window follows the content's size from here on, whoever sets it.
    setContentOwned (editor.release(), true);
    setTopLeftPosition (position);
    setVisible (true);
}

EditorWindow::~EditorWindow()
{
    // The editor goes first, while its window still exists: JUCE's VST3 view
    // holder detaches the plug-in's view from the window it was embedded in.
    clearContentComponent();
}

juce::AudioProcessorEditor& EditorWindow::getEditor() const
{
    return *static_cast<juce::AudioProcessorEditor*> (getContentComponent());
}

std::uint64_t EditorWindow::getWindowId() const
{
    if (auto* peer = getPeer())
        return (std::uint64_t) (juce::pointer_sized_uint) peer->getNativeHandle();

    return 0;
}

juce::Point<int> EditorWindow::getEditorPosition() const
{
    return getLocalPoint (&getEditor(), juce::Point<int>());
}

void EditorWindow::closeButtonPressed()
{
    if (onClose != nullptr)
        onClose();
}

} // namespace host
