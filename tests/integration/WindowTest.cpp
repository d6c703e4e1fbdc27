// The plug-in's editor in a real top-level window of morvanix-host, on an X
// display of each test's own: clicked and typed at through XTEST, checked
// by what the host is told and by screenshots of the screen.

#include "Desktop.h"
#include "EditorHost.h"
#include "Support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iomanip>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace integration
{
namespace
{

using namespace std::chrono_literals;

constexpr const char* alignName = "Delay normal output";
constexpr const char* delayName = "Normal output delay (ms)";

constexpr const char* panelBackground = "0B1015";

// The full view's size.
constexpr int panelWidth = 424, panelHeight = 462;

// A panel pixel that no control or painted text covers, in every view.
constexpr int cornerX = 2, cornerY = 2;

// The controls' places in the full view, in panel pixels.
constexpr Area displayModeBounds { 6, 15, 24, 30 };
constexpr Area aboutBounds { 32, 16, 143, 29 };
constexpr Area appQrBounds { 177, 18, 81, 25 };
constexpr Area languageBounds { 260, 371, 144, 28 };

// Items of the panel's pop-up menus.
constexpr int menuItemHeight = 25;

// A pop-up menu ignores a button released within 250 ms of its opening.
constexpr auto menuSettleTime = 400ms;

// Two pixels alike but for rounding in the edge smoothing of glyphs drawn
// into a window's image instead of an image of their own (a few steps in a
// channel); another text differs by far more.
bool alike (std::uint32_t a, std::uint32_t b) noexcept
{
    for (int shift = 0; shift < 24; shift += 8)
    {
        const int d = int ((a >> shift) & 0xFF) - int ((b >> shift) & 0xFF);

        if (d < -3 || d > 3)
            return false;
    }

    return true;
}

// The pixels of `shot` at `at` unlike those of `image` (the same size as
// `at`), leaving out a 2-pixel frame: the rounded corners show whatever lay
// below.
int differingInside (const Screenshot& shot, const Area& at, const Screenshot& image)
{
    int differing = 0;

    for (int y = 2; y < at.height - 2; ++y)
        for (int x = 2; x < at.width - 2; ++x)
            if (at.x + x >= shot.width() || at.y + y >= shot.height()
                || ! alike (shot.pixel (at.x + x, at.y + y), image.pixel (x, y)))
                ++differing;

    return differing;
}

// Waits until the editor has painted its background at (cornerX, cornerY).
bool waitUntilPanelShows (Desktop& desktop, WindowId window, const Area& editor)
{
    return pollUntil ([&] { return desktop.screenshot (window, editor).hex (cornerX, cornerY) == panelBackground; }, 20s);
}

class WindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Desktop::requireTools();

        // No update check may reach the network from a test.
        const auto settings = config.path() / "Corvel Works" / "Morvanix";
        std::filesystem::create_directories (settings);
        std::ofstream (settings / "UpdateChecks", std::ios::binary) << "off";

        host = std::make_unique<EditorHost> (std::vector<std::string> { "editor", "--plugin", bundle().string() },
                                             config.path(), scratch);
        shown (host->waitFor ("the editor's window", isEvent ("ready"), 0, 60s));
        waitUntilDrawn();
    }

    void TearDown() override
    {
        if (host == nullptr)
            return;

        const auto result = host->quit();
        EXPECT_EQ (result.exitCode, 0) << "signal " << result.signal << "\n" << result.err;
    }

    void shown (const Json& ready)
    {
        window = (WindowId) ready["window"].number();
        editorX = (int) ready["x"].number();
        editorY = (int) ready["y"].number();
    }

    // The editor's area in its window.
    Area editorArea()
    {
        const auto frame = desktop.geometry (window);
        return { editorX, editorY, frame.width - editorX, frame.height - editorY };
    }

    // Screenshot of the editor; its pixels are in panel coordinates.
    Screenshot editorShot() { return desktop.screenshot (window, editorArea()); }

    // What zbar reads off a screenshot of the editor, one symbol a line;
    // empty when it finds none.
    std::string scanEditor()
    {
        const auto png = scratch.file ("editor.png");
        desktop.savePng (window, png, editorArea());

        const auto scan = runProgram ({ MORVANIX_ZBARIMG, "--nodbus", "-q", "--raw", png }, scratch);

        // 4: no symbol found.
        if (scan.exitCode != 0 && scan.exitCode != 4)
            throw std::runtime_error ("zbarimg failed (exit " + std::to_string (scan.exitCode) + "): " + scan.err);

        return scan.out;
    }

    // The plug-in's view is mapped and has painted once the background
    // shows; before, the host's own (black) window does.
    void waitUntilDrawn()
    {
        std::string seen;

        if (! pollUntil ([&] { return (seen = editorShot().hex (cornerX, cornerY)) == panelBackground; }, 20s))
            FAIL() << "the editor did not draw within 20 s: panel (" << cornerX << ", " << cornerY << ") is " << seen
                   << ", not the background " << panelBackground;
    }

    bool waitUntilPixel (int x, int y, const std::string& colour, std::chrono::milliseconds timeout = 10s)
    {
        return pollUntil ([&] { return editorShot().hex (x, y) == colour; }, timeout);
    }

    void clickPanel (int x, int y) { desktop.click (window, editorX + x, editorY + y); }
    void clickPanel (const Area& control) { clickPanel (control.x + control.width / 2, control.y + control.height / 2); }

    // Clicks the control and returns the pop-up menu's window once the
    // menu takes clicks.
    WindowId openMenu (const Area& control)
    {
        const auto before = desktop.visibleTopLevelWindows();
        clickPanel (control);
        const auto menu = desktop.waitForNewWindow (before);
        std::this_thread::sleep_for (menuSettleTime);
        return menu;
    }

    // The events about one parameter from index `from` on, as
    // "begin", "value=V", "end".
    std::vector<std::string> parameterEvents (const std::string& name, std::size_t from) const
    {
        std::vector<std::string> seen;
        const auto& events = host->events();

        for (auto i = from; i < events.size(); ++i)
        {
            const auto& e = events[i];

            if (! e.has ("name") || e["name"].string() != name)
                continue;

            if (e["event"].string() == "value")
            {
                std::ostringstream text;
                text << "value=" << std::fixed << std::setprecision (2) << e["value"].number();
                seen.push_back (text.str());
            }
            else
                seen.push_back (e["event"].string());
        }

        return seen;
    }

    std::string setting (const std::string& file) const
    {
        return readFile (config.path() / "Corvel Works" / "Morvanix" / file);
    }

    TempDir scratch, config;
    Desktop desktop;
    std::unique_ptr<EditorHost> host;
    WindowId window = 0;
    int editorX = 0, editorY = 0;
};

