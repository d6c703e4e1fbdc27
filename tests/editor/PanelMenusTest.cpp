// The About, language and quality menus on the real panel: what each menu
// holds, what a choice does, and that a choice made on a stale menu does
// nothing. Menus are taken from the panel's presenter instead of the screen
// and answered with any id, any time later.
#include "EditorFixture.h"

#include "editor/PanelMenus.h"
#include "editor/UpdateChecker.h"
#include "plugin/CodecPresets.h"
#include "plugin/QualityWord.h"

#include <functional>
#include <string>
#include <vector>

namespace
{

using editortest::EditorTest;

// One menu entry as plain data, sub-menus included.
struct Entry
{
    // The defaults describe an ordinary, selectable, unticked item with id 0. The members' order
    // matters as well, since walk() fills them by position.
    std::string text;
    int id = 0;
    bool enabled = true;
    bool ticked = false;
    bool header = false;
    bool separator = false;
    std::vector<Entry> sub;
    // Kept apart from sub being non-empty, so that a sub-menu without items still counts as a
    // sub-menu and not as a selectable leaf.
    bool hasSub = false;
};

// Copies a menu into entries that no longer depend on it. The iterator stays on one level by
// default, so the recursion below is what brings in the sub-menus and keeps their nesting.
std::vector<Entry> walk (const juce::PopupMenu& menu)
{
    std::vector<Entry> entries;

    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        Entry e { item.text.toStdString(), item.itemID, item.isEnabled, item.isTicked, item.isSectionHeader,
                  item.isSeparator, {}, item.subMenu != nullptr };

        if (e.hasSub)
            e.sub = walk (*item.subMenu);

        entries.push_back (std::move (e));
    }

    return entries;
}

// Flattens one level for a single comparison that covers wording, order and the place of the
// separators. Sub-menus are not entered; callers pass e.sub for those.
std::vector<std::string> texts (const std::vector<Entry>& entries)
{
    std::vector<std::string> t;

    for (const auto& e : entries)
        t.push_back (e.separator ? "---" : e.text);

    return t;
}

// Searches one level and returns the first match. The result refers into the caller's vector, so
// that vector has to be a named one that outlives the reference.
const Entry& find (const std::vector<Entry>& entries, const std::string& text)
{
    for (const auto& e : entries)
        if (e.text == text)
            return e;

    // The failure is recorded but does not stop the test. The static empty entry gives the caller
    // something valid to refer to: id 0, enabled, no sub-menu.
    ADD_FAILURE() << "no entry \"" << text << "\"";
    static const Entry none;
    return none;
}

// Every selectable entry, depth first.
void leaves (const std::vector<Entry>& entries, std::vector<const Entry*>& out)
{
    for (const auto& e : entries)
    {
        // A parent is never counted itself, only what lies below it. The pointers lead into the
        // caller's entries, which must stay alive and unchanged, and out is appended to, so a
        // second use has to clear it first.
        if (e.hasSub)
            leaves (e.sub, out);
        else if (! e.separator && ! e.header)
            out.push_back (&e);
    }
}

// Stands between the panel and the screen. Opening a menu adds a record to shown, and a test then
// plays the user by calling the recorded callback with an id, at once or after changing some
// state. Nothing is removed when a menu is answered, so older menus can still be answered through
// their index or a copied callback.
struct MenuTest : EditorTest
{
    struct Shown
    {
        juce::PopupMenu menu;
        juce::PopupMenu::Options options;
        std::function<void (int)> done;
        int generation;  // the panel's, as the menu reached the presenter
    };

    // Newest last, which is what menuOf() and choose() rely on. Another menu may reallocate the
    // vector, so references into it hold only until the next opening; tests that answer late copy
    // the callback first.
    std::vector<Shown> shown;

    // The panel off the desktop: no timer refresh and no update poll get in
    // the way; the menus go to `shown`.
    MonitorPanel& open (bool compact = false)
    {
        // Stored before the editor is created, so that the panel comes up in the wanted layout and
        // need not be switched afterwards, which would itself make open menus stale.
        writeSetting ("CompactEditor", compact ? "1" : "0");
        openEditor (false);
        panel().presentMenu = [this] (juce::PopupMenu menu, juce::PopupMenu::Options options, std::function<void (int)> done)
        {
            // The generation is read while the panel is handing the menu over, not when a test
            // looks at it, so it shows whether the panel counted up before or after presenting.
            shown.push_back ({ std::move (menu), std::move (options), std::move (done), panel().generation });
        };
        return panel();
    }

    // Opens a menu and returns its entries; fails when none opened.
    std::vector<Entry> menuOf (const std::function<void()>& opener)
    {
        // Exactly one new record is demanded, so an opener that presents two menus fails just like
        // one that presents none.
        const auto before = shown.size();
        opener();

        if (shown.size() != before + 1)
        {
            ADD_FAILURE() << "no menu opened";
            return {};
        }

        return walk (shown.back().menu);
    }

