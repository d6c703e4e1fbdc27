// What the panel draws, probed in snapshots: the look of each kind of
// control in its states, the QR view at each display scale (read back with
// zbar), a display scale that cannot place the code, and the Escape key.
#include "EditorFixture.h"

#include <limits>

namespace
{

using editortest::click;
using editortest::EditorTest;

constexpr uint32_t white = 0xFFFFFFFF, black = 0xFF000000;

juce::Image snapshot (MonitorPanel& panel, float scale)
{
    return panel.createComponentSnapshot (panel.getLocalBounds(), true, scale);
}

uint32_t argbAt (const juce::Image& image, int x, int y) { return image.getPixelAt (x, y).getARGB(); }

// Pixels of one colour, and whether any pixel in an area differs from one.
int count (const juce::Image& image, uint32_t argb)
{
    int n = 0;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            n += argbAt (image, x, y) == argb ? 1 : 0;

    return n;
}

bool hasInk (const juce::Image& image, juce::Rectangle<int> area, uint32_t ground)
{
    area = area.getIntersection (image.getBounds());

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (argbAt (image, x, y) != ground)
                return true;

    return false;
}

// The states the drawing table probes. Each starts from the same engine.
enum class Look
{
    plain,          // full view, nothing routed, DAW-only target, link enabled but down
    hovered,        // plain, the mouse over `connect`
    disabledPushed, // plain, the disabled `monitorIOSCodec` held down
    linked,         // edit target 0
    protect,        // bounce protection on
    aligned,        // align on
    silent,         // routed to iOS with the link down
    routed,         // routed to iOS, link up at 48 kHz
    compact,
    compactUpdate,  // compact with a newer version known
};

struct LookTest : EditorTest
{
    MonitorPanel& show (Look look)
    {
        closeEditor();
        engine().setBounceProtection (look == Look::protect);
        engine().routeIos.change (look == Look::silent || look == Look::routed);
        engine().linkUp.store (look == Look::routed);
        engine().alignEnabled.store (look == Look::aligned);
        engine().sampleRate.store (48000);
        params->editTarget.store (look == Look::linked ? 0 : 1);
        writeSetting ("CompactEditor", look == Look::compact || look == Look::compactUpdate ? "1" : "0");
        openEditor();

        auto& p = panel();

        if (look == Look::hovered)
            p.connect.setState (juce::Button::buttonOver);

        if (look == Look::disabledPushed)
            p.monitorIOSCodec.setState (juce::Button::buttonDown);

        if (look == Look::compactUpdate)
            p.updateAvailable = true;

        return p;
    }
};

TEST_F (LookTest, EachDrawingRuleInTheSnapshot)
{
    // Points inside a rule's area, away from text and anti-aliased edges; a
    // frame is probed on its straight top edge, which covers one whole row.
    struct Row { const char* what; Look look; float scale; int x, y; uint32_t argb; };
    const Row rows[] = {
        { "background", Look::plain, 1.0f, 8, 300, 0xFF0B1015 },
        { "background at scale 2", Look::plain, 2.0f, 16, 600, 0xFF0B1015 },
        { "enabled box fill (connect)", Look::plain, 1.0f, 320, 421, 0xFF151F29 },
        { "enabled box fill at scale 2", Look::plain, 2.0f, 640, 842, 0xFF151F29 },
        { "enabled box frame", Look::plain, 1.0f, 358, 418, 0xFF364858 },
        { "disabled box fill (monitorIOSCodec)", Look::plain, 1.0f, 116, 210, 0xFF10171F },
        { "disabled box frame", Look::plain, 1.0f, 169, 195, 0xFF303A45 },
        { "highlighted frame", Look::hovered, 1.0f, 358, 418, 0xFF45DEDD },
        { "a disabled control is never highlighted", Look::disabledPushed, 1.0f, 169, 195, 0xFF303A45 },
        { "LINK chip body, enabled, linked", Look::linked, 1.0f, 23, 188, 0xFF10292F },
        { "LINK chip body, enabled, not linked", Look::plain, 1.0f, 23, 188, 0xFF151F29 },
        { "LINK chip body, disabled", Look::protect, 1.0f, 23, 188, 0xFF10171F },
        { "route card, silent", Look::silent, 1.0f, 26, 92, 0xFF301E24 },
        { "route card frame, silent", Look::silent, 1.0f, 170, 54, 0xFFFF796F },
        { "route card, on and not silent", Look::routed, 1.0f, 26, 92, 0xFF10292F },
        { "route card frame, on and not silent", Look::routed, 1.0f, 170, 54, 0xFF45DEDD },
        { "route card, off", Look::plain, 1.0f, 26, 92, 0xFF151F29 },
        { "align ticked", Look::aligned, 1.0f, 32, 262, 0xFF45DEDD },
        { "align unticked", Look::plain, 1.0f, 32, 262, 0xFF151F29 },
        { "bounceProtection ticked", Look::protect, 1.0f, 32, 328, 0xFFBB9AF4 },
        { "displayMode dot, compact with an update", Look::compactUpdate, 1.0f, 21, 12, 0xFF45DEDD },
        { "no dot without an update", Look::compact, 1.0f, 21, 12, 0xFF0B1015 },
    };

    for (const auto& r : rows)
    {
        auto& p = show (r.look);
        const auto image = snapshot (p, r.scale);
        EXPECT_EQ (juce::String::toHexString (argbAt (image, r.x, r.y)).toUpperCase(),
                   juce::String::toHexString (r.argb).toUpperCase())
            << r.what;
    }

    engine().setBounceProtection (false);
    engine().routeIos.clear();
}

std::string readWithZbar (const juce::Image& image)
{
    const auto file = juce::File::createTempFile (".png");
    {
        juce::FileOutputStream out (file);
        juce::PNGImageFormat().writeImageToStream (image, out);
    }

    juce::ChildProcess zbar;
    std::string text;

    if (zbar.start (juce::StringArray { MORVANIX_ZBARIMG, "--nodbus", "-q", "--raw", file.getFullPathName() }))
    {
        text = zbar.readAllProcessOutput().trimEnd().toStdString();
        zbar.waitForProcessToFinish (10000);
    }

    file.deleteFile();
    return text;
}

TEST_F (EditorTest, QrCodeIsWholePhysicalPixelsAtEachScaleAndReadsAsTheAddress)
{
    // Physical pixels: module side, square side and its top left corner.
    struct Row { float scale; int module, size, x, y; };
    const Row rows[] = {
        { 1.0f, 9, 369, 27, 51 },
        { 1.5f, 13, 533, 51, 87 },
        { 2.0f, 18, 738, 55, 103 },
    };

    openEditor();
    click (panel().appQR);
    ASSERT_TRUE (panel().qrShown);

    for (const auto& r : rows)
    {
        const auto image = snapshot (panel(), r.scale);

        // The quiet zone is light, so the white pixels span the square.
        juce::Rectangle<int> square;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (argbAt (image, x, y) == white)
                    square = square.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1)
                                              : square.getUnion ({ x, y, 1, 1 });

        EXPECT_EQ (square, juce::Rectangle<int> (r.x, r.y, r.size, r.size)) << r.scale;

        // Sharp: nothing in the square but white and black.
        int grey = 0, firstDark = -1;
        for (int y = square.getY(); y < square.getBottom(); ++y)
            for (int x = square.getX(); x < square.getRight(); ++x)
            {
                const auto c = argbAt (image, x, y);
                grey += c != white && c != black ? 1 : 0;

                if (c == black && firstDark < 0)
                    firstDark = (y - square.getY()) * image.getWidth() + (x - square.getX());
            }

        EXPECT_EQ (grey, 0) << r.scale;

        // The first dark module is the finder pattern's corner, 4 modules in
        // both ways, and its top edge is 7 modules long.
        ASSERT_GE (firstDark, 0) << r.scale;
        const int dx = firstDark % image.getWidth(), dy = firstDark / image.getWidth();
        EXPECT_EQ (dx, 4 * r.module) << r.scale;
        EXPECT_EQ (dy, 4 * r.module) << r.scale;

        int run = 0;
        while (argbAt (image, square.getX() + dx + run, square.getY() + dy) == black)
            ++run;

        EXPECT_EQ (run, 7 * r.module) << r.scale;

        EXPECT_EQ (readWithZbar (image), MORVANIX_APP_STORE_URL) << r.scale;
    }
}