TEST_F (WindowTest, AlignClickIsOneGestureThatTurnsAlignOn)
{
    const auto from = host->mark();
    clickPanel (28, 258); // inside the check box of the align row

    host->waitFor ("the end of the align gesture", isParameterEvent ("end", alignName), from);
    EXPECT_EQ (parameterEvents (alignName, from), (std::vector<std::string> { "begin", "value=1.00", "end" }));

    host->send ("state");
    const auto state = host->waitFor ("the state", isEvent ("state"), from);

    const auto& parameters = state["parameters"].items();
    const auto align = std::find_if (parameters.begin(), parameters.end(),
                                     [] (const Json& p) { return p["name"].string() == alignName; });
    ASSERT_NE (align, parameters.end());
    EXPECT_EQ ((*align)["value"].number(), 1.0);
}

TEST_F (WindowTest, DelayTypedPastTheRangeSetsTheMaximum)
{
    clickPanel (344, 258);

    // The field's editor draws its accent outline once it has the keyboard
    // focus; keys typed before that would go elsewhere.
    ASSERT_TRUE (waitUntilPixel (316, 258, "45DEDD")) << "the delay field did not start editing: (316, 258) is "
                                                      << editorShot().hex (316, 258);

    const auto from = host->mark();
    desktop.type ("300");
    desktop.pressKey ("Return");

    host->waitFor ("delay = 1.0 (250 ms)", isParameterValue (delayName, 1.0), from);
    host->waitFor ("the end of the delay gesture", isParameterEvent ("end", delayName), from);
    EXPECT_EQ (parameterEvents (delayName, from), (std::vector<std::string> { "begin", "value=1.00", "end" }));
}