    // Serves the codec, bitrate and target controls alike: openQuality() picks the menu from the
    // control it is given.
    std::vector<Entry> qualityMenu (MonitorPanel::Control& c) { return menuOf ([&] { panel().openQuality (c); }); }

    // Answers the latest menu straight through its callback. No real menu filters the id, so
    // disabled items and ids that were never offered reach the panel too.
    void choose (int id) { shown.back().done (id); }

    int dawPreset() { return cw::qualityWord::dawPreset (engine().quality.load()); }
    int iosPreset() { return cw::qualityWord::iosPreset (engine().quality.load()); }

    // Moves the link and its quality channel together. Tests that need a link without the channel
    // clear iosQualityChannel alone afterwards.
    void iosReady (bool ready)
    {
        engine().linkUp.store (ready);
        engine().iosQualityChannel.store (ready);
    }
};

// Brings expected non-ASCII text to the same UTF-8 std::string form that walk() produces with
// toStdString(). Pure ASCII literals can be compared without it.
const auto utf8 = [] (const char* s) { return juce::String::fromUTF8 (s).toStdString(); };

//==============================================================================
TEST_F (MenuTest, AboutShowsTheVersionTheCheckSwitchAndTheKnownUpdate)
{
    auto& p = open();
    // The checker is one instance for the whole process, so its state is confirmed before the tick
    // is judged against it.
    ASSERT_FALSE (cw::UpdateChecker::instance().enabled()) << "the fixture switches checks off";

    auto m = menuOf ([&] { p.openAbout(); });
    ASSERT_EQ (m.size(), 2u) << "no update known: one selectable item";
    EXPECT_TRUE (m[0].header);
    EXPECT_EQ (m[0].text, "Morvanix 2.0.0 (27)  VST3");
    EXPECT_EQ (m[1].id, 1);
    EXPECT_EQ (m[1].text, "Check updates");
    EXPECT_TRUE (m[1].enabled);
    EXPECT_FALSE (m[1].ticked);

    // The state is set by hand and no refresh follows before the menu opens. The menu has to be
    // built from these members as they are now, including the language.
    p.updateAvailable = true;
    p.update.setButtonText (juce::String::fromUTF8 ("Update 2.1.0 ↗"));
    p.japanese = true;
    m = menuOf ([&] { p.openAbout(); });
    ASSERT_EQ (m.size(), 3u);
    EXPECT_EQ (m[0].text, "Morvanix 2.0.0 (27)  VST3");
    EXPECT_EQ (m[1].text, utf8 ("更新を確認"));
    EXPECT_EQ (m[2].id, 2);
    // The item repeats the control's text as it stands, arrow included, and is not translated
    // separately.
    EXPECT_EQ (m[2].text, p.update.getButtonText().toStdString());
    EXPECT_TRUE (m[2].enabled);
    EXPECT_FALSE (m[2].ticked);
}

TEST_F (MenuTest, CheckUpdatesSetsTheOppositeOfTheTickShownAndStoresIt)
{
    auto& p = open();
    auto& checker = cw::UpdateChecker::instance();
    checker.setEnabled (true);

    auto m = menuOf ([&] { p.openAbout(); });
    EXPECT_TRUE (m[1].ticked);
    choose (1);
    EXPECT_FALSE (checker.enabled());
    EXPECT_EQ (readSetting ("UpdateChecks"), "off");

    m = menuOf ([&] { p.openAbout(); });
    EXPECT_FALSE (m[1].ticked);
    choose (1);
    EXPECT_TRUE (checker.enabled());
    EXPECT_EQ (readSetting ("UpdateChecks"), "on");

    // Switched elsewhere while the menu was open: the choice still means the
    // opposite of the tick it showed.
    menuOf ([&] { p.openAbout(); });
    // The menu showed a tick, so id 1 means off, and off it stays. Flipping the live state instead
    // would turn the checks back on here.
    checker.setEnabled (false);
    choose (1);
    EXPECT_FALSE (checker.enabled());
    EXPECT_EQ (readSetting ("UpdateChecks"), "off");
}

