// Clicks on the real panel: what they change in the engine, the host
// parameters, the edit target and the view, and that the toggles follow the
// engine at the refresh, never the click.
#include "EditorFixture.h"

#include "editor/UpdateChecker.h"

namespace
{

using editortest::click;
using editortest::EditorTest;

// Each row clicks twice, on to off and back, so the next row again starts with the link enabled.
// Bypass, offline and protection must not block this button.
TEST_F (EditorTest, ConnectFlipsLinkEnableOnceInEveryState)
{
    struct Row { const char* name; bool bypassed, offline, protect; };
    const Row rows[] = {
        { "plain", false, false, false },
        { "bypassed", true, false, false },
        { "offline", false, true, false },
        { "protected", false, false, true },
    };

    openEditor();

    for (const auto& r : rows)
    {
        engine().bypassed.change (r.bypassed);
        engine().setOffline (r.offline);
        engine().setBounceProtection (r.protect);
        panel().refresh();

        for (const bool wasOn : { true, false })
        {
            ASSERT_EQ (engine().linkEnabled.isSet(), wasOn);
            const auto before = engine().flags.load();
            click (panel().connect);
            const auto after = engine().flags.load();

            // Comparing the whole word covers more than the one bit: a click moves 0x10, adds 32
            // once and touches nothing else. From 16 the first click gives 16 + 32 - 16 = 32 and
            // the second 32 + 32 + 16 = 80.
            EXPECT_EQ (after, wasOn ? before + 32 - 0x10 : before + 32 + 0x10) << r.name;
            EXPECT_EQ (panel().connect.getButtonText(), wasOn ? "Reconnect" : "Stop retries") << r.name;
        }
    }
}

TEST_F (EditorTest, RouteClickActsOnlyOnTheStateShown)
{
    openEditor();
    auto& route = panel().monitorRoute;
    // The handler itself: triggerClick flashes the button down for 100 ms,
    // during which the refresh rightly leaves a held route control alone.
    const auto press = [&] { route.onClick(); };
    engine().linkUp.store (true);
    panel().refresh();
    ASSERT_TRUE (route.isEnabled());

    // The app switched the route since the last refresh: the click only
    // refreshes, and the toggle then shows the app's route.
    engine().setRouteIos (true, engine().flags.load(), false);
    // No refresh has run since, so the toggle still shows the old route. The press finds that the
    // engine differs from what is shown and only refreshes; toggling regardless would switch the
    // app's choice back off.
    ASSERT_FALSE (route.getToggleState());
    press();
    EXPECT_TRUE (engine().routeIos.isSet());
    EXPECT_TRUE (route.getToggleState());

    press();
    EXPECT_FALSE (engine().routeIos.isSet());
    EXPECT_FALSE (route.getToggleState());

    press();
    EXPECT_TRUE (engine().routeIos.isSet());
    press();

    // Off: the engine refuses to switch on at 32000 Hz, and the control is
    // disabled there anyway; a direct call must not switch either.
    engine().sampleRate.store (32000);
    panel().refresh();
    EXPECT_FALSE (route.isEnabled());
    // Calls the method behind the button, since a real click would be swallowed by the disabled
    // control; the refusal has to come from the method or the engine.
    panel().toggleRoute();
    EXPECT_FALSE (engine().routeIos.isSet());

    // Restores a usable rate so that only the link being down can refuse.
    engine().sampleRate.store (48000);
    engine().linkUp.store (false);
    panel().toggleRoute();
    EXPECT_FALSE (engine().routeIos.isSet()) << "link down";
}

TEST_F (EditorTest, AlignGoesThroughTheHostWithAGesture)
{
    openEditor();
    click (panel().align);

    EXPECT_EQ (host.events, (std::vector<std::string> { "begin align", "align=1.0000", "end align" }));
    EXPECT_TRUE (params->align->get());
    EXPECT_TRUE (panel().align.getToggleState());

    host.events.clear();
    engine().setBounceProtection (true);
    panel().toggleAlign();
    EXPECT_TRUE (host.events.empty()) << "protected";
    // The toggle shows off, but the parameter is still on: once protection ends, the click below
    // sends align=0.0000, not 1.0000.
    EXPECT_FALSE (panel().align.getToggleState()) << "shown off while protected";

    engine().setBounceProtection (false);
    panel().refresh();
    click (panel().align);
    EXPECT_EQ (host.events, (std::vector<std::string> { "begin align", "align=0.0000", "end align" }));
}

TEST_F (EditorTest, BounceProtectionClickIsRefusedOfflineAndWhenStale)
{
    openEditor();
    auto& button = panel().bounceProtection;

    click (button);
    EXPECT_TRUE (engine().bounceProtect.isSet());
    EXPECT_TRUE (button.getToggleState());

    engine().setBounceProtection (false);   // not yet shown
    // The button still shows on while the engine is off. Acting on the engine's state alone would
    // switch protection on again, the opposite of what the user saw.
    panel().toggleBounceProtection();
    EXPECT_FALSE (engine().bounceProtect.isSet()) << "stale click: only a refresh";
    EXPECT_FALSE (button.getToggleState());

    engine().setOffline (true);
    panel().toggleBounceProtection();
    EXPECT_FALSE (engine().bounceProtect.isSet());
    EXPECT_FALSE (button.isEnabled());
}

TEST_F (EditorTest, QualityLinkCyclesTheEditTargetWhereChangesArePossible)
{
    openEditor();
    params->editTarget.store (2);
    panel().refresh();

    // From 2 the cycle wraps to 0, where the toggle is on, and then moves to 1.
    click (panel().monitorQualityLink);
    EXPECT_EQ (params->editTarget.load(), 0);
    EXPECT_TRUE (panel().monitorQualityLink.getToggleState());
    click (panel().monitorQualityLink);
    EXPECT_EQ (params->editTarget.load(), 1);

    struct Row { const char* name; int rate; bool bypassed, offline, protect; };
    const Row refusals[] = {
        { "32000 Hz", 32000, false, false, false },
        { "bypassed", 48000, true, false, false },
        { "offline", 48000, false, true, false },
        { "protected", 48000, false, false, true },
    };

    // Every row sets all four conditions, which clears the previous row's reason, so each refusal
    // has a single cause.
    for (const auto& r : refusals)
    {
        engine().sampleRate.store (r.rate);
        engine().bypassed.change (r.bypassed);
        engine().setOffline (r.offline);
        engine().setBounceProtection (r.protect);
        panel().toggleQualityLink();
        EXPECT_EQ (params->editTarget.load(), 1) << r.name;
        EXPECT_FALSE (panel().monitorQualityLink.isEnabled()) << r.name;
    }
}

TEST_F (EditorTest, DisplayModeSwitchesViewStoresItAndReopensCompact)
{
    openEditor();
    auto& p = panel();

    click (p.displayMode);
    EXPECT_TRUE (p.compact);
    EXPECT_EQ (editor->getWidth(), 414);
    EXPECT_EQ (editor->getHeight(), 36);
    EXPECT_EQ (readSetting ("CompactEditor"), "1");
    EXPECT_EQ (p.generation, 1);
    EXPECT_EQ (p.displayMode.getButtonText(), "Show details");

    closeEditor();
    openEditor();
    EXPECT_TRUE (panel().compact) << "reopened compact";
    EXPECT_EQ (editor->getHeight(), 36);

    // p referred to the panel that was deleted with the first editor, so the panel is fetched
    // anew.
    click (panel().displayMode);
    EXPECT_EQ (editor->getHeight(), 462);
    EXPECT_EQ (readSetting ("CompactEditor"), "0");
}

TEST_F (EditorTest, ARefusedOrBlockedViewSwitchChangesNothing)
{
    openEditor();
    auto& p = panel();
    int asked = 0;
    p.setResizeCallback ([&] (int, int) { ++asked; return false; });

    // The call-back is asked before anything changes. Its false leaves the view, the generation
    // and the settings file untouched, so a rejected view does not come back at the next opening.
    p.toggleCompact();
    EXPECT_EQ (asked, 1);
    EXPECT_FALSE (p.compact);
    EXPECT_EQ (p.generation, 0);
    EXPECT_FALSE (juce::File (settingsPath ("CompactEditor")).exists());

    p.toggleQrView();
    p.toggleCompact();
    EXPECT_EQ (asked, 1) << "not even asked while the QR view shows";
    EXPECT_EQ (p.generation, 1);

    p.setResizeCallback (nullptr);
    // Leaving the QR view refreshes the panel, and with no call-back the button is then disabled;
    // toggleCompact also refuses when called directly.
    p.toggleQrView();
    EXPECT_FALSE (p.displayMode.isEnabled());
    p.toggleCompact();
    EXPECT_FALSE (p.compact);
}

TEST_F (EditorTest, UpdateOpensTheReleasePageInTheChosenLanguage)
{
    for (const bool ja : { false, true })
    {
        writeSetting ("DisplayLanguage", ja ? "ja" : "en");
        openEditor();
        std::vector<std::string> opened;
        panel().openBrowser = [&] (const std::string& url) { opened.push_back (url); return true; };
        panel().openReleasePage();

        EXPECT_EQ (opened, std::vector<std::string> { std::string (cw::UpdateChecker::baseUrl) + (ja ? "#release" : "en/#release") });
        closeEditor();
    }
}

//==============================================================================
struct DelayField : EditorTest
{
    juce::Label& label() { return panel().delayLabel; }