TEST_F (WindowTest, DisplayModeSwitchesToTheCompactStripWhichStaysAfterReopening)
{
    const auto from = host->mark();
    clickPanel (18, 30);

    const auto size = host->waitFor ("a resize of the editor", isEvent ("size"), from);
    EXPECT_EQ (size["width"].number(), 414);
    EXPECT_EQ (size["height"].number(), 36);
    EXPECT_TRUE (pollUntil ([&] { return setting ("CompactEditor") == "1"; }, 10s))
        << "CompactEditor holds '" << setting ("CompactEditor") << "'";

    // The window follows its content.
    Area frame;
    EXPECT_TRUE (pollUntil ([&]
    {
        frame = desktop.geometry (window);
        return frame.width - editorX == 414 && frame.height - editorY == 36;
    }, 10s)) << "the window is " << frame.width << " x " << frame.height;

    host->send ("close");
    host->waitFor ("the window to close", isEvent ("closed"), from);
    const auto reopenedAt = host->mark();
    host->send ("open");
    const auto reopened = host->waitFor ("the reopened window", isEvent ("ready"), reopenedAt);
    EXPECT_EQ (reopened["width"].number(), 414);
    EXPECT_EQ (reopened["height"].number(), 36);
}

TEST_F (WindowTest, BackgroundIsThePanelColour)
{
    const auto shot = editorShot();
    ASSERT_EQ (shot.width(), 424);
    ASSERT_EQ (shot.height(), 462);

    // Margins that no control or painted text covers.
    EXPECT_EQ (shot.hex (cornerX, cornerY), panelBackground);
    EXPECT_EQ (shot.hex (5, 5), panelBackground);
    EXPECT_EQ (shot.hex (414, 240), panelBackground);
    EXPECT_EQ (shot.hex (212, 456), panelBackground);
}

TEST_F (WindowTest, RouteCardIsFilledWhileTheRouteIsOff)
{
    EXPECT_EQ (editorShot().hex (220, 122), "151F29");
}

TEST_F (WindowTest, QrViewShowsTheAppStoreCodeUntilEscape)
{
    clickPanel (appQrBounds);

    // The light square: 41 modules of 9 px at (27, 51), its edge modules
    // light (quiet zone), the background right outside it.
    constexpr int left = 27, top = 51, right = left + 369 - 1, bottom = top + 369 - 1;
    ASSERT_TRUE (waitUntilPixel (left, top, "FFFFFF")) << "no QR view: (27, 51) is " << editorShot().hex (left, top);

    struct Expected { int x, y; const char* colour; };
    const Expected edges[] = {
        { left, top, "FFFFFF" },               { right, top, "FFFFFF" },
        { left, bottom, "FFFFFF" },            { right, bottom, "FFFFFF" },
        { left - 1, top, panelBackground },    { left, top - 1, panelBackground },
        { right + 1, top, panelBackground },   { right, top - 1, panelBackground },
        { left - 1, bottom, panelBackground }, { left, bottom + 1, panelBackground },
        { right + 1, bottom, panelBackground }, { right, bottom + 1, panelBackground },
    };

    const auto shot = editorShot();

    for (const auto& e : edges)
        EXPECT_EQ (shot.hex (e.x, e.y), e.colour) << "at (" << e.x << ", " << e.y << ")";

    EXPECT_EQ (scanEditor(), MORVANIX_APP_STORE_URL "\n");

    // The click left the keyboard focus on appQR, inside the panel.
    desktop.pressKey ("Escape");

    // The top-left corner of the icon's first square, back in the full view.
    const int iconX = appQrBounds.x + 11, iconY = appQrBounds.y + 7;
    EXPECT_TRUE (waitUntilPixel (iconX, iconY, "ECF2F5")) << "appQR shows no QR icon after Escape: (" << iconX << ", "
                                                          << iconY << ") is " << editorShot().hex (iconX, iconY);
    EXPECT_EQ (scanEditor(), "");
}