TEST_F (MenuTest, UpdateItemClicksTheUpdateControlWhileItIsEnabled)
{
    auto& p = open();
    int opened = 0;
    // Counts the attempts and reports success, so no real browser is started.
    p.openBrowser = [&] (const std::string&) { ++opened; return true; };
    // Lets the message loop run for 20 ms. A posted click is delivered only there, so the count
    // cannot change before a pump.
    const auto pump = [] { juce::MessageManager::getInstance()->runDispatchLoopUntil (20); };

    p.update.setEnabled (true);
    // Calls the result handler without a menu, so the control is still enabled when the posted
    // click arrives.
    handleAboutResult (false, p, 2);
    pump();
    EXPECT_EQ (opened, 1);

    // The click is posted; a control disabled before it arrives ignores it.
    // Through the menu the refresh does just that here, the panel not
    // showing and so knowing no update.
    handleAboutResult (false, p, 2);
    p.update.setEnabled (false);
    pump();
    EXPECT_EQ (opened, 1);

    p.updateAvailable = true;
    p.update.setEnabled (true);
    menuOf ([&] { p.openAbout(); });
    choose (2);
    pump();
    EXPECT_EQ (opened, 1);
    // The menu showed no tick, so a result wrongly taken as id 1 would have switched the checks
    // on.
    EXPECT_FALSE (cw::UpdateChecker::instance().enabled()) << "id 2 is not id 1";
}

TEST_F (MenuTest, LanguageTicksTheShownLanguageAndStoresTheChoice)
{
    auto& p = open();

    auto m = menuOf ([&] { p.openLanguage(); });
    ASSERT_EQ (texts (m), (std::vector<std::string> { "English", utf8 ("日本語") }));
    EXPECT_EQ (m[0].id, 1);
    EXPECT_EQ (m[1].id, 2);
    EXPECT_TRUE (m[0].ticked);
    EXPECT_FALSE (m[1].ticked);

    choose (2);
    EXPECT_TRUE (p.japanese);
    EXPECT_EQ (readSetting ("DisplayLanguage"), "ja");
    EXPECT_EQ (p.language.getButtonText(), juce::String::fromUTF8 ("日本語")) << "refreshed";

    // Japanese already: written again all the same.
    m = menuOf ([&] { p.openLanguage(); });
    EXPECT_FALSE (m[0].ticked);
    EXPECT_TRUE (m[1].ticked);
    // Removes the "ja" left by the first choice. Without this the later read would find the old
    // value and pass even if nothing had been written.
    ASSERT_TRUE (juce::File (settingsPath ("DisplayLanguage")).deleteFile());
    choose (2);
    EXPECT_TRUE (p.japanese);
    EXPECT_EQ (readSetting ("DisplayLanguage"), "ja");

    menuOf ([&] { p.openLanguage(); });
    choose (1);
    EXPECT_FALSE (p.japanese);
    EXPECT_EQ (readSetting ("DisplayLanguage"), "en");
    EXPECT_EQ (p.language.getButtonText(), "English");
}

TEST_F (MenuTest, MenusOpenAtTheirControlAsWideAsItWithItemsOf25Pixels)
{
    auto& p = open (true);

    // The order fixes the indices used below: shown[0] is the about menu, shown[1] language,
    // shown[2] the preset menu and shown[3], the last, the target menu.
    for (auto* c : { &p.about, &p.language, &p.monitorCodec, &p.monitorTarget })
    {
        const int before = p.generation;
        menuOf ([&] { c == &p.about ? p.openAbout() : c == &p.language ? p.openLanguage() : p.openQuality (*c); });
        const auto& o = shown.back().options;

        EXPECT_EQ (shown.back().generation, before + 1) << c->getComponentID() << ": bumped before it is shown";
        EXPECT_EQ (o.getTargetComponent(), c) << c->getComponentID();
        EXPECT_EQ (o.getMinimumWidth(), c->getWidth()) << c->getComponentID();
        EXPECT_EQ (o.getStandardItemHeight(), 25) << c->getComponentID();
        EXPECT_FALSE (o.hasWatchedComponentBeenDeleted()) << c->getComponentID();
    }

    // The loop compares a menu with its own control only; these numbers pin the widths of the
    // compact layout themselves.
    EXPECT_EQ (shown[0].options.getMinimumWidth(), 143);
    EXPECT_EQ (shown[1].options.getMinimumWidth(), 144);

    // The deletion check watches the panel: closing the editor dismisses the
    // menu, and a result that still arrives acts on nothing.
    const auto quality = engine().quality.load();
    // From here on p and the control pointers are dead. What remains usable are the recorded
    // options and callbacks, and the engine and params, which outlive the editor.
    closeEditor();
    EXPECT_TRUE (shown.back().options.hasWatchedComponentBeenDeleted());
    // Both ids are ones these menus offer, so it is the missing panel and not a bad id that must
    // stop them: 72 stands for preset 71, and 302 for the DAW target.
    shown[2].done (72);
    shown.back().done (302);
    EXPECT_EQ (engine().quality.load(), quality);
    EXPECT_EQ (params->editTarget.load(), 1);
}

