/*
 * Fills the panel's About, language, quality target and preset menus and carries out the chosen
 * item. Each opener builds a menu from the current state and hands it to popup, whose callback
 * passes the chosen id to a result handler and then refreshes the panel. By then the state may
 * have moved on, so the About and quality handlers also receive by value what their menu showed. A
 * quality result is compared with the present state step by step before it changes protection,
 * editTarget or a preset.
 */
#include "PanelMenus.h"

#include "QualityStatus.h"
#include "SettingsFiles.h"
#include "UpdateChecker.h"

#include "plugin/CodecPresets.h"
#include "plugin/Engine.h"

#include <cstring>
#include <memory>

// The panel's pop-up menus. [message thread]

#if ! defined (MORVANIX_VERSION) || ! defined (MORVANIX_BUILD_NUMBER)
 #error "the build defines MORVANIX_VERSION and MORVANIX_BUILD_NUMBER (editor/CMakeLists.txt)"
#endif

namespace
{
    // The middle dot takes two bytes in UTF-8, so strlen gives 4 for these three characters; the
    // label splitting below counts bytes, not characters.
    constexpr const char* labelSeparator = " \u00B7 ";
    constexpr int menuItemHeight = 25;

    juce::String utf8 (const char* s) { return juce::String::fromUTF8 (s); }

    // "Morvanix 2.0.0 (27)  VST3".
    juce::String aboutHeader (const juce::String& wrapperName)
    {
        return "Morvanix " MORVANIX_VERSION " (" + juce::String (MORVANIX_BUILD_NUMBER) + ")  " + wrapperName;
    }

    // A linear PCM row's label split at its separator: "44.1 kHz" (the rate
    // sub-menu's name) and "24-bit" (the item's text). Taken from the table
    // rather than printed, whose decimal separator would follow the C locale.
    juce::String pcmRateName (int row)
    {
        // Only for rows whose label contains the separator. The pointer difference is the length
        // in bytes up to it, 8 for "44.1 kHz".
        const char* label = cw::codecPresets[row].label;
        return juce::String::fromUTF8 (label, (int) (std::strstr (label, labelSeparator) - label));
    }

    juce::String pcmDepthName (int row)
    {
        // strstr stops at the start of the separator, so its own length is added to land on the
        // first character of the depth.
        return utf8 (std::strstr (cw::codecPresets[row].label, labelSeparator) + std::strlen (labelSeparator));
    }

    // One past the last row of the family (run of one kind) starting at first.
    int familyEnd (int first) noexcept
    {
        // Starting at first + 1 makes the result always greater than first, which keeps the family
        // loop in buildPresetMenu moving. Rows of one kind must be adjacent in the table; a kind
        // that came back later would form a second family.
        int end = first + 1;

        while (end < cw::presetCount && cw::codecPresets[end].kind == cw::codecPresets[first].kind)
            ++end;

        return end;
    }

    bool isOneOf (int row, int a, int b) noexcept { return row == a || row == b; }
}

//==============================================================================
template <typename Handler>
void MonitorPanel::popup (Control& at, juce::PopupMenu menu, Handler handler)
{
    // Each menu takes a new number, so opening a second one makes a late result of the first fail
    // the comparison in the callback.
    const int opened = ++generation;

    const auto options = juce::PopupMenu::Options()
                             .withTargetComponent (&at)
                             .withDeletionCheck (*this)
                             .withMinimumWidth (at.getWidth())
                             .withStandardItemHeight (menuItemHeight);

    // Copied and destroyed by the framework as it likes; each copy holds its
    // own reference to the panel's weak-reference record.
    auto done = [panel = juce::Component::SafePointer<MonitorPanel> (this), opened, handler] (int id)
    {
        // The null test must come before the generation is read, since the panel may be gone when
        // the result arrives. An id of 0 leaves without a refresh.
        if (id == 0 || panel == nullptr || panel->generation != opened)
            return;

        handler (*panel, id);

        // Tested again because the handler runs arbitrary panel code, and the SafePointer turns
        // null if the panel was deleted during it.
        if (panel != nullptr)
            panel->refresh();
    };

    presentMenu (std::move (menu), options, std::move (done));
}

