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
#include <sstream>

namespace integration
{
namespace
{

using namespace std::chrono_literals;

constexpr const char* alignName = "Delay normal output";
constexpr const char* delayName = "Normal output delay (ms)";

constexpr const char* panelBackground = "0B1015";

// A panel pixel that no control or painted text covers, in every view.
constexpr int cornerX = 2, cornerY = 2;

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

    // Screenshot of the editor; its pixels are in panel coordinates.
    Screenshot editorShot()
    {
        const auto frame = desktop.geometry (window);
        return desktop.screenshot (window, { editorX, editorY, frame.width - editorX, frame.height - editorY });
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

// Needs the controls' drawing (the route card's fill), which the panel does
// not draw yet: enable it with that.
TEST_F (WindowTest, DISABLED_RouteCardIsFilledWhileTheRouteIsOff)
{
    EXPECT_EQ (editorShot().hex (220, 122), "151F29");
}

} // namespace
} // namespace integration
