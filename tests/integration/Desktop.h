#pragma once

#include "Support.h"

#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace integration
{

using WindowId = std::uint64_t;

// A rectangle in pixels: on the screen, or inside a window.
struct Area
{
    int x = 0, y = 0, width = 0, height = 0;
};

// An RGB image read from a binary PPM (P6, 8 bits a sample).
class Screenshot
{
public:
    // Throws std::runtime_error for anything else.
    static Screenshot fromPpm (const std::string& bytes);

    int width() const noexcept { return w; }
    int height() const noexcept { return h; }

    // 0xRRGGBB; throws std::out_of_range outside the image.
    std::uint32_t pixel (int x, int y) const;

    // The pixel as six upper-case hex digits ("0B1015"), which gtest prints
    // readably when a check fails.
    std::string hex (int x, int y) const;

private:
    int w = 0, h = 0;
    std::vector<std::uint8_t> rgb;
};

// The X display in DISPLAY, used as a person at the screen would: xdotool
// for the pointer, the keyboard and the window list, xwd and ImageMagick's
// convert for screenshots. Input goes through XTEST, as from real devices.
class Desktop
{
public:
    // Throws std::runtime_error naming what is missing: DISPLAY, xdotool,
    // xwd or /usr/bin/convert (tools/setup installs them).
    static void requireTools();

    // The window's area on the screen.
    Area geometry (WindowId window);

    // Moves the pointer to (x, y) in the window and clicks the left button.
    void click (WindowId window, int x, int y);

    // Moves the pointer to (x, y) in the window and leaves it there.
    void moveTo (WindowId window, int x, int y);

    // Types the text, then presses keys by their X names ("Return", "Escape").
    void type (const std::string& text);
    void pressKey (const std::string& key);

    // The visible windows that are children of the root: application
    // windows and, while one is open, a pop-up menu's window.
    std::set<WindowId> visibleTopLevelWindows();

    // The first visible top-level window not in `before`; throws when none
    // appears within the timeout.
    WindowId waitForNewWindow (const std::set<WindowId>& before,
                               std::chrono::milliseconds timeout = std::chrono::seconds (10));

    // What the screen shows of `area`, given inside the window (the whole
    // window when area is empty). Taken from the root window, so child
    // windows of other visuals and overlapping pop-ups show as on screen.
    Screenshot screenshot (WindowId window, Area area = {});

    // The same, as a PNG file (for zbarimg, or to look at after a failure).
    void savePng (WindowId window, const std::string& path, Area area = {});

private:
    RunResult run (const std::vector<std::string>& args);
    std::string captureCommand (WindowId window, Area area, const std::string& output);

    TempDir scratch;
};

} // namespace integration
