#include "MonitorPanel.h"

#include "AppQrMatrix.h" // generated from MORVANIX_APP_STORE_URL by tools/qr

#include <algorithm>
#include <cmath>
#include <optional>

// Everything the panel draws itself, and the Escape key of the QR view.
// Nothing here reads the engine: only what refresh has stored in the panel
// and its controls. [message thread]

namespace
{

// ARGB; the panel's 0xRRGGBB state colours are made opaque where drawn.
namespace palette
{
    constexpr uint32_t background   = 0xFF0B1015;
    constexpr uint32_t field        = 0xFF10171F; // delay field, disabled boxes
    constexpr uint32_t box          = 0xFF151F29; // enabled boxes, unticked check box
    constexpr uint32_t rule         = 0xFF303A45; // rules, disabled frames
    constexpr uint32_t frame        = 0xFF364858; // enabled frames
    constexpr uint32_t wire         = 0xFF435566; // unticked check box frame, idle wires and tracks
    constexpr uint32_t secondary    = 0xFFAAB6C0;
    constexpr uint32_t primary      = 0xFFECF2F5;
    constexpr uint32_t disabledText = 0xFF8796A5;
    constexpr uint32_t accent       = 0xFF45DEDD;
    constexpr uint32_t protect      = 0xFFBB9AF4;
    constexpr uint32_t linkedBody   = 0xFF10292F; // linked chip, route card on
    constexpr uint32_t silent       = 0xFFFF796F;
    constexpr uint32_t silentCard   = 0xFF301E24;
    constexpr uint32_t qrText       = 0xFFF3EFE6;
}

// The generated matrix: 41 rows of 41 '0' or '1'.
constexpr bool isSquareMatrix() noexcept
{
    for (const char* row : cw::appQrRows)
    {
        int n = 0;

        for (; row[n] != 0; ++n)
            if (row[n] != '0' && row[n] != '1')
                return false;

        if (n != cw::appQrModules)
            return false;
    }

    return true;
}

static_assert (cw::appQrModules == 41 && isSquareMatrix(), "the QR view draws 41 x 41 modules");

juce::String utf8 (const char* s) { return juce::String::fromUTF8 (s); }

juce::Colour opaque (uint32_t colour) noexcept { return juce::Colour (colour | 0xFF000000u); }

// Fills the bounds as a rounded rectangle and frames them 0.5 px inside.
void drawBox (juce::Graphics& g, juce::Rectangle<float> bounds, float corner, uint32_t fill, uint32_t frameColour)
{
    g.setColour (opaque (fill));
    g.fillRoundedRectangle (bounds, corner);
    g.setColour (opaque (frameColour));
    g.drawRoundedRectangle (bounds.reduced (0.5f), corner, 1.0f);
}

// Where the QR code goes, in physical pixels: its top left corner and the
// side of one module.
struct QrPlacement
{
    int x, y, module;
};

// The code fills min(h - 84, w - 32) logical pixels, rounded down to whole
// physical pixels per module, centred horizontally and 5 px below the
// middle. Computed in double: a scale that is not finite and positive, or
// a space outside 41 to 65536 physical pixels, draws no code (and never
// reaches a float-to-int conversion out of range).
std::optional<QrPlacement> placeQrCode (int width, int height, double scale) noexcept
{
    if (! std::isfinite (scale) || scale <= 0.0)
        return std::nullopt;

    const double avail = double (std::min (height - 84, width - 32)) * scale;

    if (! (avail >= 41.0 && avail <= 65536.0))
        return std::nullopt;

    const int module = int (avail) / cw::appQrModules;
    const int size = cw::appQrModules * module;
    const int physicalWidth = juce::roundToInt (double (width) * scale);
    const int physicalHeight = juce::roundToInt (double (height + 10) * scale);
    return QrPlacement { (physicalWidth - size) / 2, (physicalHeight - size) / 2, module };
}

} // namespace