//==============================================================================
void MonitorPanel::openAbout()
{
    juce::PopupMenu menu;
    menu.addSectionHeader (aboutHeader (wrapperName));

    // Read once, so the tick and the value captured for the result handler cannot differ.
    const bool checksOn = cw::UpdateChecker::instance().enabled();
    menu.addItem (menuId::checkUpdates, pick (cw::text::checkUpdates), true, checksOn);

    // Offered only while an update is available, under the same text as the panel's update
    // control.
    if (updateAvailable)
        menu.addItem (menuId::releaseNotes, update.getButtonText(), true, false);

    popup (about, std::move (menu), [checksOn] (MonitorPanel& panel, int id) { handleAboutResult (checksOn, panel, id); });
}

// Any other id does nothing. With the tick shown, checkUpdates passes false to setEnabled and
// writes "off"; both derive from the same argument, so the running state and the file get the same
// choice.
void handleAboutResult (bool checksEnabledWhenOpened, MonitorPanel& panel, int id)
{
    if (id == menuId::releaseNotes)
    {
        // Posted: ignored if the control is disabled by the time it arrives.
        panel.update.triggerClick();
    }
    else if (id == menuId::checkUpdates)
    {
        // The opposite of the tick that was shown, whatever happened since.
        cw::UpdateChecker::instance().setEnabled (! checksEnabledWhenOpened);
        cw::writeSettingFile (panel.updateChecksFile, checksEnabledWhenOpened ? "off" : "on");
    }
}

void MonitorPanel::openLanguage()
{
    juce::PopupMenu menu;
    // Each name is taken from a fixed member instead of through pick, so both entries read the
    // same whichever language the panel is in.
    menu.addItem (menuId::english, utf8 (cw::text::languageName.en), true, ! japanese);
    menu.addItem (menuId::japanese, utf8 (cw::text::languageName.ja), true, japanese);

    popup (language, std::move (menu), [] (MonitorPanel& panel, int id) { handleLanguageResult (panel, id); });
}

void handleLanguageResult (MonitorPanel& panel, int id)
{
    if (id != menuId::english && id != menuId::japanese)
        return;

    // The member is set before the file is written, as the stored word is derived from it; popup
    // refreshes the panel after this returns.
    panel.japanese = id == menuId::japanese;
    cw::writeSettingFile (panel.languageFile, panel.japanese ? "ja" : "en");
}

