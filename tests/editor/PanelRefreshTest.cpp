// The refresh on the real panel: engine state to texts, colours,
// enablement, toggles and the quality generation, in both languages.
#include "CommaLocale.h"
#include "EditorFixture.h"

#include "plugin/CodecPresets.h"
#include "plugin/QualityWord.h"

namespace
{

using editortest::EditorTest;

// One row's expected panel. The strings are raw UTF-8 bytes, so the comparisons wrap them in
// juce::String::fromUTF8; a plain juce::String made from the Japanese ones would not hold the same
// text.
struct Expect
{
    const char* status;
    uint32_t statusColour;
    const char* target;         // compact view's monitorTarget
    bool targetEnabled;
    bool qualityLinkEnabled;
    const char* codec;          // full view's monitorCodec
    const char* bitrate;
};

// A host that switched to a comma-decimal locale: the panel's numbers
// still read as in the C locale.
TEST_F (EditorTest, NumbersReadTheSameUnderACommaDecimalLocale)
{
    // The guard has to live until the end of the test, because the panel formats its numbers while
    // the locale is in force. A machine without such a locale skips instead of passing without
    // having tested anything.
    testlocale::CommaDecimalLocale locale;

    if (! locale.active())
        GTEST_SKIP() << "no comma-decimal locale: " << locale.whyNot();

    // 44100 Hz is chosen because it has a fraction: formatting that followed the locale would give
    // "44,1 kHz", while a rate such as 48000 Hz would read the same either way.
    engine().sampleRate.store (44100, std::memory_order_release);
    params->delay->setValueNotifyingHost (0.5f);   // 125 ms, mirrored by the editor

    // The comma operator opens the editor first and then takes the reference, since panel() is
    // meant for an open editor.
    auto& p = (openEditor(), panel());
    p.refresh();
    EXPECT_TRUE (p.transportText.startsWith ("44.1 kHz   ")) << p.transportText;
    EXPECT_EQ (p.delayLabel.getText(), "125");
    EXPECT_EQ (p.monitorBitrate.getButtonText(), juce::String (cw::presetLabel (0, false)));
}

TEST_F (EditorTest, ProtectionAndBypassShowInStatusAndControls)
{
    struct Row { const char* name; bool offline, protect, bypassed; bool japanese; Expect e; };
    // Offline, protection and bypass all turn the codec texts to OFF and Dry and disable the
    // quality link. They differ in the status and target texts and in which controls stay enabled.
    const Row rows[] = {
        { "offline", true, false, false, false, { "Auto protect", 0xBB9AF4, "Auto", false, false, "OFF", "Dry" } },
        { "offline ja", true, false, false, true, { "自動保護中", 0xBB9AF4, "自動", false, false, "OFF", "原音" } },
        { "protected", false, true, false, false, { "Protected", 0xBB9AF4, "Safe", true, false, "OFF", "Dry" } },
        { "protected ja", false, true, false, true, { "保護中", 0xBB9AF4, "保護", true, false, "OFF", "原音" } },
        { "bypassed", false, false, true, false, { "Bypassed", 0xBB9AF4, "BYP", true, false, "OFF", "Dry" } },
        { "plain", false, false, false, false, { "Output", 0xAAB6C0, "DAW", true, true, "Linear PCM", "Same as DAW" } },
        { "plain ja", false, false, false, true, { "出力先", 0xAAB6C0, "DAW", true, true, "Linear PCM", "Same as DAW" } },
    };

    for (const auto& r : rows)
    {
        // Settings and engine state are written before the editor opens, and no refresh() follows,
        // so these rows also check that a newly opened panel already shows the current state.
        writeSetting ("DisplayLanguage", r.japanese ? "ja" : "en");
        writeSetting ("CompactEditor", "0");
        engine().setOffline (r.offline);
        engine().setBounceProtection (r.protect);
        engine().bypassed.change (r.bypassed);

        openEditor();
        auto& p = panel();
        EXPECT_EQ (p.statusText, juce::String::fromUTF8 (r.e.status)) << r.name;
        EXPECT_EQ (p.statusColour, r.e.statusColour) << r.name;
        EXPECT_EQ (p.monitorQualityLink.isEnabled(), r.e.qualityLinkEnabled) << r.name;
        EXPECT_EQ (p.monitorCodec.getButtonText(), juce::String::fromUTF8 (r.e.codec)) << r.name;
        EXPECT_EQ (p.monitorBitrate.getButtonText(), juce::String::fromUTF8 (r.e.bitrate)) << r.name;
        EXPECT_EQ (p.monitorIOSCodec.isEnabled(), false) << r.name;
        // The first letter of the codec text tells the rows apart: "OFF" rows expect the paused
        // word, while the "Linear PCM" rows expect a dash because no iOS channel is ready.
        EXPECT_EQ (p.monitorIOSBitrate.getButtonText(), juce::String::fromUTF8 (r.e.codec[0] == 'O' ? (r.japanese ? "停止中" : "Paused") : "—")) << r.name;
        // Bypass alone leaves the alignment control usable; offline rendering and bounce
        // protection lock it.
        EXPECT_EQ (p.align.isEnabled(), ! (r.offline || r.protect)) << r.name;
        EXPECT_EQ (p.bounceProtection.getToggleState(), r.offline || r.protect) << r.name;
        // Offline shows the toggle as on but locks it, since the signal comes from the host.
        // Protection switched on by hand stays enabled so that the user can switch it off again.
        EXPECT_EQ (p.bounceProtection.isEnabled(), ! r.offline) << r.name;
        closeEditor();

        // The same engine state is checked again in the compact view. The full view was closed
        // first, so this opens a new editor with the changed setting.
        writeSetting ("CompactEditor", "1");
        openEditor();
        EXPECT_EQ (panel().monitorTarget.getButtonText(), juce::String::fromUTF8 (r.e.target)) << r.name;
        EXPECT_EQ (panel().monitorTarget.isEnabled(), r.e.targetEnabled) << r.name;
        if (r.offline || r.protect || r.bypassed)
        {
            EXPECT_EQ (panel().monitorCodec.getButtonText(), juce::String::fromUTF8 (r.japanese ? "コーデックOFF · 原音" : "Codec OFF · Dry")) << r.name;
        }
        closeEditor();

        // The engine is shared by all rows, so each state is undone here; otherwise "protected"
        // would still be offline from the rows before it.
        engine().setOffline (false);
        engine().setBounceProtection (false);
        engine().bypassed.clear();
    }
}

TEST_F (EditorTest, QualityControlsFollowTheWordAndTheIosChannel)
{
    // DAW MP3 320, iOS linear PCM 48/16, the app's channel ready.
    engine().quality.store (cw::qualityWord::make (66, 23, false, false, 2, 48000));
    engine().linkUp.store (true);
    engine().iosQualityChannel.store (true);
    openEditor();
    auto& p = panel();

    // With the iOS side ready the heading has to cover both presets: MP3 is chosen by bitrate and
    // linear PCM by format. Once the channel drops below, only the MP3 side counts and the heading
    // shrinks to "Bitrate".
    EXPECT_EQ (p.bitrateHeading, "Bitrate / Format");
    EXPECT_EQ (p.statusText, "Preparing") << "the preview has not answered for MP3";
    EXPECT_EQ (p.monitorCodec.getButtonText(), "MP3");
    EXPECT_EQ (p.monitorCodec.getTitle(), "DAW Codec MP3");
    // The title repeats the button's own text after its purpose, so it is compared with the live
    // text instead of a fixed string.
    EXPECT_EQ (p.monitorBitrate.getTitle(), "DAW Bitrate / Format " + p.monitorBitrate.getButtonText());
    EXPECT_EQ (p.monitorIOSCodec.getButtonText(), "Linear PCM");
    EXPECT_TRUE (p.monitorIOSBitrate.isEnabled());
    EXPECT_EQ (p.monitorCodec.getTooltip(), juce::String::fromUTF8 ("DAW   MP3 · 320 kbps\niOS     48 kHz · 16-bit"));

    // Only the quality channel goes away here; linkUp stays true. The iOS controls therefore
    // depend on the channel and not on the USB link alone.
    engine().iosQualityChannel.store (false);
    p.refresh();
    EXPECT_EQ (p.bitrateHeading, "Bitrate");
    EXPECT_EQ (p.monitorIOSCodec.getButtonText(), "Offline");
    EXPECT_EQ (p.monitorIOSBitrate.getButtonText(), juce::String::fromUTF8 ("—"));
    EXPECT_FALSE (p.monitorIOSCodec.isEnabled());
    EXPECT_TRUE (p.monitorCodec.getTooltip().endsWith (juce::String::fromUTF8 ("—")));

    // IMA4 has no bitrate to choose; a failed word shows the failure.
    engine().quality.store (cw::qualityWord::make (107, 0, false, true, 3, 48000));
    p.refresh();
    // The bitrate button is locked because this preset has no choice there, but the codec button
    // has to stay usable: picking another codec is the way out of the failed state.
    EXPECT_FALSE (p.monitorBitrate.isEnabled());
    EXPECT_TRUE (p.monitorCodec.isEnabled());
    EXPECT_EQ (p.statusText, "Failed");
    EXPECT_EQ (p.statusColour, 0xFF796Fu);
    // On failure the message replaces the whole two-line tooltip rather than being added to it.
    EXPECT_EQ (p.monitorCodec.getTooltip(), "Cannot apply this format. Choose another.");

    // An index past the table shows as row 0.
    engine().quality.store (cw::qualityWord::make (200, 0, false, false, 4, 48000));
    p.refresh();
    EXPECT_EQ (p.monitorBitrate.getButtonText(), juce::String (cw::presetLabel (0, false)));
}

TEST_F (EditorTest, CompactCodecShowsMixedOfflineOrTheShortLabel)
{
    writeSetting ("CompactEditor", "1");
    engine().quality.store (cw::qualityWord::make (66, 23, false, false, 2, 48000));
    // Edit target 0 addresses both sides at once. The word holds preset 66 for the DAW and 23 for
    // iOS, so no single label fits and the button says "Mixed".
    params->editTarget.store (0);
    openEditor();
    auto& p = panel();

    EXPECT_EQ (p.monitorCodec.getButtonText(), "Mixed");
    EXPECT_EQ (p.monitorTarget.getButtonText(), "LINK");

    // Target 2 is the iOS side. This test sets up no link or quality channel, so there is nothing
    // to edit and the button is disabled.
    params->editTarget.store (2);
    p.refresh();
    EXPECT_EQ (p.monitorCodec.getButtonText(), "Offline");
    EXPECT_FALSE (p.monitorCodec.isEnabled());

    // Target 1 is the DAW side, which needs no iOS channel. It shows preset 66 in the short form
    // of the label, chosen by the true argument.
    params->editTarget.store (1);
    p.refresh();
    EXPECT_EQ (p.monitorCodec.getButtonText(), juce::String::fromUTF8 (cw::presetLabel (66, true).c_str()));
    EXPECT_TRUE (p.monitorCodec.isEnabled());
}

TEST_F (EditorTest, QualityGenerationCountsChangesOfTheQualityInputsOnly)
{
    openEditor();
    auto& p = panel();
    // Opening the editor may already have advanced the counter, so the steps are measured from
    // this value and not from zero.
    const int start = p.qualityGeneration;

    struct Step { const char* name; std::function<void()> change; int bump; };
    // The steps build on each other, so their order matters. For example 44.1 to 48 kHz adds 0
    // because both rates can be linked, 48 to 32 kHz adds 1 because that property changes, and
    // going back adds 1 again.
    const Step steps[] = {
        { "nothing", [] {}, 0 },
        { "44.1 kHz", [&] { engine().sampleRate.store (44100); }, 0 },
        { "48 kHz", [&] { engine().sampleRate.store (48000); }, 0 },
        { "32 kHz (not linkable)", [&] { engine().sampleRate.store (32000); }, 1 },
        { "back to 48 kHz", [&] { engine().sampleRate.store (48000); }, 1 },
        { "edit target", [&] { params->editTarget.store (0); }, 1 },
        { "bypass", [&] { engine().bypassed.set(); }, 1 },
        { "un-bypass", [&] { engine().bypassed.clear(); }, 1 },
        { "iOS channel", [&] { engine().linkUp.store (true); engine().iosQualityChannel.store (true); }, 1 },
        { "protection", [&] { engine().setBounceProtection (true); }, 1 },
        { "view change", [&] { p.toggleQrView(); p.toggleQrView(); }, 0 },
    };

    int expected = start;

    for (const auto& s : steps)
    {
        s.change();
        p.refresh();
        // The expected value accumulates, so a missed or extra count also shows up in the steps
        // after it.
        expected += s.bump;
        EXPECT_EQ (p.qualityGeneration, expected) << s.name;
    }
}

TEST_F (EditorTest, TopLevelTextsInBothLanguages)
{
    for (const bool ja : { false, true })
    {
        writeSetting ("DisplayLanguage", ja ? "ja" : "en");
        engine().linkStatus.store (-5);
        // Bits 0x10 and 0x01 together read as PLAY. The timecode bits 0x0C are clear, so the mark
        // stays a dash.
        engine().blockHeaderFlags.store (0x11);
        openEditor();
        auto& p = panel();
        const auto s = [] (const char* t) { return juce::String::fromUTF8 (t); };

        EXPECT_EQ (p.linkText, s (ja ? "iOSアプリを開いてください" : "Open Morvanix on your iOS device"));
        EXPECT_EQ (p.transportText, s (ja ? "48 kHz   再生   TC —" : "48 kHz   PLAY   TC —"));
        EXPECT_EQ (p.language.getButtonText(), s (ja ? "日本語" : "English"));
        EXPECT_EQ (p.language.getTitle(), s (ja ? "表示言語" : "Language"));
        EXPECT_EQ (p.update.getButtonText(), s (ja ? "更新あり  ↗" : "Update  ↗"));
        EXPECT_FALSE (p.update.isEnabled());
        EXPECT_EQ (p.delayLabel.getTitle(), s (ja ? "DAW出力の遅延（ミリ秒）" : "DAW delay in milliseconds"));
        EXPECT_EQ (p.monitorRoute.getDescription(), p.routeText);
        EXPECT_EQ (p.appQR.getTooltip(), s (ja ? "App StoreのQRコード" : "App Store QR code"));
        // The next pass writes another language, and the texts are checked on an editor opened
        // after that write.
        closeEditor();
    }
}

TEST_F (EditorTest, RoutedWithTheLinkDownIsSilentButCanBeTurnedOff)
{
    // The route is switched on while the link is up and the link is dropped afterwards, which
    // leaves the DAW output muted with no device playing.
    engine().linkUp.store (true);
    engine().setRouteIos (true, engine().flags.load(), false);
    engine().linkUp.store (false);
    openEditor();
    auto& p = panel();

    EXPECT_TRUE (p.silent);
    EXPECT_EQ (p.linkColour, 0xFF796Fu);
    EXPECT_EQ (p.routeText, juce::String::fromUTF8 ("Silent · Turn off to hear the DAW output"));
    // With the route off, a missing link would disable this button. Here it has to stay enabled,
    // or the user could not leave the silent state.
    EXPECT_TRUE (p.monitorRoute.isEnabled());
    EXPECT_TRUE (p.monitorRoute.getToggleState());
}

TEST_F (EditorTest, TheTimerRefreshesAShowingPanel)
{
    openEditor();
    // The flag changes after opening and without a call to refresh(), so the button still shows
    // the old text. Only the panel's own timer can bring it up to date.
    engine().linkEnabled.clear();
    EXPECT_EQ (panel().connect.getButtonText(), "Stop retries");

    // Timer callbacks run on the message loop, so the test pumps it in slices of 20 ms. It stops
    // as soon as the text changes and gives up after 2 seconds instead of hanging.
    const auto until = juce::Time::getMillisecondCounter() + 2000;
    while (panel().connect.getButtonText() != "Reconnect" && juce::Time::getMillisecondCounter() < until)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    EXPECT_EQ (panel().connect.getButtonText(), "Reconnect");
}

} // namespace