//==============================================================================
TEST_F (MenuTest, PresetMenuAt48kHzForTheDawOutput)
{
    auto& p = open();
    const auto m = qualityMenu (p.monitorCodec);

    EXPECT_EQ (texts (m), (std::vector<std::string> { "Linear PCM", "MP3", "AAC-LC", "Opus", "HE-AAC", "HE-AAC v2",
                                                      "AAC-LD", "AAC-ELD", "IMA4", utf8 ("G.711 μ-law"), "G.711 A-law",
                                                      "iLBC" }));

    const auto& pcm = find (m, "Linear PCM");
    EXPECT_EQ (texts (pcm.sub), (std::vector<std::string> { "Same as DAW", "48 kHz", "44.1 kHz", "32 kHz", "24 kHz",
                                                            "22.05 kHz", "16 kHz", "12 kHz", "11.025 kHz", "8 kHz" }));
    // An id is the preset's index plus one, which keeps 0 free for a dismissed menu. Preset 0
    // therefore has id 1.
    EXPECT_EQ (pcm.sub[0].id, 1);
    EXPECT_TRUE (pcm.sub[0].ticked) << "DAW preset 0";
    EXPECT_TRUE (pcm.ticked);

    const auto& at48 = find (pcm.sub, "48 kHz");
    // The host rate offers four depths and the lower rates five. The 48 kHz group thus takes ids
    // 23 to 26, and 44.1 kHz starts at 27 with its float entry.
    EXPECT_EQ (texts (at48.sub), (std::vector<std::string> { "24-bit", "16-bit", "12-bit", "8-bit" })) << "no float at the host rate";
    EXPECT_EQ (at48.sub[0].id, 23);
    EXPECT_FALSE (at48.ticked);

    for (const char* rate : { "44.1 kHz", "8 kHz" })
    {
        const auto& r = find (pcm.sub, rate);
        EXPECT_EQ (texts (r.sub), (std::vector<std::string> { "32-bit float", "24-bit", "16-bit", "12-bit", "8-bit" })) << rate;
    }

    // Eight lower rates with five depths each follow id 26, so the last one is 26 + 40 = 66. MP3
    // continues at 67.
    EXPECT_EQ (find (pcm.sub, "8 kHz").sub.back().id, 66);

    // Families the DAW preview cannot run, and AAC-LC as this system has it.
    for (const char* family : { "HE-AAC", "HE-AAC v2", "AAC-LD", "AAC-ELD", "iLBC" })
        EXPECT_FALSE (find (m, family).enabled) << family;

    for (const char* family : { "Linear PCM", "MP3", "Opus", "IMA4", "G.711 A-law" })
        EXPECT_TRUE (find (m, family).enabled) << family;

    // What AAC-LC can do depends on the system running the test, so the expected state comes from
    // isPresetSelectable() for each row and not from a fixed list.
    const auto& aac = find (m, "AAC-LC");
    ASSERT_EQ (aac.sub.size(), 7u);
    bool anyAac = false;

    for (const auto& e : aac.sub)
    {
        const int row = e.id - 1;
        EXPECT_EQ (e.enabled, cw::isPresetSelectable (row)) << e.text;
        EXPECT_EQ (e.text, std::to_string (cw::codecPresets[row].kbps) + " kbps");
        anyAac |= e.enabled;

        // These three are expected to be disabled whatever the system reports, so they are checked
        // apart from the predicate.
        if (e.text == "320 kbps" || e.text == "256 kbps" || e.text == "64 kbps")
        {
            EXPECT_FALSE (e.enabled) << e.text;
        }
    }

    // A family is enabled exactly when at least one of its bitrates is, so no enabled parent leads
    // to a sub-menu without a choice.
    EXPECT_EQ (aac.enabled, anyAac);

    // A family with a single preset is a direct item carrying that preset's id, here 107 + 1, with
    // no sub-menu of one entry.
    const auto& ima = find (m, "IMA4");
    EXPECT_FALSE (ima.hasSub);
    EXPECT_EQ (ima.id, 108);
    EXPECT_EQ (find (m, "iLBC").id, 111);

    for (const auto& e : m)
        EXPECT_FALSE (e.separator || e.header);
}