//==============================================================================
void MonitorPanel::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (palette::background));

    if (qrShown)
    {
        paintQrCode (g);
        return;
    }

    // The compact view is its four controls alone.
    if (compact)
        return;

    using J = juce::Justification;
    const auto rowColour = [] (const Control& c) { return c.isEnabled() ? palette::primary : palette::disabledText; };

    drawLabel (g, transportText, 260, 18, 142, 24, 13.0f, palette::secondary, J::centredRight, true);
    drawLabel (g, statusText, 22, 137, 87, 18, 12.0f, statusColour, J::centredLeft, true);
    drawLabel (g, pick (cw::text::codecWord), 114, 137, 110, 18, 12.0f, palette::secondary, J::centredLeft, true);
    drawLabel (g, bitrateHeading, 236, 137, 168, 18, 12.0f, palette::secondary, J::centredLeft, true);
    drawLabel (g, pick (cw::text::rowDaw), 70, 157, 40, 30, 14.0f, rowColour (monitorCodec), J::centredLeft, true);
    drawLabel (g, pick (cw::text::rowIos), 70, 195, 40, 30, 14.0f, rowColour (monitorIOSCodec), J::centredLeft, true);

    g.setColour (juce::Colour (palette::rule));

    for (const int y : { 235, 307, 363, 407 })
        g.drawHorizontalLine (y, 20.0f, 404.0f);

    g.setColour (juce::Colour (palette::field));
    g.fillRoundedRectangle (314.0f, 245.0f, 60.0f, 26.0f, 6.0f);
    g.setColour (juce::Colour (palette::rule));
    g.drawRoundedRectangle (314.5f, 245.5f, 59.0f, 25.0f, 6.0f, 1.0f);
    drawLabel (g, pick (cw::text::msUnit), 382, 245, 24, 26, 13.0f, palette::primary, J::centredLeft, true);

    // The update control sits right of the short hint.
    const auto& hint = updateAvailable ? cw::text::delayHintShort : cw::text::delayHintLong;
    drawLabel (g, pick (hint), 44, 272, updateAvailable ? 190 : 350, 20, 13.0f, palette::secondary, J::centredLeft, true);
    drawLabel (g, protectionText, 44, 336, 360, 20, 13.0f,
               bounceProtection.getToggleState() ? palette::protect : palette::secondary, J::centredLeft, true);

    // Language globe.
    g.setColour (juce::Colour (palette::secondary));
    g.drawEllipse (22.0f, 379.0f, 12.0f, 12.0f, 1.0f);
    g.drawEllipse (25.0f, 379.0f, 6.0f, 12.0f, 1.0f);

    for (const int y : { 382, 385, 388 })
        g.drawHorizontalLine (y, 23.0f, 33.0f);

    drawLabel (g, pick (cw::text::languageTitle), 44, 371, 190, 28, 14.0f, palette::primary, J::centredLeft, true);
    drawLabel (g, linkText, 22, 418, 282, 29, 13.0f, linkColour, J::centredLeft, true);
}

bool MonitorPanel::keyPressed (const juce::KeyPress& key)
{
    if (! qrShown || ! (key == juce::KeyPress::escapeKey))
        return false;

    qrShown = false;
    ++generation; // an open popup can no longer act
    resized();
    refresh();
    return true;
}

//==============================================================================
void MonitorPanel::drawControl (juce::Graphics& g, Control& c, bool highlight)
{
    using J = juce::Justification;
    const bool enabled = c.isEnabled();
    const uint32_t textColour = enabled ? palette::primary : palette::disabledText;
    const int w = c.getWidth(), h = c.getHeight();
    const auto text = c.getButtonText();
    const auto bounds = c.getLocalBounds().toFloat();

    const auto drawControlBox = [&]
    {
        drawBox (g, bounds, 6.0f, enabled ? palette::box : palette::field,
                 highlight ? palette::accent : enabled ? palette::frame : palette::rule);
    };

    // A drop-down: text left, the chevron at the right while enabled.
    const auto drawDropDown = [&] (float fontHeight, uint32_t colour)
    {
        drawControlBox();
        drawLabel (g, text, 8, 0, enabled ? w - 27 : w - 15, h, fontHeight, colour, J::centredLeft, true);

        if (enabled)
            drawMarker (g, float (w - 12), float (h) * 0.5f, textColour);
    };

    if (&c == &monitorQualityLink)
    {
        drawLinkChip (g, enabled, c.getToggleState(), highlight);
    }
    else if (&c == &monitorRoute)
    {
        drawRouteToggle (g, c, highlight);
    }
    else if (&c == &displayMode)
    {
        // Teal in the compact view whenever an update is known, hovered or not.
        const bool badged = updateAvailable && compact;
        g.setColour (juce::Colour (badged || highlight ? palette::accent : palette::secondary));

        juce::Path triangle;

        if (compact)
            triangle.addTriangle (9.0f, 10.0f, 9.0f, 20.0f, 15.0f, 15.0f);
        else
            triangle.addTriangle (9.0f, 13.0f, 15.0f, 13.0f, 12.0f, 18.0f);

        g.fillPath (triangle);

        if (badged)
            g.fillEllipse (17.0f, 8.0f, 4.0f, 4.0f);
    }
    else if (&c == &about)
    {
        drawLabel (g, text, 0, 0, w, h, 22.0f, highlight ? palette::accent : palette::primary, J::centredLeft, true);
    }
    else if (&c == &update)
    {
        drawLabel (g, text, 0, 0, w, h, 13.0f, palette::protect, J::centredRight, true);
    }
    else if (&c == &align || &c == &bounceProtection)
    {
        const uint32_t tick = &c == &align ? palette::accent : palette::protect;
        const bool on = c.getToggleState();
        const float m = float (h / 2 - 8); // whole pixels: 6 for 28 px, 4 for 25 px

        g.setColour (juce::Colour (on ? tick : palette::box));
        g.fillRoundedRectangle (0.0f, m, 16.0f, 16.0f, 4.0f);
        g.setColour (juce::Colour (on || highlight ? tick : palette::wire));
        g.drawRoundedRectangle (0.5f, m + 0.5f, 15.0f, 15.0f, 4.0f, 1.0f);

        if (on)
        {
            g.setColour (juce::Colour (palette::background));
            g.drawLine (3.0f, m + 8.0f, 7.0f, m + 12.0f, 2.0f);
            g.drawLine (7.0f, m + 12.0f, 13.0f, m + 4.0f, 2.0f);
        }

        drawLabel (g, text, 22, 0, w - 22, h, 14.0f, textColour, J::centredLeft, true);
    }
    else if (&c == &appQR)
    {
        drawControlBox();

        if (qrShown)
        {
            drawLabel (g, text, 3, 0, w - 6, h, 13.0f, textColour, J::centred, true);
        }
        else
        {
            g.setColour (juce::Colour (palette::primary));
            g.drawRect (11, 7, 5, 5, 1);
            g.drawRect (17, 7, 5, 5, 1);
            g.drawRect (11, 13, 5, 5, 1);
            g.fillRect (17, 13, 2, 2);
            g.fillRect (20, 16, 2, 2);
            g.fillRect (17, 16, 1, 2);
            drawLabel (g, text, 27, 0, w - 31, h, 13.0f, palette::primary, J::centred, true);
        }
    }
    else if (&c == &connect)
    {
        drawControlBox();
        drawLabel (g, text, 3, 0, w - 6, h, 13.0f, textColour, J::centred, true);
    }
    else if (&c == &monitorTarget)
    {
        drawDropDown (12.0f, enabled ? statusColour : textColour);
    }
    else // monitorCodec, monitorBitrate, monitorIOSCodec, monitorIOSBitrate, language
    {
        drawDropDown (compact ? 13.0f : 14.0f, textColour);
    }
}

