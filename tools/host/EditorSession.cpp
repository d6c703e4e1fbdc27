/*
 * Runs the plug-in's editor as a line-driven session: the message loop watches stdin, complete
 * lines become commands, and results and changes go to stdout as JSON events. Opening and closing
 * the window can happen many times in one session, while the parameter listener stays registered
 * for the object's whole life. Both quit and the end of stdin pass through quit(), which stops the
 * reading, closes the window and ends the loop that run() is waiting in.
 */
#include "EditorSession.h"

#include "CommandLine.h"
#include "TooltipImage.h"

#include <cerrno>
#include <initializer_list>
#include <iostream>
#include <sstream>
#include <utility>

#include <unistd.h>

namespace host
{

namespace
{

// Not centred: the pointer of a fresh X server sits at the screen's centre
// and would hover over a control.
const juce::Point<int> windowPosition { 40, 40 };

// The var takes over the released object by reference count, so nothing has to be deleted here.
// The true asks for one-line JSON, which keeps one event per line, and endl flushes so that a
// reader on a pipe sees it at once.
void emit (const char* event, std::initializer_list<std::pair<const char*, juce::var>> fields)
{
    auto object = std::make_unique<juce::DynamicObject>();
    object->setProperty ("event", event);

    for (const auto& [name, value] : fields)
        object->setProperty (name, value);

    std::cout << juce::JSON::toString (juce::var (object.release()), true).toStdString() << std::endl;
}

// A var shares its object, so the tag is added to the caller's object and not to a copy. A value
// that is no object is printed untagged.
void emitObject (const char* event, juce::var object)
{
    if (auto* fields = object.getDynamicObject())
        fields->setProperty ("event", event);

    std::cout << juce::JSON::toString (object, true).toStdString() << std::endl;
}

// The '\r' is stripped too, so input with CRLF line ends works. For " quit\r" first is 1 and the
// last kept index is 4, giving 4 - 1 + 1 = 4 characters.
std::string trimmed (const std::string& text)
{
    const auto first = text.find_first_not_of (" \t\r");

    if (first == std::string::npos)
        return {};

    return text.substr (first, text.find_last_not_of (" \t\r") - first + 1);
}

} // namespace

EditorSession::EditorSession (PluginSession& s) : session (s)
{
    session.getInstance().addListener (this);
}

EditorSession::~EditorSession()
{
    // Still set when run() was left without quit(), for instance by an exception. The call-back
    // holds this object's address, so it must not outlive it.
    if (readingInput)
        juce::LinuxEventLoop::unregisterFdCallback (STDIN_FILENO);

    close();
    // Comes after close(), so changes the plug-in makes while its editor is being deleted can
    // still be reported.
    session.getInstance().removeListener (this);
}

void EditorSession::run()
{
    // Called outside handleCommand, so a first open that fails throws out of run() and ends the
    // command, whereas a later "open" that fails only emits an error event.
    open();

    juce::LinuxEventLoop::registerFdCallback (STDIN_FILENO, [this] (int fd) { readCommands (fd); });
    readingInput = true;

    juce::MessageManager::getInstance()->runDispatchLoop();
}

void EditorSession::open()
{
    if (window != nullptr)
        throw HostError ("the editor is already open");

    auto& instance = session.getInstance();
    std::unique_ptr<juce::AudioProcessorEditor> editor (instance.createEditorIfNeeded());

    if (editor == nullptr)
        throw HostError ("the plug-in has no editor");

    // Deferred: the window must not be deleted inside its own call-back.
    window = std::make_unique<EditorWindow> (instance.getName(), std::move (editor), windowPosition, [this]
    {
        juce::MessageManager::callAsync ([this] { close(); });
    });

    const auto windowId = window->getWindowId();

    if (windowId == 0)
    {
        window.reset();
        throw HostError ("the editor's window could not be put on the display");
    }

    auto& shown = window->getEditor();
    shown.addComponentListener (this);
    // Stored before "ready" reports it, so componentMovedOrResized stays silent until the size
    // differs from the one already announced.
    reportedSize = shown.getLocalBounds();

    const auto position = window->getEditorPosition();
    emit ("ready", { { "window", (juce::int64) windowId },
                     { "x", position.x },
                     { "y", position.y },
                     { "width", reportedSize.getWidth() },
                     { "height", reportedSize.getHeight() } });
}

void EditorSession::close()
{
    if (window == nullptr)
        return;

    // Must precede the reset, which deletes the editor the listener is registered with.
    window->getEditor().removeComponentListener (this);
    window.reset();
    emit ("closed", {});
}

void EditorSession::quit()
{
    // Set first: it keeps readCommands from taking further lines and handleCommand from acting on
    // any.
    quitting = true;

    if (readingInput)
    {
        juce::LinuxEventLoop::unregisterFdCallback (STDIN_FILENO);
        readingInput = false;
    }

    close();
    juce::MessageManager::getInstance()->stopDispatchLoop();
}

void EditorSession::readCommands (int fd)
{
    char buffer[4096];
    const auto count = ::read (fd, buffer, sizeof (buffer));

    // An interrupted or not yet possible read is not the end of input; the loop calls again when
    // there is something to read.
    if (count < 0 && (errno == EINTR || errno == EAGAIN))
        return;

    // Zero is the end of stdin; any other read error is treated the same way.
    if (count <= 0)
    {
        // A last command without its line end still counts.
        if (const auto last = std::exchange (pendingInput, {}); ! last.empty())
            handleCommand (last);

        // The last command may itself have been "quit", which has done all this already.
        if (! quitting)
            quit();

        return;
    }

    pendingInput.append (buffer, (std::size_t) count);

    // One read may hold several lines or part of one. After "open\nsta" the open is carried out
    // and "sta" waits for the next read. A quit leaves the lines behind it unexecuted.
    for (auto end = pendingInput.find ('\n'); end != std::string::npos && ! quitting; end = pendingInput.find ('\n'))
    {
        const auto line = pendingInput.substr (0, end);
        pendingInput.erase (0, end + 1);
        handleCommand (line);
    }
}

void EditorSession::handleCommand (const std::string& line)
{
    const auto command = trimmed (line);

    // A failed command becomes an error event and the session goes on, so nothing derived from
    // std::exception reaches the message loop from here.
    try
    {
        if (command.empty() || quitting)
            return;

        // The tooltip prefix is 14 characters with its space, which substr (14) drops. Without
        // arguments the trimmed line has no such space and counts as an unknown command.
        if (command == "quit")
            quit();
        else if (command == "close")
        {
            if (window == nullptr)
                throw HostError ("the editor is not open");

            close();
        }
        else if (command == "open")
            open();
        else if (command == "state")
            emitObject ("state", session.describe());
        else if (command.rfind ("tooltip-image ", 0) == 0)
            reportTooltipImage (command.substr (14));
        else
            throw HostError ("unknown command '" + command + "'");
    }
    catch (const std::exception& e)
    {
        emit ("error", { { "message", juce::String (e.what()) } });
    }
}

void EditorSession::reportTooltipImage (const std::string& arguments)
{
    std::istringstream in (arguments);
    int x = 0, y = 0, width = 0, height = 0;
    std::string path;

    // The path is read up to the next blank, so it cannot contain one. X and Y may be negative;
    // the parent's size must be positive.
    if (! (in >> x >> y >> width >> height >> path) || width <= 0 || height <= 0)
        throw HostError ("usage: tooltip-image X Y WIDTH HEIGHT PPM_PATH TEXT");

    std::string text;
    std::getline (in >> std::ws, text);

    if (text.empty())
        throw HostError ("tooltip-image: no text");

    const auto bounds = writeTooltipImage (juce::String::fromUTF8 (text.data(), (int) text.size()), { x, y },
                                           { 0, 0, width, height }, path);
    emit ("tooltip-image", { { "x", bounds.getX() },
                             { "y", bounds.getY() },
                             { "width", bounds.getWidth() },
                             { "height", bounds.getHeight() } });
}

void EditorSession::reportParameter (const char* event, int index, const juce::var& value)
{
    juce::String paramID, name;

    // An index without a hosted parameter is still reported, with an empty paramID and name.
    if (auto* parameter = session.getInstance().getHostedParameter (index))
    {
        paramID = parameter->getParameterID();
        name = parameter->getName (1024);
    }

    // A void value marks a gesture event, whose JSON then has no "value" key at all.
    if (value.isVoid())
        emit (event, { { "index", index }, { "paramID", paramID }, { "name", name } });
    else
        emit (event, { { "index", index }, { "paramID", paramID }, { "name", name }, { "value", value } });
}

void EditorSession::audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value)
{
    reportParameter ("value", index, (double) value);
}

void EditorSession::audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index)
{
    reportParameter ("begin", index, {});
}

void EditorSession::audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index)
{
    reportParameter ("end", index, {});
}

void EditorSession::componentMovedOrResized (juce::Component& component, bool, bool wasResized)
{
    const auto bounds = component.getLocalBounds();

    // Local bounds start at 0, 0, so comparing them compares sizes only; plain moves and repeated
    // notifications are dropped.
    if (! wasResized || bounds == reportedSize)
        return;

    reportedSize = bounds;
    emit ("size", { { "width", bounds.getWidth() }, { "height", bounds.getHeight() } });
}

} // namespace host