TEST_F (MenuTest, PresetMenuForTheIosOutputFollowsTheQualityChannelOnly)
{
    iosReady (true);
    engine().quality.store (cw::qualityWord::make (0, 110, false, false, 2, 48000));
    auto& p = open();
    const auto m = qualityMenu (p.monitorIOSCodec);

    std::vector<const Entry*> all;
    leaves (m, all);
    // The terms are "Same as DAW", four depths at 48 kHz, eight lower rates of five depths, then
    // the compressed families, the last 4 being the ones without a bitrate. The sum is 90, which
    // matches id 1 plus ids 23 to 111.
    EXPECT_EQ (all.size(), 1u + 4 + 8 * 5 + 10 + 7 + 8 + 5 + 3 + 4 + 4 + 4) << "48 kHz: rates above left out";

    // Families that the DAW menu disables, such as HE-AAC and iLBC, are enabled here: for this
    // output the channel decides, not what can run locally.
    for (const auto* e : all)
        EXPECT_TRUE (e->enabled) << e->text;

    for (const auto& e : m)
        EXPECT_EQ (e.ticked, e.text == "iLBC") << e.text;

    // Channel lost after the menu was built: a new one is not even offered.
    iosReady (false);
    const auto before = shown.size();
    p.openQuality (p.monitorIOSCodec);
    EXPECT_EQ (shown.size(), before);

    // The builder alone, as if the channel were lost at building time.
    const auto offline = walk (buildPresetMenu (p, 110, 110, 2, 48000, false));
    // leaves() appends, and the pointers still held belong to the previous menu.
    all.clear();
    leaves (offline, all);

    for (const auto* e : all)
        EXPECT_FALSE (e->enabled) << e->text;
}

TEST_F (MenuTest, BitrateMenusHoldOnlyTheFamilyOfTheCurrentPreset)
{
    engine().quality.store (cw::qualityWord::make (71, 0, false, false, 2, 48000));
    auto& p = open();

    const auto mp3 = qualityMenu (p.monitorBitrate);
    EXPECT_EQ (texts (mp3), (std::vector<std::string> { "320 kbps", "256 kbps", "224 kbps", "192 kbps", "160 kbps",
                                                        "128 kbps", "112 kbps", "96 kbps", "80 kbps", "64 kbps" }));

    for (size_t k = 0; k < mp3.size(); ++k)
    {
        // The bitrate menu uses the same ids as the full preset menu. 128 kbps is at k = 5, so its
        // id is 72, which is preset 71, the current one.
        EXPECT_EQ (mp3[k].id, int (67 + k));
        EXPECT_EQ (mp3[k].ticked, mp3[k].text == "128 kbps");
        EXPECT_FALSE (mp3[k].hasSub);
    }

    // IMA4 has no bitrate: its control stays disabled; the menu it would
    // build is the single item.
    engine().quality.store (cw::qualityWord::make (107, 0, false, false, 3, 48000));
    // The word was stored behind the panel's back and no timer runs, so the control learns of the
    // new family, and becomes disabled, through this call.
    p.refresh();
    const auto before = shown.size();
    p.openQuality (p.monitorBitrate);
    EXPECT_EQ (shown.size(), before);

    const auto ima = walk (buildPresetMenu (p, 107, 107, 1, 48000, true));
    ASSERT_EQ (ima.size(), 1u);
    EXPECT_EQ (ima[0].text, "IMA4");
    EXPECT_EQ (ima[0].id, 108);
    EXPECT_TRUE (ima[0].ticked);
}

TEST_F (MenuTest, CompactLinkedMenuTicksBothPresetsAndAChoiceSetsBoth)
{
    // Target 0 means both outputs together, 1 the DAW and 2 iOS. In the first case one control
    // stands for two presets, hence the two ticks.
    params->editTarget.store (0);
    engine().quality.store (cw::qualityWord::make (71, 28, false, false, 2, 48000));
    auto& p = open (true);
    const auto m = qualityMenu (p.monitorCodec);

    for (const auto& e : m)
        EXPECT_EQ (e.ticked, e.text == "MP3" || e.text == "Linear PCM") << e.text;

    const auto& pcm = find (m, "Linear PCM");

    for (const auto& e : pcm.sub)
        EXPECT_EQ (e.ticked, e.text == "44.1 kHz") << e.text;

    std::vector<const Entry*> all;
    leaves (m, all);
    std::vector<int> tickedIds;

    for (const auto* e : all)
        if (e->ticked)
            tickedIds.push_back (e->id);

    // Depth first, so the PCM entry comes before MP3: preset 28 gives id 29 and preset 71 gives id
    // 72.
    EXPECT_EQ (tickedIds, (std::vector<int> { 29, 72 }));

    choose (71);  // MP3 160 kbps
    const auto q = engine().quality.load();
    // The presets differed before, 71 and 28. One choice gives both outputs the same value and
    // marks the word as linked.
    EXPECT_EQ (cw::qualityWord::dawPreset (q), 70);
    EXPECT_EQ (cw::qualityWord::iosPreset (q), 70);
    EXPECT_TRUE (cw::qualityWord::isLinked (q));
    EXPECT_EQ (params->editTarget.load(), 0);
}

