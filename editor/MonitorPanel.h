#pragma once

#include "PanelTexts.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace cw { class Engine; }
struct QualityMenuSnapshot;

// Shows a toggle state without a click or state-change call-back; a
// disabled button is enabled for the change and disabled again.
// [message thread]
void setToggleSilently (juce::Button& button, bool on);

// The editor's whole user interface: fifteen owner-drawn controls and the
// delay field, in the full (424 x 462), compact (414 x 36) or QR view.
// Reads and changes the engine only through its atomics.
// Everything here runs on the [message thread].
class MonitorPanel : public juce::Component, private juce::Timer
{
public:
    // Sets "align" or "delay" to a normalised value (0 to 1).
    using ParameterSetter = std::function<void (const char* parameterId, double normalised)>;
    // Asks the window for a new size in pixels; true when it took it.
    using ResizeCallback = std::function<bool (int width, int height)>;
    // Opens an address in the web browser; replaced by tests.
    using BrowserOpener = std::function<bool (const std::string& url)>;

    static constexpr int fullWidth = 424, fullHeight = 462;
    static constexpr int compactWidth = 414, compactHeight = 36;
    static constexpr int refreshIntervalMs = 100;

    class Control : public juce::Button
    {
    public:
        Control (MonitorPanel& owner, const char* id);
        ~Control() override;

        void paintButton (juce::Graphics&, bool highlighted, bool down) override;

        MonitorPanel* const owner;

        JUCE_DECLARE_NON_COPYABLE (Control)
    };

    // editTarget may be null: the panel then keeps its own (1, DAW only)
    // and ignores "CompactEditor".
    MonitorPanel (cw::Engine& engine, ParameterSetter setParameter, const juce::String& wrapperName,
                  std::atomic<int>* editTarget);
    ~MonitorPanel() override;

    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;

    // Enables the view switch once set. The editor calls it right after
    // constructing the panel.
    void setResizeCallback (ResizeCallback callback);

    // Brings every control, text and colour up to date with the engine.
    void refresh();

    // Click handlers (each control's onClick) and the delay field's
    // call-backs.
    void toggleCompact();
    void toggleQrView();
    void openReleasePage();
    void toggleRoute();
    void toggleLink();
    void toggleBounceProtection();
    void toggleAlign();
    void prepareDelayEditor();
    void applyDelayText();
    void toggleQualityLink();

    // Menus (PanelMenus.cpp): the About, language and quality menus.
    void openAbout();
    void openLanguage();
    void openQuality (Control& clicked);

    // Shows `menu` at `at` and runs handler (panel, id) with the chosen id,
    // unless the menu was dismissed, the panel has gone or its generation
    // moved on; then refreshes. Every opening bumps the generation. Defined
    // in PanelMenus.cpp, its only user.
    template <typename Handler>
    void popup (Control& at, juce::PopupMenu menu, Handler handler);

    // The quality menu's result, checked against the state it was built
    // from (QualityMenuSnapshot, PanelMenus.h).
    void handleQualityResult (const QualityMenuSnapshot& snapshot, int id);

    // Puts a menu on screen and later calls back with the chosen id (0 when
    // dismissed): showMenuAsync by default; tests record the menu instead.
    using MenuPresenter = std::function<void (juce::PopupMenu, juce::PopupMenu::Options, std::function<void (int)>)>;
    MenuPresenter presentMenu = [] (juce::PopupMenu menu, juce::PopupMenu::Options options, std::function<void (int)> done)
    {
        menu.showMenuAsync (options, std::move (done));
    };

    // Drawing (PanelDrawing.cpp): control faces, the LINK chip, the route
    // switch, text runs, drop-down markers and the QR view. Colours are
    // 0xRRGGBB and drawn opaque.
    void drawControl (juce::Graphics&, Control&, bool highlight);
    static void drawLinkChip (juce::Graphics&, bool enabled, bool linked, bool highlight);
    void drawRouteToggle (juce::Graphics&, Control&, bool highlight);
    static void drawLabel (juce::Graphics&, const juce::String& text, int x, int y, int width, int height,
                           float fontHeight, uint32_t colour, juce::Justification, bool bold);
    static void drawMarker (juce::Graphics&, float x, float y, uint32_t colour);
    void paintQrCode (juce::Graphics&);

    // The fifteen controls in member order.
    std::array<Control*, 15> allControls() noexcept;

    cw::Engine& engine;
    ParameterSetter setParameter;
    juce::String wrapperName;
    std::atomic<int> ownEditTarget { 1 };
    std::atomic<int>* editTarget;

    // The three settings files; all empty when there is no settings folder.
    std::string languageFile;
    std::string updateChecksFile;
    std::string compactFile;

    bool japanese = false;
    bool compact = false;
    bool qrShown = false;
    bool updateAvailable = false;
    bool silent = false;
    int generation = 0;          // +1 per popup and per view change
    int32_t qualityState = 0;
    int qualityGeneration = 0;   // +1 whenever qualityState changes
    uint32_t statusColour = cw::colour::neutral;  // 0xRRGGBB
    uint32_t linkColour = cw::colour::neutral;    // 0xRRGGBB

    juce::String routeText;
    juce::String statusText;
    juce::String bitrateHeading;
    juce::String protectionText;
    juce::String linkText;
    juce::String transportText;

    Control displayMode        { *this, "displayMode" };
    Control about              { *this, "about" };
    Control appQR              { *this, "appQR" };
    Control monitorRoute       { *this, "monitorRoute" };
    Control monitorQualityLink { *this, "monitorQualityLink" };
    Control monitorCodec       { *this, "monitorCodec" };
    Control monitorBitrate     { *this, "monitorBitrate" };
    Control monitorIOSCodec    { *this, "monitorIOSCodec" };
    Control monitorIOSBitrate  { *this, "monitorIOSBitrate" };
    Control monitorTarget      { *this, "monitorTarget" };
    Control align              { *this, "align" };
    Control update             { *this, "update" };
    Control bounceProtection   { *this, "bounceProtection" };
    Control language           { *this, "language" };
    Control connect            { *this, "connect" };

    juce::Label delayLabel;
    ResizeCallback resizeCallback;

    // Where openReleasePage sends the address: the browser layer by default.
    BrowserOpener openBrowser;

private:
    void timerCallback() override;

    // The quality half of refresh: status, heading, the five quality
    // controls and the target control.
    void refreshStatus (bool protect, bool offline, bool bypassed);
    void showQualityPair (Control& codec, Control& bitrate, int index, bool available, const char* prefix,
                          bool changeable, const juce::String& tooltip);

    juce::String pick (const cw::PanelText& t) const { return juce::String::fromUTF8 (t.pick (japanese)); }

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MonitorPanel)
};