// A software renderer whose low-level context reports a chosen display scale.
struct ReportedScale : juce::LowLevelGraphicsSoftwareRenderer
{
    ReportedScale (const juce::Image& image, float s) : juce::LowLevelGraphicsSoftwareRenderer (image), scale (s) {}

    float getPhysicalPixelScaleFactor() const override { return scale; }

    float scale;
};

TEST_F (EditorTest, QrViewWithoutRoomOrAUsableScaleDrawsTextsOnly)
{
    constexpr float inf = std::numeric_limits<float>::infinity();
    struct Row { const char* what; float scale; bool code; };
    const Row rows[] = {
        { "1 (the code is drawn)", 1.0f, true },
        { "NaN", std::numeric_limits<float>::quiet_NaN(), false },
        { "+inf", inf, false },
        { "-inf", -inf, false },
        { "0", 0.0f, false },
        { "-1", -1.0f, false },
        { "1e6 (code over 65536 px)", 1e6f, false },
        { "1e30", 1e30f, false },
    };

    openEditor();
    click (panel().appQR);
    const int w = panel().getWidth(), h = panel().getHeight();

    for (const auto& r : rows)
    {
        juce::Image image (juce::Image::RGB, w, h, true, juce::SoftwareImageType());
        {
            ReportedScale context (image, r.scale);
            juce::Graphics g (context);
            panel().paintQrCode (g);
        }

        EXPECT_EQ (count (image, white) > 0, r.code) << r.what;
        EXPECT_TRUE (hasInk (image, { 18, 10, w - 150, 30 }, black)) << r.what << ": title";
        EXPECT_TRUE (hasInk (image, { 8, h - 32, w - 16, 24 }, black)) << r.what << ": hint";
    }

    // The compact strip has no room at all: texts, no code.
    closeEditor();
    writeSetting ("CompactEditor", "1");
    openEditor();
    panel().qrShown = true;
    const auto image = snapshot (panel(), 1.0f);
    EXPECT_EQ (count (image, white), 0);
    EXPECT_TRUE (hasInk (image, image.getBounds(), 0xFF0B1015));
}

