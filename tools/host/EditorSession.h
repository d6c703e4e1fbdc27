#pragma once

#include "EditorWindow.h"
#include "PluginSession.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <string>

namespace host
{

// The "editor" command: the plug-in's editor in a top-level window on the X
// display, driven from stdin and reported on stdout, one JSON object a line,
// each flushed at once and tagged by its "event":
//   ready   {window, x, y, width, height}: the window is shown; window is its
//           X id, (x, y) the editor's top-left in it, then the editor's size
//   size    {width, height}: the editor's size changed
//   begin, end {index, paramID, name}: a parameter change gesture
//   value   {index, paramID, name, value}: a normalised parameter value
//   closed  the editor and its window are gone
//   state   describe's object: parameters and component state
//   error   {message}: a command that could not be carried out
//   tooltip-image {x, y, width, height}: where the framework's default
//           tooltip for a text goes in a parent, its image written to a file
// Commands, one a line: "close", "open", "state", "quit",
// "tooltip-image X Y WIDTH HEIGHT PPM_PATH TEXT" (TEXT in UTF-8, the rest of
// the line; the pointer at X, Y in a parent of WIDTH x HEIGHT); the end of
// stdin quits too. [message thread]
class EditorSession final : private juce::AudioProcessorListener,
                            private juce::ComponentListener
{
public:
    // The session must have been prepared; it outlives this object.
    explicit EditorSession (PluginSession& session);
    ~EditorSession() override;

    // Opens the editor (throws HostError when it cannot), then runs the
    // message loop until "quit" or the end of stdin.
    void run();

private:
    void open();
    void close();
    void quit();
    void readCommands (int fd);
    void handleCommand (const std::string& command);
    void reportParameter (const char* event, int index, const juce::var& value);
    void reportTooltipImage (const std::string& arguments);

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override;
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override;
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override;

    void componentMovedOrResized (juce::Component& component, bool wasMoved, bool wasResized) override;

    PluginSession& session;
    std::unique_ptr<EditorWindow> window;
    juce::Rectangle<int> reportedSize; // the editor's local bounds last reported
    std::string pendingInput; // stdin read so far, up to the next line end
    bool readingInput = false;
    bool quitting = false;
};

} // namespace host