void MonitorPanel::drawLinkChip (juce::Graphics& g, bool enabled, bool linked, bool highlight)
{
    const uint32_t chipText = ! enabled ? palette::disabledText : linked ? palette::accent : palette::secondary;

    // Wires from the chip's right edge to the DAW row (y 6) and the iOS row
    // (y 44); the chain is built round its own origin.
    juce::Path wires, chain;

    for (const float s : { -1.0f, 1.0f })
    {
        const float ys = 25.0f + 19.0f * s;
        wires.startNewSubPath (39.0f, linked ? 25.0f : 25.0f + 5.0f * s);
        wires.lineTo (39.0f, ys - 3.5f * s);
        wires.quadraticTo (39.0f, ys, 42.5f, ys);
        wires.lineTo (46.0f, ys);

        const float o = linked ? 1.5f : 4.0f;
        chain.startNewSubPath (o * s, -4.0f);
        chain.lineTo (7.0f * s, -4.0f);
        chain.cubicTo (12.33f * s, -4.0f, 12.33f * s, 4.0f, 7.0f * s, 4.0f);
        chain.lineTo (o * s, 4.0f);

        if (! linked) // the ends of the broken link
        {
            chain.startNewSubPath (0.0f, 7.0f * s);
            chain.lineTo (0.0f, 4.5f * s);
        }
    }

    if (linked)
    {
        wires.startNewSubPath (31.0f, 25.0f);
        wires.lineTo (39.0f, 25.0f);
        chain.startNewSubPath (-5.0f, 0.0f);
        chain.lineTo (5.0f, 0.0f);
    }

    g.setColour (juce::Colour (! enabled ? palette::rule : linked ? palette::accent : palette::wire));
    g.strokePath (wires, juce::PathStrokeType (linked ? 1.5f : 1.25f));

    const juce::Rectangle<float> body (0.0f, 4.0f, 32.0f, 42.0f);
    g.setColour (juce::Colour (! enabled ? palette::field : linked ? palette::linkedBody : palette::box));
    g.fillRoundedRectangle (body, 6.0f);
    g.setColour (juce::Colour (! enabled ? palette::rule : linked || highlight ? palette::accent : palette::frame));
    g.drawRoundedRectangle (body.reduced (0.5f), 6.0f, 1.0f);

    g.setColour (opaque (chipText));
    g.strokePath (chain, juce::PathStrokeType (1.75f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded),
                  juce::AffineTransform::scale (0.88f).rotated (-0.733f).translated (16.0f, 19.0f));

    drawLabel (g, utf8 (cw::text::qualityLinkButton.en), 0, 28, 32, 15, 10.0f, chipText, juce::Justification::centred,
               true);
}