    // An edit ended by the user: editor shown, text typed, focus lost.
    void type (const juce::String& text)
    {
        label().showEditor();
        // On failure this ASSERT leaves only type(), not the calling test.
        ASSERT_NE (label().getCurrentTextEditor(), nullptr);
        label().getCurrentTextEditor()->setText (text, false);
        // false means keep the text: the label takes it over and runs its change handler, as on a
        // loss of focus.
        label().hideEditor (false);
    }
};

TEST_F (DelayField, TypedTextSetsTheDelayClampedAndShowsTheDelayInForce)
{
    openEditor();

    // 300 is clamped to 250, the top of the range, hence 1.0000; the label is then rewritten with
    // the value in force.
    type ("300");
    EXPECT_EQ (host.events, (std::vector<std::string> { "begin delay", "delay=1.0000", "end delay" }));
    EXPECT_EQ (params->delay->get(), 250);
    EXPECT_EQ (label().getText(), "250");

    type ("007");
    EXPECT_EQ (params->delay->get(), 7);
    EXPECT_EQ (label().getText(), "7");

    host.events.clear();
    // Empty text is no number: nothing is sent and the label returns to 7.
    type ("");
    EXPECT_TRUE (host.events.empty());
    EXPECT_EQ (label().getText(), "7");
}

TEST_F (DelayField, TextSetByCodeSaturatesOrIsRefused)
{
    openEditor();

    struct Row { const char* text; int expected; };
    // Order matters: the second row sets 42, and the refused rows after it must leave that alone.
    // 4294967297 is 2^32 + 1 and would wrap to 1 in 32 bits, so 250 shows that parsing saturates.
    // A long run of leading zeros does not count as a large number. Signs, exponents and
    // full-width digits are refused, while outer spaces are trimmed.
    const Row rows[] = {
        { "4294967297", 250 }, { "0000000000000000000000000000000000000042", 42 },
        { "-5", 42 }, { "+5", 42 }, { "1e2", 42 }, { "１２", 42 }, { " 12 ", 12 },
        { "9999999999999999999999999999999999999999", 250 },
    };

    for (const auto& r : rows)
    {
        // setText goes round the text editor and its input filter, and the synchronous
        // notification runs the handler before the next line.
        label().setText (juce::String::fromUTF8 (r.text), juce::sendNotificationSync);
        EXPECT_EQ (params->delay->get(), r.expected) << r.text;
        EXPECT_EQ (label().getText(), juce::String (r.expected)) << r.text;
    }
}

TEST_F (DelayField, EditorTakesThreeDigitsOnly)
{
    openEditor();
    label().showEditor();
    auto* ed = label().getCurrentTextEditor();
    ASSERT_NE (ed, nullptr);
    // The letters are dropped, which leaves 1234, and the length limit cuts that to 123.
    ed->insertTextAtCaret ("1a2b34");
    EXPECT_EQ (ed->getText(), "123");
    label().hideEditor (true);
}

TEST_F (DelayField, ProtectedDiscardsEditsAndShowsZero)
{
    params->delay->setValueNotifyingHost (0.5f);
    engine().delayMs.store (125);
    openEditor();
    EXPECT_EQ (label().getText(), "125");

    label().showEditor();
    label().getCurrentTextEditor()->setText ("90", false);
    panel().refresh();
    EXPECT_TRUE (label().isBeingEdited()) << "an edit is not overwritten";

    engine().setBounceProtection (true);
    panel().refresh();
    EXPECT_FALSE (label().isBeingEdited()) << "protection discards the edit";
    EXPECT_EQ (label().getText(), "0");
    // The 0 is only shown; the parameter keeps its value through protection.
    EXPECT_EQ (params->delay->get(), 125);

    host.events.clear();
    label().setText ("30", juce::sendNotificationSync);
    EXPECT_TRUE (host.events.empty());
    EXPECT_EQ (label().getText(), "0");
}

TEST_F (DelayField, ClosingTheEditorMidEditRunsNoHandler)
{
    openEditor();
    label().showEditor();
    label().getCurrentTextEditor()->setText ("99", false);
    host.events.clear();
    // Deletes the label while its editor holds an uncommitted 99. A handler that ran now and set
    // the delay would leave a gesture in the host log, which is still listening.
    closeEditor();

    EXPECT_TRUE (host.events.empty());
    EXPECT_EQ (params->delay->get(), 0);
}

} // namespace