TEST_F (EditorTest, EscapeClosesOnlyTheQrView)
{
    openEditor();
    auto& p = panel();
    const juce::KeyPress escape (juce::KeyPress::escapeKey);

    int before = p.generation;
    EXPECT_FALSE (p.keyPressed (escape)) << "no QR view";
    EXPECT_EQ (p.generation, before);

    click (p.appQR);
    ASSERT_TRUE (p.qrShown);
    before = p.generation;

    for (const auto& key : { juce::KeyPress ('a'), juce::KeyPress (juce::KeyPress::returnKey),
                             juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier, 0) })
    {
        EXPECT_FALSE (p.keyPressed (key)) << key.getTextDescription();
        EXPECT_TRUE (p.qrShown);
        EXPECT_EQ (p.generation, before);
    }

    EXPECT_TRUE (p.keyPressed (escape));
    EXPECT_FALSE (p.qrShown);
    EXPECT_EQ (p.generation, before + 1);
    // Laid out and refreshed for the full view again.
    EXPECT_EQ (p.appQR.getBounds(), juce::Rectangle<int> (177, 18, 81, 25));
    EXPECT_TRUE (p.delayLabel.isVisible());
    EXPECT_EQ (p.appQR.getButtonText(), "App QR");
}

} // namespace