TEST_F (MenuTest, DawPresetFromTheFullViewMovesTheTargetToDaw)
{
    iosReady (true);
    params->editTarget.store (2);
    engine().quality.store (cw::qualityWord::make (0, 86, false, false, 2, 48000));
    auto& p = open();

    qualityMenu (p.monitorCodec);
    // In the full view the control decides which output is meant, not the target set before. The
    // choice goes to the DAW although the target was iOS, and the target follows.
    choose (72);
    EXPECT_EQ (dawPreset(), 71);
    EXPECT_EQ (iosPreset(), 86) << "the iOS output keeps its preset";
    EXPECT_EQ (params->editTarget.load(), 1);

    qualityMenu (p.monitorIOSBitrate);
    // Id 85 is preset 84, offered here because it belongs to the same family as the current iOS
    // preset 86. The DAW preset set a moment ago must survive.
    choose (85);
    EXPECT_EQ (dawPreset(), 71);
    EXPECT_EQ (iosPreset(), 84);
    EXPECT_EQ (params->editTarget.load(), 2);
}

//==============================================================================
TEST_F (MenuTest, TargetMenuNamesBothPresetsAndSwitchesTheTarget)
{
    engine().quality.store (cw::qualityWord::make (27, 66, false, false, 2, 48000));
    auto& p = open (true);

    auto m = qualityMenu (p.monitorTarget);
    EXPECT_EQ (texts (m), (std::vector<std::string> { "DAW + iOS (Link)", "---", utf8 ("DAW only · 44.1 kHz · 24-bit"),
                                                      utf8 ("iOS only · —"), "---", "Bounce protection" }));
    // Indices 1 and 4 are the separators. The target ids begin at 301, well clear of the preset
    // ids, which end at 111.
    EXPECT_EQ ((std::vector<int> { m[0].id, m[2].id, m[3].id, m[5].id }), (std::vector<int> { 301, 302, 303, 304 }));
    EXPECT_TRUE (m[2].ticked);
    EXPECT_FALSE (m[0].ticked || m[3].ticked || m[5].ticked);
    EXPECT_FALSE (m[3].enabled) << "no quality channel";

    // The item is disabled, but the callback is called all the same, so the refusal has to come
    // from the handler itself.
    choose (303);
    EXPECT_EQ (params->editTarget.load(), 1) << "iOS only needs the channel";

    iosReady (true);
    p.japanese = true;
    p.refresh();
    m = qualityMenu (p.monitorTarget);
    // With the channel up, the iOS line names its preset, 66, where it showed a dash before.
    EXPECT_EQ (texts (m), (std::vector<std::string> { utf8 ("DAW + iOS（リンク）"), "---", utf8 ("DAW のみ · 44.1 kHz · 24-bit"),
                                                      utf8 ("iOS のみ · MP3 · 320 kbps"), "---", utf8 ("バウンス保護") }));
    EXPECT_TRUE (m[3].enabled);

    choose (303);
    EXPECT_EQ (params->editTarget.load(), 2);

    qualityMenu (p.monitorTarget);
    choose (301);
    EXPECT_EQ (params->editTarget.load(), 0);
    // Going back to the linked target copies no preset from one output to the other; the two stay
    // different until a preset is chosen.
    EXPECT_EQ (engine().quality.load(), cw::qualityWord::make (27, 66, false, false, 2, 48000)) << "the target only";
}

TEST_F (MenuTest, TargetMenuWithoutPossibleChangesHoldsOnlyProtection)
{
    struct Row { const char* name; std::function<void (cw::Engine&)> set; bool protectedBefore; };
    // In each of these states no preset or target can be changed, but protection can still be
    // switched, so the control has to stay enabled and keep that one item.
    const Row rows[] = {
        { "32 kHz", [] (cw::Engine& e) { e.sampleRate.store (32000); }, false },
        { "bypassed", [] (cw::Engine& e) { e.bypassed.set(); }, false },
        { "protected", [] (cw::Engine& e) { e.setBounceProtection (true); }, true },
    };

    for (const auto& r : rows)
    {
        r.set (engine());
        auto& p = open (true);
        ASSERT_TRUE (p.monitorTarget.isEnabled()) << r.name;

        const auto m = qualityMenu (p.monitorTarget);
        ASSERT_EQ (m.size(), 1u) << r.name;
        EXPECT_EQ (m[0].id, 304) << r.name;
        EXPECT_EQ (m[0].text, "Bounce protection") << r.name;
        EXPECT_EQ (m[0].ticked, r.protectedBefore) << r.name;

        choose (304);
        // The item switches to the opposite of its tick: on in the first two rows, off in the
        // third.
        EXPECT_EQ (engine().bounceProtect.isSet(), ! r.protectedBefore) << r.name;

        closeEditor();
        engine().sampleRate.store (48000);
        engine().bypassed.clear();
        // Needed after the first two rows, where the choice itself switched protection on. The
        // engine lives on from row to row, while the editor is opened anew.
        engine().setBounceProtection (false);
    }
}