TEST_F (WindowTest, LanguageMenuChoiceOfJapaneseIsSaved)
{
    const auto menu = openMenu (languageBounds);

    // Item 2, "日本語", below "English".
    const auto frame = desktop.geometry (menu);
    desktop.click (menu, frame.width / 2, menuItemHeight * 3 / 2);

    EXPECT_TRUE (pollUntil ([&] { return setting ("DisplayLanguage") == "ja"; }, 10s))
        << "DisplayLanguage holds '" << setting ("DisplayLanguage") << "'";
    EXPECT_TRUE (pollUntil ([&] { return desktop.visibleTopLevelWindows().count (menu) == 0; }, 10s))
        << "the menu stayed open";
}

// The tooltip that the refresh gives `about`, drawn over the panel by the
// editor's tooltip window once the pointer rests on the control: compared
// with what the framework draws for exactly that text, in each language.
TEST_F (WindowTest, PointerRestingOnAboutShowsItsTooltip)
{
    struct Row { const char* language; const char* text; };
    const Row rows[] = {
        { "en", "About Morvanix and update settings" },
        { "ja", "Morvanixについて・更新設定" },
    };

    const int pointerX = aboutBounds.x + aboutBounds.width / 2, pointerY = aboutBounds.y + aboutBounds.height / 2;

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.language);

        if (std::string (r.language) != "en")
        {
            std::ofstream (config.path() / "Corvel Works" / "Morvanix" / "DisplayLanguage", std::ios::binary) << r.language;
            const auto from = host->mark();
            host->send ("close");
            host->waitFor ("the editor to close", isEvent ("closed"), from);
            host->send ("open");
            shown (host->waitFor ("the reopened editor", isEvent ("ready"), from));
            waitUntilDrawn();
        }

        // A click on the bare panel first, as a person starts using a window
        // (the framework shows tooltips only in the active application),
        // then away, so that resting on the control is a new arrival.
        clickPanel (cornerX, cornerY);
        desktop.moveTo (window, editorX + pointerX, editorY + pointerY);

        const auto imagePath = scratch.file (std::string ("tooltip-") + r.language + ".ppm");
        const auto from = host->mark();
        host->send ("tooltip-image " + std::to_string (pointerX) + " " + std::to_string (pointerY) + " "
                    + std::to_string (panelWidth) + " " + std::to_string (panelHeight) + " " + imagePath + " " + r.text);
        const auto placed = host->waitFor ("the expected tooltip's image", isEvent ("tooltip-image"), from);
        const Area at { (int) placed["x"].number(), (int) placed["y"].number(), (int) placed["width"].number(),
                        (int) placed["height"].number() };
        const auto expected = Screenshot::fromPpm (readFile (imagePath));

        int differing = -1;
        EXPECT_TRUE (pollUntil ([&] { return (differing = differingInside (editorShot(), at, expected)) == 0; }, 10s))
            << "no tooltip '" << r.text << "' at (" << at.x << ", " << at.y << ", " << at.width << ", " << at.height
            << "): " << differing << " pixels differ";
    }
}

// TearDown's quit then checks that the host exits normally.
TEST_F (WindowTest, ClosingTheEditorWithItsMenuOpenLeavesTheHostRunning)
{
    const auto menu = openMenu (languageBounds);

    const auto from = host->mark();
    host->send ("close");
    host->waitFor ("the editor to close", isEvent ("closed"), from);

    EXPECT_TRUE (pollUntil ([&] { return desktop.visibleTopLevelWindows().count (menu) == 0; }, 10s))
        << "the menu outlived its editor";

    host->send ("state");
    host->waitFor ("the state after the close", isEvent ("state"), from);
}