//==============================================================================
void MonitorPanel::openQuality (Control& clicked)
{
    if (! clicked.isEnabled() || ! clicked.isVisible() || engine.offline.isSet())
        return;

    const bool isTarget = &clicked == &monitorTarget;
    // Loaded once: the menu's target, its ticks and the snapshot must all describe the same value.
    const int editTargetValue = editTarget->load (std::memory_order_seq_cst);
    const int menuTarget = compact ? editTargetValue
                         : (&clicked == &monitorIOSCodec || &clicked == &monitorIOSBitrate) ? cw::editIosOnly
                                                                                             : cw::editDawOnly;
    // Linked wins over the control that was clicked. In the full layout, a click on
    // monitorIOSCodec while linked shows the iOS preset (menuTarget 2), but the choice is
    // requested for both outputs (effectiveTarget 0).
    const int effectiveTarget = editTargetValue == cw::editLinked ? cw::editLinked : menuTarget;
    const int rate = engine.sampleRate.load (std::memory_order_acquire);
    const bool iosReady = engine.isIosQualityReady();

    // One load serves both values below, so protectionOn and changeable cannot come from different
    // moments.
    const auto word = engine.flags.load (std::memory_order_seq_cst);
    const bool protectionOn = (word & cw::flag::bounceProtect) != 0;
    const bool changeable = (word & (cw::flag::offline | cw::flag::bounceProtect)) == 0 && ! engine.bypassed.isSet()
                         && cw::isLinkableRate (rate);

    // A preset menu only where the choice could be applied.
    if (! isTarget && ! (changeable && (menuTarget != cw::editIosOnly || iosReady)))
        return;

    // When not changeable the word is 0, and the presets taken from it are never shown: the target
    // menu then has only the protection item, and a preset menu has already returned above.
    const auto quality = changeable ? cw::qualityWordForStatus (engine) : uint64_t (0);
    const int dawPreset = cw::displayPreset (cw::qualityWord::dawPreset (quality));
    const int iosPreset = cw::displayPreset (cw::qualityWord::iosPreset (quality));

    juce::PopupMenu menu;

    if (isTarget)
    {
        if (changeable)
        {
            // "DAW only · 44.1 kHz · 24-bit", "iOS only · —".
            const auto dot = utf8 (labelSeparator);
            const auto iosLabel = utf8 (iosReady ? cw::codecPresets[iosPreset].label : cw::text::dash.en);

            menu.addItem (menuId::targetLinked, pick (cw::text::menuLinked), true, editTargetValue == cw::editLinked);
            menu.addSeparator();
            menu.addItem (menuId::targetDaw, pick (cw::text::menuDawOnly) + dot + utf8 (cw::codecPresets[dawPreset].label), true,
                          editTargetValue == cw::editDawOnly);
            menu.addItem (menuId::targetIos, pick (cw::text::menuIosOnly) + dot + iosLabel, iosReady,
                          editTargetValue == cw::editIosOnly);
            menu.addSeparator();
        }

        // Outside the changeable branch on purpose: protection itself makes the quality
        // unchangeable, and this item is the way to turn it off again from here.
        menu.addItem (menuId::protection, bounceProtection.getButtonText(), true, protectionOn);
    }
    else
    {
        // Two different rows are ticked only when the compact panel edits linked outputs: with DAW
        // row 4 and iOS row 9, presetA is 4 and presetB is 9. With any single menuTarget both hold
        // the same row.
        const int presetA = menuTarget == cw::editIosOnly ? iosPreset : dawPreset;
        const int presetB = menuTarget != cw::editLinked ? presetA : iosPreset;
        const bool bitrateOnly = &clicked == &monitorBitrate || &clicked == &monitorIOSBitrate;
        menu = buildPresetMenu (*this, presetA, presetB, effectiveTarget, rate, bitrateOnly);
    }

    // Filled from the locals the menu was built with, not from fresh loads, so a change made
    // during the build is caught when the result is compared.
    QualityMenuSnapshot snapshot;
    snapshot.qualityGeneration = qualityGeneration;
    snapshot.protectionOn = protectionOn;
    snapshot.changeable = changeable;
    snapshot.rate = rate;
    snapshot.editTargetValue = editTargetValue;
    snapshot.iosReady = iosReady;
    snapshot.serial = cw::qualityWord::serial (quality);
    snapshot.isTargetControl = isTarget;
    snapshot.menuTarget = menuTarget;
    snapshot.effectiveTarget = effectiveTarget;

    popup (clicked, std::move (menu), [snapshot] (MonitorPanel& panel, int id) { panel.handleQualityResult (snapshot, id); });
}

// The checks go from general to specific: protection needs only the first ones, target and preset
// choices need them all. A preset goes to the engine first, and editTarget moves only if the
// request was accepted, so a refused choice leaves the target as it was.
void MonitorPanel::handleQualityResult (const QualityMenuSnapshot& snapshot, int id)
{
    // Only ids the menu offered: a stray id must neither reach the preset
    // table (id - 1) nor toggle protection from a preset menu.
    if (snapshot.isTargetControl ? (id < menuId::targetLinked || id > menuId::protection)
                                 : (id < menuId::firstPreset || id > menuId::lastPreset))
        return;

    // From here on, anything that differs from the state the menu was built
    // from ends the result without a word: the next refresh shows the truth.
    if (qualityGeneration != snapshot.qualityGeneration || engine.offline.isSet()
        || engine.bounceProtect.isSet() != snapshot.protectionOn)
        return;

    // Must stay ahead of the changeable test: with protection on, changeable is false, and
    // switching it off would otherwise never get through.
    if (id == menuId::protection)
    {
        engine.setBounceProtection (! snapshot.protectionOn);
        return;
    }

    if (! snapshot.changeable)
        return;

    if ((engine.flags.load (std::memory_order_seq_cst) & (cw::flag::offline | cw::flag::bounceProtect)) != 0
        || engine.bypassed.isSet())
        return;

    if (! engine.isSupportedRate() || engine.sampleRate.load (std::memory_order_acquire) != snapshot.rate)
        return;

    if (editTarget->load (std::memory_order_seq_cst) != snapshot.editTargetValue
        || engine.isIosQualityReady() != snapshot.iosReady)
        return;

    // Kept in a local because the value compared here is also the one handed to requestQuality; a
    // second read could pick up a newer serial and hide a change.
    const auto serial = engine.qualitySerial();

    if (serial != snapshot.serial)
        return;

    if (snapshot.isTargetControl)
    {
        if (id == menuId::targetIos && ! snapshot.iosReady)
            return;

        // Relies on the ids running in the order of the target values: 303 - 301 gives 2, iOS
        // only. No preset is requested here.
        editTarget->store (id - menuId::targetLinked, std::memory_order_seq_cst);
        return;
    }

    if (snapshot.menuTarget == cw::editIosOnly && ! snapshot.iosReady)
        return;

    // The serial makes the request fail if anything changed the word since
    // the menu opened.
    if (engine.requestQuality (id - menuId::firstPreset, snapshot.effectiveTarget, serial))
        editTarget->store (snapshot.effectiveTarget, std::memory_order_seq_cst);
}