void MonitorPanel::drawRouteToggle (juce::Graphics& g, Control& c, bool highlight)
{
    using J = juce::Justification;
    const bool on = c.getToggleState();
    const bool enabled = c.isEnabled();
    const uint32_t accent = silent ? palette::silent : palette::accent;

    // The switch: track, knob, and the state text in the part of the track
    // the knob leaves free.
    struct Switch
    {
        int x, y, width, height, inset, knobOffset;
        float textHeight;
        int offTextX, offTextWidth; // relative to x
    };

    Switch sw;

    if (compact)
    {
        drawLabel (g, c.getButtonText(), 1, 0, 111, 34, 14.0f, enabled ? palette::primary : palette::secondary,
                   J::centredLeft, true);
        sw = { 116, 6, 46, 22, 2, 26, 10.0f, 20, 26 };
    }
    else
    {
        const auto card = c.getLocalBounds().toFloat();
        drawBox (g, card, 12.0f, silent ? palette::silentCard : on ? palette::linkedBody : palette::box,
                 on ? accent : highlight ? palette::secondary : palette::frame);
        drawLabel (g, c.getButtonText(), 17, 9, 273, 28, 20.0f, palette::primary, J::centredLeft, true);
        drawLabel (g, routeText, 18, 41, 274, 22, 14.0f, on ? accent : palette::secondary, J::centredLeft, true);
        sw = { 299, 22, 68, 32, 3, 39, 12.0f, 29, 39 };
    }

    const float trackHeight = float (sw.height);
    g.setColour (opaque (on ? accent : enabled ? palette::wire : palette::rule));
    g.fillRoundedRectangle (float (sw.x), float (sw.y), float (sw.width), trackHeight, trackHeight / 2.0f);

    const uint32_t knob = on ? palette::background : palette::primary;
    const float diameter = float (sw.height - 2 * sw.inset);
    g.setColour (juce::Colour (knob));
    g.fillEllipse (float (on ? sw.x + sw.knobOffset : sw.x + sw.inset), float (sw.y + sw.inset), diameter, diameter);

    // The compact switch reads ON / OFF in both languages.
    const auto& state = on ? cw::text::switchOn : cw::text::switchOff;
    const auto stateText = compact ? utf8 (state.en) : pick (state);

    if (on)
        drawLabel (g, stateText, sw.x, sw.y, sw.knobOffset, sw.height, sw.textHeight, knob, J::centred, true);
    else
        drawLabel (g, stateText, sw.x + sw.offTextX, sw.y, sw.offTextWidth, sw.height, sw.textHeight, knob,
                   J::centred, true);
}

void MonitorPanel::drawLabel (juce::Graphics& g, const juce::String& text, int x, int y, int width, int height,
                              float fontHeight, uint32_t colour, juce::Justification justification, bool bold)
{
    g.setFont (juce::Font (juce::FontOptions (fontHeight, bold ? juce::Font::bold : juce::Font::plain)));
    g.setColour (opaque (colour));
    // Too wide: squeezed to 72 % first, then cut short.
    g.drawFittedText (text, x, y, width, height, justification, 1, 0.72f);
}

void MonitorPanel::drawMarker (juce::Graphics& g, float x, float y, uint32_t colour)
{
    g.setColour (opaque (colour));
    g.drawLine (x - 3.0f, y - 1.5f, x, y + 1.5f, 1.5f);
    g.drawLine (x, y + 1.5f, x + 3.0f, y - 1.5f, 1.5f);
}

//==============================================================================
void MonitorPanel::paintQrCode (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();

    g.setColour (juce::Colour (palette::qrText));
    g.setFont (juce::Font (juce::FontOptions (17.0f, juce::Font::bold)));
    g.drawText (pick (cw::text::qrTitle), 18, 10, w - 150, 30, juce::Justification::centredLeft, true);
    g.setFont (juce::Font (juce::FontOptions (14.0f, juce::Font::plain)));
    g.drawText (pick (cw::text::qrHint), 8, h - 32, w - 16, 24, juce::Justification::centred, true);

    const double scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto place = placeQrCode (w, h, scale);

    if (! place)
        return;

    // One unit is one physical pixel, so every module stays sharp.
    const juce::Graphics::ScopedSaveState saved (g);
    g.addTransform (juce::AffineTransform::scale (float (1.0 / scale)));

    const int module = place->module;
    g.setColour (juce::Colours::white);
    g.fillRect (place->x, place->y, cw::appQrModules * module, cw::appQrModules * module);
    g.setColour (juce::Colours::black);

    for (int r = 0; r < cw::appQrModules; ++r)
        for (int col = 0; col < cw::appQrModules; ++col)
            if (cw::appQrRows[r][col] == '1')
                g.fillRect (place->x + col * module, place->y + r * module, module, module);
}