TEST_F (MenuTest, NoPresetMenuWhereNoChoiceCouldApply)
{
    // Changes the refresh has not shown yet: the controls are still enabled.
    struct Row { const char* name; bool ios; std::function<void (cw::Engine&)> set; };
    const Row rows[] = {
        { "bypassed", false, [] (cw::Engine& e) { e.bypassed.set(); } },
        { "protected", false, [] (cw::Engine& e) { e.setBounceProtection (true); } },
        { "offline", false, [] (cw::Engine& e) { e.setOffline (true); } },
        { "32 kHz", false, [] (cw::Engine& e) { e.sampleRate.store (32000); } },
        { "iOS channel lost", true, [] (cw::Engine& e) { e.iosQualityChannel.store (false); } },
    };

    for (const auto& r : rows)
    {
        // Set again for each row and before opening, so that the iOS control starts enabled; the
        // last row takes the channel away.
        iosReady (true);
        auto& p = open();
        auto& c = r.ios ? p.monitorIOSCodec : p.monitorCodec;
        ASSERT_TRUE (c.isEnabled()) << r.name;

        // Applied after the panel has opened and without a refresh. openQuality() therefore has to
        // look at the engine itself and cannot rely on the control being enabled.
        r.set (engine());
        p.openQuality (c);
        EXPECT_TRUE (shown.empty()) << r.name;

        closeEditor();
        shown.clear();
        engine().setOffline (false);
        engine().setBounceProtection (false);
        engine().bypassed.clear();
        engine().sampleRate.store (48000);
    }
}

//==============================================================================
// A menu opened on one state, then one thing changed, then a valid choice:
// nothing may happen. The first row changes nothing and must act.
TEST_F (MenuTest, AChoiceFromAStaleMenuDoesNothing)
{
    enum Menu { dawCodec, iosCodec, target };

    struct Row
    {
        const char* name;
        Menu menu;
        int id;
        // Runs between opening the menu and answering it. Some changes call refresh() and some do
        // not, so staleness must be noticed both from the panel's counters and from the live
        // state.
        std::function<void (MenuTest&, MonitorPanel&)> change;
        int rate = 48000;
        // Rows expect no effect unless they say otherwise, so a new way of going stale needs no
        // more than its change.
        bool acts = false;
    };

    const Row rows[] = {
        { "nothing changed", dawCodec, 72, [] (MenuTest&, MonitorPanel&) {}, 48000, true },
        { "nothing changed (target)", target, 303, [] (MenuTest&, MonitorPanel&) {}, 48000, true },
        { "a second menu", dawCodec, 72, [] (MenuTest&, MonitorPanel& p) { p.openLanguage(); } },
        { "compact switch", dawCodec, 72, [] (MenuTest&, MonitorPanel& p)
          {
              p.setResizeCallback ([] (int, int) { return true; });
              p.toggleCompact();
          } },
        { "QR view", dawCodec, 72, [] (MenuTest&, MonitorPanel& p) { p.toggleQrView(); } },
        { "edit target", dawCodec, 72, [] (MenuTest& t, MonitorPanel&) { t.params->editTarget.store (0); } },
        { "edit target there and back", dawCodec, 72, [] (MenuTest& t, MonitorPanel& p)
          {
              // The target ends on the value it started with, so comparing values at the time of
              // the choice would see no difference. The refresh in between has to leave a trace.
              t.params->editTarget.store (0);
              p.refresh();
              t.params->editTarget.store (1);
              p.refresh();
          } },
        { "bypass", dawCodec, 72, [] (MenuTest& t, MonitorPanel&) { t.engine().bypassed.set(); } },
        { "protection", dawCodec, 72, [] (MenuTest& t, MonitorPanel&) { t.engine().setBounceProtection (true); } },
        { "offline", dawCodec, 72, [] (MenuTest& t, MonitorPanel&) { t.engine().setOffline (true); } },
        { "48 to 32 kHz", dawCodec, 72, [] (MenuTest& t, MonitorPanel&) { t.engine().sampleRate.store (32000); } },
        { "44.1 to 48 kHz", dawCodec, 72, [] (MenuTest& t, MonitorPanel& p)
          {
              // The quality generation stays the same for this change, so the choice has to be
              // rejected on other grounds than that counter.
              const int before = p.qualityGeneration;
              t.engine().sampleRate.store (48000);
              p.refresh();
              EXPECT_EQ (p.qualityGeneration, before) << "between two linkable rates";
          }, 44100 },
        { "iOS channel lost", iosCodec, 72, [] (MenuTest& t, MonitorPanel&) { t.engine().iosQualityChannel.store (false); } },
        { "serial bumped", dawCodec, 72, [] (MenuTest& t, MonitorPanel&) { t.engine().requestQuality (66, 2, 0); } },
        { "target: iOS channel lost", target, 303, [] (MenuTest& t, MonitorPanel&) { t.engine().iosQualityChannel.store (false); } },
        { "target: protection on and off again", target, 304, [] (MenuTest& t, MonitorPanel& p)
          {
              t.engine().setBounceProtection (true);
              p.refresh();
              // Protection reads the same as when the menu was built. Each refresh lets the panel
              // see one of the two switches, and that is what must make the menu stale.
              t.engine().setBounceProtection (false);
              p.refresh();
          } },
        { "target: serial bumped", target, 301, [] (MenuTest& t, MonitorPanel&) { t.engine().requestQuality (66, 1, 0); } },
        { "target: a second menu", target, 304, [] (MenuTest&, MonitorPanel& p) { p.openAbout(); } },
    };

    for (const auto& r : rows)
    {
        engine().sampleRate.store (r.rate);
        // Both presets start at 0, and the rows that request a quality themselves use 66. A preset
        // of 71 afterwards can only come from the answered menu.
        engine().quality.store (cw::qualityWord::make (0, 0, true, false, 7, r.rate));
        iosReady (true);
        params->editTarget.store (1);
        auto& p = open (r.menu == target);

        qualityMenu (r.menu == dawCodec ? p.monitorCodec : r.menu == iosCodec ? p.monitorIOSCodec : p.monitorTarget);
        // A copy, because the change may open another menu: shown.back() would then be the wrong
        // one, and the vector may have moved its elements.
        auto done = shown.back().done;
        r.change (*this, p);

        // Taken after the change, so that a target or protection state altered by the row itself
        // is not mistaken for an effect of the choice.
        const int targetBefore = params->editTarget.load();
        const bool protectBefore = engine().bounceProtect.isSet();
        done (r.id);

        // Covers what the ids used here can do: 72 sets a preset to 71, 301 and 303 move the
        // target away from 1, and 304 flips protection.
        const bool acted = dawPreset() == 71 || iosPreset() == 71 || params->editTarget.load() != targetBefore
                        || engine().bounceProtect.isSet() != protectBefore;
        EXPECT_EQ (acted, r.acts) << r.name;

        // Rate, quality word, link and target are set at the top of the loop; the states that only
        // some rows switch on are undone here.
        closeEditor();
        shown.clear();
        engine().setOffline (false);
        engine().setBounceProtection (false);
        engine().bypassed.clear();
    }
}

