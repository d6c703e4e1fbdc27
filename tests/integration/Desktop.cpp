/*
 * Drives and photographs windows on an X display by running xdotool, xwd and ImageMagick's convert
 * as child processes and reading what they print. Most commands go through run, which finds the
 * program and turns a failed exit into an exception. Screenshots take a window's position from
 * geometry, crop that area out of a picture of the whole root window, and parse the result as a
 * binary PPM. To catch a window opening, a caller takes the set of visible windows first, triggers
 * the opening, then waits for an id outside that set.
 */
#include "Desktop.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include <unistd.h>

namespace integration
{

namespace
{

// An absolute path, so it skips the PATH lookup that xdotool and xwd get, and requireTools has to
// check it separately.
constexpr const char* convertTool = "/usr/bin/convert";

// The program's path through PATH; empty when it is not there.
std::string findTool (const std::string& name)
{
    const char* path = std::getenv ("PATH");
    std::istringstream folders (path != nullptr ? path : "");

    for (std::string folder; std::getline (folders, folder, ':');)
    {
        // An empty entry in PATH stands for the current folder.
        const auto candidate = (folder.empty() ? std::string (".") : folder) + "/" + name;

        if (::access (candidate.c_str(), X_OK) == 0)
            return candidate;
    }

    return {};
}

// The throwing form of findTool, for callers that cannot go on without the program.
std::string tool (const std::string& name)
{
    auto path = findTool (name);

    if (path.empty())
        throw std::runtime_error (name + " is not installed (tools/setup installs it)");

    return path;
}

std::string quoted (const std::string& text)
{
    std::string result = "'";

    // Nothing is special to the shell inside single quotes except the quote itself, so each one
    // closes the string, adds an escaped quote and opens it again: a'b becomes 'a'\''b'.
    for (const auto c : text)
        result += c == '\'' ? std::string ("'\\''") : std::string (1, c);

    return result + "'";
}

} // namespace

//==============================================================================
Screenshot Screenshot::fromPpm (const std::string& bytes)
{
    // Shared with the lambda below: each call moves it on, so the header fields must be read in
    // file order, and after the last one it marks where the samples begin.
    std::size_t pos = 0;

    auto token = [&]
    {
        // Loops because a comment may be followed by more white space or another comment before
        // the token.
        for (;;)
        {
            while (pos < bytes.size() && std::isspace ((unsigned char) bytes[pos]))
                ++pos;

            if (pos < bytes.size() && bytes[pos] == '#')
                pos = bytes.find ('\n', pos);
            else
                break;
        }

        const auto start = pos;

        while (pos < bytes.size() && ! std::isspace ((unsigned char) bytes[pos]))
            ++pos;

        return bytes.substr (start, pos - start);
    };

    if (token() != "P6")
        throw std::runtime_error ("the screenshot is not a binary PPM");

    Screenshot shot;
    // atoi gives 0 for text that is no number, which the check for positive sizes below then
    // rejects.
    shot.w = std::atoi (token().c_str());
    shot.h = std::atoi (token().c_str());

    if (token() != "255" || shot.w <= 0 || shot.h <= 0)
        throw std::runtime_error ("the screenshot's PPM header is not one of 8-bit samples");

    ++pos; // the single white-space character before the samples
    // Three bytes per pixel, widened before multiplying so that the product is not computed in
    // int.
    const auto size = (std::size_t) shot.w * (std::size_t) shot.h * 3;

    if (bytes.size() < pos + size)
        throw std::runtime_error ("the screenshot's PPM data is short");

    shot.rgb.assign (bytes.begin() + (std::ptrdiff_t) pos, bytes.begin() + (std::ptrdiff_t) (pos + size));
    return shot;
}

std::uint32_t Screenshot::pixel (int x, int y) const
{
    if (x < 0 || y < 0 || x >= w || y >= h)
        throw std::out_of_range ("pixel (" + std::to_string (x) + ", " + std::to_string (y) + ") is outside the "
                                 + std::to_string (w) + " x " + std::to_string (h) + " screenshot");

    // Rows are stored top to bottom without padding. In a picture 100 wide, pixel (5, 2) starts at
    // byte (2 x 100 + 5) x 3 = 615.
    const auto* p = rgb.data() + ((std::size_t) y * (std::size_t) w + (std::size_t) x) * 3;
    return (std::uint32_t) p[0] << 16 | (std::uint32_t) p[1] << 8 | p[2];
}

std::string Screenshot::hex (int x, int y) const
{
    // A pixel has at most 24 bits, so six digits and the terminator always fit.
    char text[8];
    std::snprintf (text, sizeof (text), "%06X", (unsigned) pixel (x, y));
    return text;
}

//==============================================================================
void Desktop::requireTools()
{
    const char* display = std::getenv ("DISPLAY");

    if (display == nullptr || *display == 0)
        throw std::runtime_error ("no X display: run these tests through ctest, which gives each an Xvfb of its own");

    // Called only for the exception thrown when the program is missing; the path is not kept.
    tool ("xdotool");
    tool ("xwd");

    if (::access (convertTool, X_OK) != 0)
        throw std::runtime_error (std::string (convertTool) + " (ImageMagick) is not installed (tools/setup installs it)");
}

RunResult Desktop::run (const std::vector<std::string>& args)
{
    // args must hold at least a non-empty program name. The copy gets the full path, while the
    // error message below shows the command as the caller wrote it.
    auto resolved = args;

    if (resolved.front().front() != '/')
        resolved.front() = tool (resolved.front());

    auto result = runOnDisplay (resolved, scratch);

    if (result.exitCode != 0)
    {
        std::string command;

        for (const auto& arg : args)
            command += arg + " ";

        throw std::runtime_error (command + "failed (exit " + std::to_string (result.exitCode) + "): " + result.err);
    }

    return result;
}

Area Desktop::geometry (WindowId window)
{
    const auto out = run ({ "xdotool", "getwindowgeometry", "--shell", std::to_string (window) }).out;
    std::istringstream lines (out);
    Area area;
    int found = 0;

    for (std::string line; std::getline (lines, line);)
    {
        const auto equals = line.find ('=');

        if (equals == std::string::npos)
            continue;

        const auto key = line.substr (0, equals);
        const auto value = std::atoi (line.c_str() + equals + 1);

        // The output is KEY=VALUE lines, such as WIDTH=800. Other keys are passed over, and the
        // count of four makes sure no field of the area is left unset.
        for (auto [name, field] : { std::pair { "X", &area.x }, std::pair { "Y", &area.y },
                                    std::pair { "WIDTH", &area.width }, std::pair { "HEIGHT", &area.height } })
        {
            if (key == name)
            {
                *field = value;
                ++found;
            }
        }
    }

    if (found != 4)
        throw std::runtime_error ("xdotool gave no geometry for window " + std::to_string (window) + ": " + out);

    return area;
}

void Desktop::click (WindowId window, int x, int y)
{
    // Moving and clicking in one xdotool command keeps their order fixed. The coordinates count
    // from the window's top left corner, and button 1 is the left one.
    run ({ "xdotool", "mousemove", "--window", std::to_string (window), std::to_string (x), std::to_string (y),
           "click", "1" });
}

void Desktop::moveTo (WindowId window, int x, int y)
{
    run ({ "xdotool", "mousemove", "--window", std::to_string (window), std::to_string (x), std::to_string (y) });
}

void Desktop::type (const std::string& text)
{
    // The "--" ends the options, so text that starts with a dash is typed and not parsed.
    run ({ "xdotool", "type", "--delay", "20", "--", text });
}

void Desktop::pressKey (const std::string& key)
{
    run ({ "xdotool", "key", "--", key });
}

std::set<WindowId> Desktop::visibleTopLevelWindows()
{
    // An empty pattern matches every window, named or not. "Nothing found"
    // is exit status 1 with no output.
    const auto result = runOnDisplay ({ tool ("xdotool"), "search", "--onlyvisible", "--maxdepth", "1", "--name", "" },
                                      scratch);

    // This is why run is not used here: it would throw on status 1, which is a normal answer when
    // no window is open.
    if (result.exitCode != 0 && ! (result.exitCode == 1 && result.out.empty()))
        throw std::runtime_error ("xdotool search failed: " + result.err);

    std::set<WindowId> windows;
    std::istringstream lines (result.out);

    for (std::string line; std::getline (lines, line);)
        if (! line.empty())
            windows.insert (std::stoull (line));

    return windows;
}

// The set must be taken before the action that opens the window, or the new window counts as old
// and this times out. If several appear at once, the highest id is returned, as the set is in
// ascending order.
WindowId Desktop::waitForNewWindow (const std::set<WindowId>& before, std::chrono::milliseconds timeout)
{
    WindowId found = 0;

    const auto appeared = pollUntil ([&]
    {
        for (const auto window : visibleTopLevelWindows())
            if (before.count (window) == 0)
                found = window;

        return found != 0;
    }, timeout);

    if (! appeared)
        throw std::runtime_error ("no new window appeared within " + std::to_string (timeout.count()) + " ms");

    return found;
}

// output goes into the shell command as it stands, so callers must quote it where needed. An area
// without a positive width and height means the whole window.
std::string Desktop::captureCommand (WindowId window, Area area, const std::string& output)
{
    const auto frame = geometry (window);

    if (area.width <= 0 || area.height <= 0)
        area = { 0, 0, frame.width, frame.height };

    // The crop is in root coordinates. For a window at (300, 200), an area 50 x 40 at (10, 20)
    // gives 50x40+310+220.
    const auto crop = std::to_string (area.width) + "x" + std::to_string (area.height) + "+"
                    + std::to_string (frame.x + area.x) + "+" + std::to_string (frame.y + area.y);

    // Taking the root window means that whatever covers the window is in the picture too. The
    // 8-bit depth is what fromPpm requires.
    return tool ("xwd") + " -root -silent | " + convertTool + " xwd:- -crop " + crop + " +repage -depth 8 " + output;
}

Screenshot Desktop::screenshot (WindowId window, Area area)
{
    const auto shot = Screenshot::fromPpm (run ({ "/bin/sh", "-c", captureCommand (window, area, "ppm:-") }).out);

    // convert cuts a crop off at the picture's edge without failing, so a window partly off the
    // screen shows only as a smaller size.
    if (area.width > 0 && (shot.width() != area.width || shot.height() != area.height))
        throw std::runtime_error ("the screenshot is " + std::to_string (shot.width()) + " x " + std::to_string (shot.height())
                                  + ", not the " + std::to_string (area.width) + " x " + std::to_string (area.height)
                                  + " asked for (is the window off the screen?)");

    return shot;
}

void Desktop::savePng (WindowId window, const std::string& path, Area area)
{
    run ({ "/bin/sh", "-c", captureCommand (window, area, quoted ("png:" + path)) });
}

} // namespace integration