// For each environment a host may give: where the view switch stores
// "CompactEditor", in a real window, and that no settings file is written
// anywhere else. Without a usable folder nothing is written at all, and the
// view switches all the same.
TEST (WindowSettings, DisplayModeWritesOnlyIntoTheFolderTheEnvironmentGives)
{
    Desktop::requireTools();

    // A leading "/" is taken inside the row's own folder; "" and relative
    // texts are given as they are.
    struct Row
    {
        const char* name;
        const char* xdg;     // nullptr: unset
        const char* home;    // nullptr: unset
        bool noPasswdHome;   // the user's passwd entry gives no absolute home
        const char* folder;  // where the settings go; nullptr: nowhere
    };
    const Row rows[] = {
        { "XDG_CONFIG_HOME valid", "/config", "/home", false, "/config/Corvel Works/Morvanix" },
        { "XDG_CONFIG_HOME not UTF-8", "/conf\xff\xfeig", "/home", false, "/conf\xff\xfeig/Corvel Works/Morvanix" },
        { "HOME absolute", nullptr, "/home", false, "/home/.config/Corvel Works/Morvanix" },
        { "HOME relative", nullptr, "home", true, nullptr },
        { "HOME empty", nullptr, "", true, nullptr },
        { "HOME unset", nullptr, nullptr, true, nullptr },
    };

    const bool isolated = canIsolate();
    const char* const rootFiles[] = { "/DisplayLanguage", "/UpdateChecks", "/CompactEditor" };
    bool rootFilesBefore = false;

    for (const auto* f : rootFiles)
        rootFilesBefore = rootFilesBefore || std::filesystem::exists (f);

    int skipped = 0;

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.name);

        if (r.noPasswdHome && ! isolated)
        {
            ++skipped;
            continue;
        }

        TempDir scratch, root;
        const auto inRoot = [&] (const char* text) -> std::optional<std::string>
        {
            if (text == nullptr)
                return std::nullopt;

            return text[0] == '/' ? root.path().string() + text : std::string (text);
        };

        HostLaunch launch;
        launch.environment = { { "XDG_CONFIG_HOME", inRoot (r.xdg) }, { "HOME", inRoot (r.home) } };
        launch.workingDirectory = root.path();

        if (r.noPasswdHome)
        {
            // Root's entry with a relative home, ahead of any entry another
            // name service would make up.
            launch.passwdFile = scratch.path() / "passwd";
            std::ofstream (launch.passwdFile) << "root:x:0:0:root:root:/bin/sh\n";
        }

        std::set<std::string> expected;

        if (r.folder != nullptr)
        {
            // No update check may reach the network from a test.
            const auto folder = std::filesystem::path (*inRoot (r.folder));
            std::filesystem::create_directories (folder);
            std::ofstream (folder / "UpdateChecks", std::ios::binary) << "off";
            expected = { (folder / "UpdateChecks").string(), (folder / "CompactEditor").string() };
        }

        Desktop desktop;
        EditorHost host ({ "editor", "--plugin", bundle().string() }, launch, scratch);
        const auto ready = host.waitFor ("the editor's window", isEvent ("ready"), 0, 60s);
        const auto window = (WindowId) ready["window"].number();
        const int x = (int) ready["x"].number(), y = (int) ready["y"].number();
        ASSERT_TRUE (waitUntilPanelShows (desktop, window, { x, y, panelWidth, panelHeight }));

        const auto from = host.mark();
        desktop.click (window, x + displayModeBounds.x + displayModeBounds.width / 2,
                       y + displayModeBounds.y + displayModeBounds.height / 2);
        const auto size = host.waitFor ("the compact view", isEvent ("size"), from);
        EXPECT_EQ (size["height"].number(), 36);

        // The click's handler has finished (and written) once the editor
        // has closed on the same thread.
        host.send ("close");
        host.waitFor ("the editor to close", isEvent ("closed"), from);

        std::set<std::string> written;

        for (const auto& entry : std::filesystem::recursive_directory_iterator (root.path()))
        {
            const auto name = entry.path().filename().string();

            for (const auto* setting : { "DisplayLanguage", "UpdateChecks", "CompactEditor" })
                if (name.find (setting) != std::string::npos)
                    written.insert (entry.path().string());
        }

        EXPECT_EQ (written, expected);

        if (r.folder != nullptr)
        {
            EXPECT_EQ (readFile (std::filesystem::path (*inRoot (r.folder)) / "CompactEditor"), "1");
        }

        // Ones this test made are removed again, so the next row and run
        // start clean.
        if (! rootFilesBefore)
            for (const auto* f : rootFiles)
            {
                EXPECT_FALSE (std::filesystem::exists (f)) << f;
                std::error_code ignored;
                std::filesystem::remove (f, ignored);
            }

        const auto result = host.quit();
        EXPECT_EQ (result.exitCode, 0) << "signal " << result.signal << "\n" << result.err;
    }

    if (skipped > 0)
        GTEST_SKIP() << skipped << " rows need a passwd entry without a home: only root, allowed to make mount "
                     << "and network namespaces, can give the host one";
}

} // namespace
} // namespace integration