TEST_F (MenuTest, IdsTheMenuNeverOfferedEndTheResult)
{
    auto& p = open (true);
    qualityMenu (p.monitorCodec);
    // Opening the target menu below makes this callback stale. It is kept for the check near the
    // end.
    const auto presetDone = shown.back().done;
    qualityMenu (p.monitorTarget);
    const auto targetDone = shown.back().done;

    const auto quality = engine().quality.load();
    const auto flags = engine().flags.load();

    // Dismissed: nothing, not even a refresh.
    engine().linkEnabled.clear();
    targetDone (0);
    EXPECT_EQ (p.connect.getButtonText(), "Stop retries") << "not refreshed";
    engine().linkEnabled.set();

    // Both sides of the ranges: 0 for dismissal, 112 just past the last preset id, 300 and 305
    // just outside the target ids. 301 and 304 are valid in the target menu only and must mean
    // nothing here.
    for (const int id : { 0, 112, -1, 300, 301, 304, 305, 1000 })
    {
        // The preset menu's generation is gone; its own id ranges are
        // checked as well by reopening it for each id.
        qualityMenu (p.monitorCodec);
        shown.back().done (id);
        EXPECT_EQ (engine().quality.load(), quality) << "preset menu, id " << id;
        EXPECT_EQ (params->editTarget.load(), 1) << "preset menu, id " << id;
        EXPECT_EQ (engine().bounceProtect.isSet(), false) << "preset menu, id " << id;
    }

    // The counterpart: 1 and 111 are the first and last preset ids, which the target menu must not
    // take for presets.
    for (const int id : { 0, 1, 111, 300, 305, -1 })
    {
        qualityMenu (p.monitorTarget);
        shown.back().done (id);
        EXPECT_EQ (params->editTarget.load(), 1) << "target menu, id " << id;
        EXPECT_EQ (engine().bounceProtect.isSet(), false) << "target menu, id " << id;
    }

    EXPECT_EQ (engine().quality.load(), quality);
    // Only the bits under stateMask are compared; the others are left out of this check.
    EXPECT_EQ (engine().flags.load() & cw::flag::stateMask, flags & cw::flag::stateMask);

    // The older menus were overtaken by the reopenings.
    presetDone (72);
    EXPECT_EQ (engine().quality.load(), quality);

    // And a live one still acts.
    qualityMenu (p.monitorTarget);
    // Shows that the silence above came from the ids and the stale menus, and not from a panel
    // that no longer reacts at all.
    choose (304);
    EXPECT_TRUE (engine().bounceProtect.isSet());
}

} // namespace