//==============================================================================
juce::PopupMenu buildPresetMenu (MonitorPanel& panel, int presetA, int presetB, int target, int rate, bool bitrateOnly)
{
    using cw::codecPresets;

    // presetA and presetB index the table below, so both are mapped to displayable rows first.
    presetA = cw::displayPreset (presetA);
    presetB = cw::displayPreset (presetB);

    const bool iosOnly = target == cw::editIosOnly;
    const bool iosReady = iosOnly && panel.engine.isIosQualityReady();
    // The lambda looks at one condition per target: for iOS only, the row does not matter and all
    // entries share iosReady.
    const auto enabled = [&] (int row) { return iosOnly ? iosReady : cw::isPresetSelectable (row); };
    const auto ticked = [&] (int row) { return isOneOf (row, presetA, presetB); };
    const auto item = [&] (juce::PopupMenu& menu, int row, const juce::String& text)
    {
        // The row is shifted by one because id 0 means dismissed; handleQualityResult subtracts
        // the same constant.
        menu.addItem (row + menuId::firstPreset, text, enabled (row), ticked (row));
        return enabled (row);
    };

    juce::PopupMenu top;

    for (int first = 0; first < cw::presetCount;)
    {
        const int end = familyEnd (first);
        const auto kind = codecPresets[first].kind;
        const auto family = utf8 (codecPresets[first].family);

        if (bitrateOnly && kind != codecPresets[presetA].kind)
        {
            first = end;
            continue;
        }

        // A family of one row needs no sub-menu, so the family name itself becomes the selectable
        // item.
        if (end - first == 1)
        {
            item (top, first, family);

            if (bitrateOnly)
                return top;

            first = end;
            continue;
        }

        juce::PopupMenu rows;
        bool anyEnabled = false;

        for (int row = first; row < end;)
        {
            if (! cw::isPcmPreset (row))
            {
                // The |= always evaluates its right side. A short-circuiting || would stop adding
                // items after the first enabled one.
                anyEnabled |= item (rows, row, utf8 (cw::presetLabel (row, false).c_str()));
                ++row;
                continue;
            }

            // A run of PCM rows at one rate, highest depth first. Rows the
            // engine refuses are left out: rates above the host's, and
            // 32-bit float at exactly the host rate.
            const int hz = codecPresets[row].rateHz;
            int rateEnd = row;

            while (rateEnd < end && cw::isPcmPreset (rateEnd) && codecPresets[rateEnd].rateHz == hz)
                ++rateEnd;

            // At a host rate of 48000, the 44100 rows all appear, the 48000 rows appear without
            // 32-bit, and 96000 gets no sub-menu. The row index moves to rateEnd either way.
            if (hz <= rate)
            {
                juce::PopupMenu depths;
                bool anyDepth = false;

                for (int r = row; r < rateEnd; ++r)
                    if (! (hz == rate && codecPresets[r].bits == 32))
                        anyDepth |= item (depths, r, pcmDepthName (r));

                const bool rateTicked = (cw::isPcmPreset (presetA) && codecPresets[presetA].rateHz == hz)
                                     || (cw::isPcmPreset (presetB) && codecPresets[presetB].rateHz == hz);
                rows.addSubMenu (pcmRateName (row), std::move (depths), anyDepth, std::unique_ptr<juce::Drawable>(),
                                 rateTicked, 0);
                anyEnabled |= anyDepth;
            }

            row = rateEnd;
        }

        // Only the family of presetA gets this far with bitrateOnly, so its rows can be returned
        // as the whole menu.
        if (bitrateOnly)
            return rows;

        const bool familyTicked = codecPresets[presetA].kind == kind || codecPresets[presetB].kind == kind;
        top.addSubMenu (family, std::move (rows), anyEnabled, std::unique_ptr<juce::Drawable>(), familyTicked, 0);
        first = end;
    }

    return top;
}
