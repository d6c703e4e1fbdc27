/*
 * Connects a JUCE control panel to the audio engine. Clicks and typed text go out as engine calls,
 * parameter changes or atomic stores, and refresh() then reads the engine back and rewrites the
 * controls, so the screen follows the engine and not the click. A timer repeats that refresh while
 * the panel is showing. The compact, full and QR views share the same child components, and
 * resized() and refresh() decide where each sits and whether it is visible. The toggle state last
 * shown is also an input: handlers compare it with the engine or send its opposite.
 */
#include "MonitorPanel.h"

#include "QualityStatus.h"
#include "SettingsFiles.h"
#include "UpdateChecker.h"

#include "platform/Browser.h"
#include "platform/SteadyClock.h"
#include "plugin/CodecPresets.h"
#include "plugin/Engine.h"

namespace
{
    // JUCE's plain const char* constructor expects ASCII, so text that may be Japanese has to be
    // converted as UTF-8 here.
    juce::String utf8 (const char* s) { return juce::String::fromUTF8 (s); }
    juce::String utf8 (const std::string& s) { return juce::String::fromUTF8 (s.data(), (int) s.size()); }

    // Full-view bounds (x, y, width, height) of the fifteen controls in
    // member order, then the delay field.
    constexpr int fullBounds[16][4] = {
        { 6, 15, 24, 30 },      // displayMode
        { 32, 16, 143, 29 },    // about
        { 177, 18, 81, 25 },    // appQR
        { 20, 54, 384, 76 },    // monitorRoute
        { 20, 166, 48, 50 },    // monitorQualityLink
        { 112, 157, 114, 30 },  // monitorCodec
        { 234, 157, 170, 30 },  // monitorBitrate
        { 112, 195, 114, 30 },  // monitorIOSCodec
        { 234, 195, 170, 30 },  // monitorIOSBitrate
        { 199, 4, 56, 28 },     // monitorTarget
        { 20, 244, 289, 28 },   // align
        { 238, 268, 166, 29 },  // update
        { 20, 312, 290, 25 },   // bounceProtection
        { 260, 371, 144, 28 },  // language
        { 310, 418, 96, 29 },   // connect
        { 315, 246, 58, 24 },   // delayLabel
    };

    juce::Rectangle<int> bounds (const int (&b)[4]) noexcept { return { b[0], b[1], b[2], b[3] }; }
}

// Sets a toggle state without firing onClick, whatever the enablement. refresh() calls
// setEnabled() first and this afterwards, so the enablement found on entry is put back at the end.
void setToggleSilently (juce::Button& button, bool on)
{
    // Most timer ticks change nothing; returning here spares a disabled button being enabled and
    // disabled again on each of them.
    if (button.getToggleState() == on)
        return;

    const bool wasDisabled = ! button.isEnabled();

    if (wasDisabled)
        button.setEnabled (true);

    button.setToggleState (on, juce::dontSendNotification);

    if (wasDisabled)
        button.setEnabled (false);
}

//==============================================================================
MonitorPanel::Control::Control (MonitorPanel& panel, const char* id)
    : juce::Button (id), owner (&panel)
{
    // Controls register themselves with the panel while its members are still being built. That
    // works because the panel's Component base is complete by then.
    setComponentID (id);
    panel.addAndMakeVisible (this);
}

MonitorPanel::Control::~Control() = default;

void MonitorPanel::Control::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    // A disabled control is never highlighted, even under the mouse. Keyboard focus counts like
    // hovering, so the focused control can be seen; false leaves out focus held by a child.
    const bool highlight = isEnabled() && (highlighted || down || hasKeyboardFocus (false));
    owner->drawControl (g, *this, highlight);
}

//==============================================================================
MonitorPanel::MonitorPanel (cw::Engine& e, ParameterSetter setter, const juce::String& wrapper,
                            std::atomic<int>* target)
    : engine (e),
      setParameter (std::move (setter)),
      wrapperName (wrapper),
      editTarget (target != nullptr ? target : &ownEditTarget),
      openBrowser ([] (const std::string& url) { return cw::launchInDefaultBrowser (url); })
{
    jassert (setParameter != nullptr);
    // Only the panel's own target is reset. A target passed in by the caller keeps its value, so
    // the choice made earlier carries over to this panel.
    ownEditTarget.store (1, std::memory_order_relaxed);

    // All three from one folder, built once from the environment's bytes.
    auto paths = cw::SettingsPaths::forUser();
    languageFile = std::move (paths.language);
    updateChecksFile = std::move (paths.updateChecks);
    compactFile = std::move (paths.compact);

    // An opaque component promises JUCE that its painting covers the whole area, because whatever
    // lies behind it is not drawn.
    setOpaque (true);

    japanese = cw::settingIs (cw::readSettingFile (languageFile), "ja");
    // The stored compact setting counts only when the caller supplied an edit target; a panel
    // using its own target opens in full view. This must be read before setSize() below, which
    // lays out the children through resized().
    compact = target != nullptr && cw::settingIs (cw::readSettingFile (compactFile), "1");

    // Only the stored word "off" disables update checks; other content leaves them on.
    cw::UpdateChecker::instance().setEnabled (! cw::settingIs (cw::readSettingFile (updateChecksFile), "off"));

    displayMode.onClick = [this] { toggleCompact(); };
    appQR.onClick = [this] { toggleQrView(); };
    about.onClick = [this] { openAbout(); };
    language.onClick = [this] { openLanguage(); };
    update.onClick = [this] { openReleasePage(); };

    // Marks these four as toggles without making a click flip them. Their handlers can therefore
    // read getToggleState() as the state that was on screen when the user clicked.
    for (auto* c : { &monitorRoute, &align, &bounceProtection, &monitorQualityLink })
        c->setToggleable (true);

    monitorRoute.onClick = [this] { toggleRoute(); };
    connect.onClick = [this] { toggleLink(); };
    bounceProtection.onClick = [this] { toggleBounceProtection(); };
    align.onClick = [this] { toggleAlign(); };

    addAndMakeVisible (delayLabel);
    delayLabel.setComponentID ("delay");
    // Single or double click edits; losing the focus applies the typed text.
    delayLabel.setEditable (true, true, false);
    delayLabel.setJustificationType (juce::Justification::centredRight);
    delayLabel.setFont (juce::FontOptions (15.0f, juce::Font::bold));
    delayLabel.setColour (juce::Label::textColourId, juce::Colour (0xFFECF2F5));
    delayLabel.setColour (juce::Label::textWhenEditingColourId, juce::Colour (0xFFECF2F5));
    delayLabel.setColour (juce::Label::backgroundWhenEditingColourId, juce::Colour (0xFF10171F));
    delayLabel.setColour (juce::Label::outlineWhenEditingColourId, juce::Colour (0xFF45DEDD));
    delayLabel.onEditorShow = [this] { prepareDelayEditor(); };
    delayLabel.onTextChange = [this] { applyDelayText(); };

    monitorQualityLink.onClick = [this] { toggleQualityLink(); };

    // The pointer is captured by value because c itself ends with each loop step, while the
    // control it points to lives as long as the panel.
    for (auto* c : { &monitorCodec, &monitorBitrate, &monitorIOSCodec, &monitorIOSBitrate, &monitorTarget })
        c->onClick = [this, c] { openQuality (*c); };

    if (compact)
        setSize (compactWidth, compactHeight);
    else
        setSize (fullWidth, fullHeight);

    // Fills in all texts and states before the first timer tick, so the panel does not first
    // appear with empty controls.
    refresh();
    startTimer (refreshIntervalMs);
}

MonitorPanel::~MonitorPanel()
{
    stopTimer();
    // The handler goes before the editor is closed, so that closing it cannot run applyDelayText()
    // and set a parameter during destruction. hideEditor (true) discards the typed text.
    delayLabel.onTextChange = nullptr;

    if (delayLabel.isBeingEdited())
        delayLabel.hideEditor (true);
}

// The order here is the row order of fullBounds, since resized() pairs them by index. A new
// control needs its row at the same position, and the delay field's index 15 has to move with it.
std::array<MonitorPanel::Control*, 15> MonitorPanel::allControls() noexcept
{
    return { &displayMode, &about, &appQR, &monitorRoute, &monitorQualityLink, &monitorCodec, &monitorBitrate,
             &monitorIOSCodec, &monitorIOSBitrate, &monitorTarget, &align, &update, &bounceProtection,
             &language, &connect };
}

// Without a callback the view cannot be switched, so the button follows its presence. refresh()
// applies the same rule on each full pass.
void MonitorPanel::setResizeCallback (ResizeCallback callback)
{
    resizeCallback = std::move (callback);
    displayMode.setEnabled (resizeCallback != nullptr);
}

//==============================================================================
void MonitorPanel::resized()
{
    auto controls = allControls();

    for (size_t k = 0; k < controls.size(); ++k)
        controls[k]->setBounds (bounds (fullBounds[k]));

    delayLabel.setBounds (bounds (fullBounds[15]));

    // Compact view overrides three of the full bounds. monitorTarget keeps its table row, which is
    // already placed for this strip: the route button ends at 30 + 163 = 193, the target spans 199
    // to 255, and the codec starts at 259.
    if (compact && ! qrShown)
    {
        displayMode.setBounds (3, 3, 24, 30);
        monitorRoute.setBounds (30, 1, 163, 34);
        monitorCodec.setBounds (259, 4, 149, 28);
    }

    // The close button is moved to end at 316 + 88 = 404, the right edge shared by the wide
    // controls of the full view.
    if (qrShown)
        appQR.setBounds (316, 18, 88, 25);
}

void MonitorPanel::timerCallback()
{
    if (isShowing())
        refresh();
}

//==============================================================================
// Actions. None sets a control's text or toggle state: the refresh at the
// end shows whatever the engine now holds.

void MonitorPanel::toggleCompact()
{
    // The QR view has no compact form, so the size stays fixed until it is closed.
    if (resizeCallback == nullptr || qrShown)
        return;

    const bool toCompact = ! compact;

    // The callback may refuse the new size. Returning here leaves the mode, the generation and the
    // stored setting as they were, so they still match the visible size.
    if (! resizeCallback (toCompact ? compactWidth : fullWidth, toCompact ? compactHeight : fullHeight))
        return;

    compact = toCompact;
    ++generation;
    cw::writeSettingFile (compactFile, compact ? "1" : "0");
    // Needed even if the callback has already resized the panel: that layout would have run with
    // the old value of compact.
    resized();
    refresh();
}

void MonitorPanel::toggleQrView()
{
    qrShown = ! qrShown;
    ++generation;
    resized();
    refresh();
}

void MonitorPanel::openReleasePage()
{
    // Whether a browser appears is not known and not reported.
    if (openBrowser != nullptr)
        openBrowser (cw::UpdateChecker::releasePageUrl (japanese));
}

void MonitorPanel::toggleRoute()
{
    // A route the panel has not shown yet (the app switched it meanwhile) is
    // left alone: the click meant the state on screen.
    if (engine.routeIos.isSet() == monitorRoute.getToggleState())
        engine.setRouteIos (! monitorRoute.getToggleState(), engine.flags.load (std::memory_order_seq_cst), false);

    refresh();
}

void MonitorPanel::toggleLink()
{
    // The state is read once, and the click means leaving exactly that state. If another thread
    // changes the link bit before the exchange succeeds, the loop ends without undoing that
    // change.
    const bool wasSet = engine.linkEnabled.isSet();
    auto expected = engine.flags.load (std::memory_order_seq_cst);

    for (;;)
    {
        if (((expected & cw::flag::linkEnabled) != 0) != wasSet)
            break;

        // The serial advances together with the bit in a single exchange, so no reader sees one
        // without the other.
        const auto next = wasSet ? ((expected + cw::flag::serialStep) & ~cw::flag::linkEnabled)
                                 : ((expected + cw::flag::serialStep) | cw::flag::linkEnabled);

        // A failed exchange reloads expected. If another thread sets bounceProtect between the
        // load and the exchange, the next round starts from a word containing that bit and keeps
        // it. The weak form may also fail for no reason, which the loop absorbs.
        if (engine.flags.compare_exchange_weak (expected, next, std::memory_order_seq_cst))
            break;
    }

    refresh();
}

void MonitorPanel::toggleBounceProtection()
{
    // Offline rendering blocks the switch, and a click on a state that is no longer current is
    // dropped, as in toggleRoute().
    if (! engine.offline.isSet() && engine.bounceProtect.isSet() == bounceProtection.getToggleState())
        engine.setBounceProtection (! bounceProtection.getToggleState());

    refresh();
}

void MonitorPanel::toggleAlign()
{
    // One load supplies both flags, so they belong to the same moment.
    const auto word = engine.flags.load (std::memory_order_seq_cst);

    if ((word & (cw::flag::offline | cw::flag::bounceProtect)) == 0)
        setParameter ("align", align.getToggleState() ? 0.0 : 1.0);

    refresh();
}

void MonitorPanel::prepareDelayEditor()
{
    if (auto* editor = delayLabel.getCurrentTextEditor())
    {
        // Limits typing to three digits, which still admits values such as 999; parseDelayText()
        // decides what is accepted.
        editor->setInputRestrictions (3, "0123456789");
        editor->setJustification (juce::Justification::centredRight);
    }
}

void MonitorPanel::applyDelayText()
{
    const auto word = engine.flags.load (std::memory_order_seq_cst);
    const bool protect = (word & (cw::flag::offline | cw::flag::bounceProtect)) != 0;

    // Text that does not parse, or that arrives under protection, sets nothing. Accepted
    // milliseconds are scaled to the parameter's range by 250: 125 gives 0.5 and 250 gives 1.0.
    if (! protect)
        if (const auto ms = cw::parseDelayText (delayLabel.getText().toStdString()))
            setParameter ("delay", *ms / 250.0);

    // The field returns to the engine's value, which replaces rejected text. If an accepted value
    // reaches the engine later, a following refresh shows it.
    const int shown = protect ? 0 : engine.delayMs.load (std::memory_order_acquire);
    delayLabel.setText (juce::String (shown), juce::dontSendNotification);
}

void MonitorPanel::toggleQualityLink()
{
    const auto word = engine.flags.load (std::memory_order_seq_cst);

    // Repeats the conditions behind changeable in refreshStatus(), because the engine may have
    // moved on since the button was last enabled.
    if (cw::isLinkableRate (engine.sampleRate.load (std::memory_order_acquire))
        && (word & (cw::flag::offline | cw::flag::bounceProtect | cw::flag::bypassed)) == 0)
    {
        // Only the message thread writes the edit target.
        const int target = editTarget->load (std::memory_order_acquire);
        // Any unlinked target, iOS only included, becomes linked; unlinking always leads to DAW
        // only.
        editTarget->store (target == cw::editLinked ? cw::editDawOnly : cw::editLinked, std::memory_order_release);
    }

    refresh();
}

//==============================================================================
void MonitorPanel::refresh()
{
    appQR.setButtonText (pick (qrShown ? cw::text::qrClose : cw::text::qrOpen));
    appQR.setTitle (appQR.getButtonText());
    appQR.setEnabled (true);
    appQR.setTooltip (pick (cw::text::qrTooltip));

    if (qrShown)
    {
        // In the QR view the engine is not read at all, so the other texts and colours keep their
        // last values. The loop at the end of refresh() restores visibility once the view is
        // closed.
        for (auto* child : getChildren())
            child->setVisible (child == &appQR);

        repaint();
        return;
    }

    // The texts and states below come from this one snapshot, so they agree with each other even
    // while the engine changes.
    const auto s = cw::readPanelState (engine);
    silent = s.silent;

    routeText = utf8 (cw::routeText (s, japanese));

    // Nothing about the route control changes while the mouse holds it.
    if (! monitorRoute.isDown())
    {
        monitorRoute.setButtonText (utf8 (cw::routeButtonText (s, compact, japanese)));
        monitorRoute.setTitle (monitorRoute.getButtonText());
        monitorRoute.setEnabled (cw::isRouteButtonEnabled (s));
        monitorRoute.setTooltip (routeText);
        monitorRoute.setDescription (routeText);
        setToggleSilently (monitorRoute, s.routedToIos);
    }

    protectionText = utf8 (cw::protectionText (s, japanese));
    bounceProtection.setButtonText (pick (cw::text::bounceButton));
    bounceProtection.setTitle (bounceProtection.getButtonText());
    bounceProtection.setEnabled (! s.offline);
    bounceProtection.setTooltip (protectionText);
    setToggleSilently (bounceProtection, s.protect);

    align.setButtonText (pick (cw::text::alignButton));
    align.setTitle (align.getButtonText());
    align.setEnabled (! s.protect);
    align.setTooltip ({});
    setToggleSilently (align, ! s.protect && s.alignEnabled);

    delayLabel.setTitle (pick (cw::text::delayTitle));

    // Protection can begin while the user is typing. The editor is closed and its text discarded
    // first, so that the field can be disabled and show 0.
    if (s.protect && delayLabel.isBeingEdited())
        delayLabel.hideEditor (true);

    delayLabel.setEnabled (! s.protect);

    // Without this check the timer would overwrite the digits being typed.
    if (! delayLabel.isBeingEdited())
        delayLabel.setText (juce::String (s.protect ? 0 : s.delayMs), juce::dontSendNotification);

    language.setButtonText (pick (cw::text::languageName));
    language.setEnabled (true);
    language.setTooltip ({});
    language.setTitle (pick (cw::text::languageTitle));

    about.setButtonText (pick (cw::text::aboutButton));
    about.setTitle (about.getButtonText());
    about.setEnabled (true);
    about.setTooltip (pick (cw::text::aboutTooltip));

    // A panel that is not showing does not poll. The empty result it gets instead disables the
    // update button and hides it below.
    const auto result = isShowing() ? cw::UpdateChecker::instance().poll() : cw::UpdateResult {};
    updateAvailable = result.found && result.newer;
    update.setButtonText (pick (cw::text::updatePrefix) + utf8 (result.version) + pick (cw::text::updateSuffix));
    update.setTitle (update.getButtonText());
    update.setEnabled (updateAvailable);
    update.setTooltip ({});

    displayMode.setButtonText (pick (compact ? cw::text::showDetails : cw::text::compactView));
    displayMode.setTitle (displayMode.getButtonText());
    displayMode.setEnabled (resizeCallback != nullptr);
    displayMode.setTooltip ({});

    connect.setButtonText (utf8 (cw::connectText (s, japanese)));
    connect.setTitle (connect.getButtonText());
    connect.setEnabled (true);
    connect.setTooltip ({});

    linkColour = cw::linkColour (s);
    linkText = utf8 (cw::linkText (s, cw::steadyNanoseconds(), japanese));
    transportText = utf8 (cw::transportText (s, japanese));

    // Runs after protectionText has been set, which it uses as a tooltip.
    refreshStatus (s.protect, s.offline, s.bypassed);

    for (auto* child : getChildren())
    {
        // Compact view leaves four children visible. Full view shows all but monitorTarget, and
        // the update button only when a newer version was found.
        if (compact)
            child->setVisible (child == &displayMode || child == &monitorRoute || child == &monitorCodec
                               || child == &monitorTarget);
        else
            child->setVisible (child == &update ? updateAvailable : child != &monitorTarget);
    }

    repaint();
}

void MonitorPanel::refreshStatus (bool protect, bool offline, bool bypassed)
{
    const bool iosReady = engine.isIosQualityReady();
    const bool changeable = ! protect && ! bypassed && cw::isLinkableRate (engine.sampleRate.load (std::memory_order_acquire));
    const int target = editTarget->load (std::memory_order_acquire);

    const auto packed = cw::packQualityState (offline, protect, bypassed, iosReady, changeable, target);

    // The packed word stands for everything that decides which quality choices are possible. The
    // generation moves only when it differs, so a repeated refresh of the same state leaves the
    // counter alone.
    if (packed != qualityState)
    {
        qualityState = packed;
        ++qualityGeneration;
    }

    monitorQualityLink.setButtonText (pick (cw::text::qualityLinkButton));
    monitorQualityLink.setEnabled (changeable);
    monitorQualityLink.setTooltip (pick (target == cw::editLinked ? cw::text::qualityLinkOn : cw::text::qualityLinkOff));
    setToggleSilently (monitorQualityLink, target == cw::editLinked);
    monitorQualityLink.setTitle (pick (cw::text::qualityLinkTitle));

    const auto set = [] (Control& c, const juce::String& text, bool enabled, const juce::String& tooltip)
    {
        c.setButtonText (text);
        c.setTitle (text);
        c.setEnabled (enabled);
        c.setTooltip (tooltip);
    };

    // Nothing is encoded in these states, so the presets are not read. Offline takes precedence
    // over protection and protection over bypass: offline and bypassed together show the automatic
    // protection text. The target control stays enabled unless offline.
    if (protect || bypassed)
    {
        statusColour = cw::colour::protect;
        statusText = pick (offline ? cw::text::statusAutoProtect
                                   : protect ? cw::text::statusProtected : cw::text::statusBypassed);
        bitrateHeading = pick (cw::text::headingOutput);

        set (monitorCodec, pick (compact ? cw::text::codecOffDry : cw::text::codecOff), false, {});
        set (monitorBitrate, pick (cw::text::bitrateDry), false, {});
        set (monitorIOSCodec, pick (cw::text::codecOff), false, {});
        set (monitorIOSBitrate, pick (cw::text::iosPaused), false, {});
        set (monitorTarget,
             pick (offline ? cw::text::targetAuto : protect ? cw::text::targetSafe : cw::text::targetBypassed),
             ! offline, protectionText);
        return;
    }

    const auto q = cw::qualityWordForStatus (engine);
    const int daw = cw::displayPreset (cw::qualityWord::dawPreset (q));
    const int ios = cw::displayPreset (cw::qualityWord::iosPreset (q));
    const bool failed = cw::qualityWord::hasFailed (q);
    const bool pending = engine.isDawPreviewPending();
    // A sync report counts only while the iOS side is ready.
    const bool synced = iosReady && engine.isIosQualitySynced();

    const auto status = cw::qualityStatus (failed, pending, synced, iosReady);
    statusColour = status.colour;
    statusText = pick (*status.text);
    bitrateHeading = utf8 (cw::bitrateHeading (daw, ios, iosReady, japanese));

    const auto tooltip = utf8 (cw::qualityTooltip (daw, ios, failed, iosReady, japanese));

    if (compact)
    {
        const auto& targetText = target == cw::editLinked ? cw::text::targetLinked
                               : target == cw::editIosOnly ? cw::text::targetIos : cw::text::targetDaw;
        set (monitorTarget, pick (targetText), true, pick (cw::text::targetTooltip));

        juce::String codecText;

        // One control stands for the chosen target here. With linked editing, presets 3 and 5 show
        // the mixed text, while 3 and 3 show the label of preset 3. An iOS-only target shows the
        // offline text until that side is ready.
        if (target == cw::editIosOnly && ! iosReady)
            codecText = pick (cw::text::codecOffline);
        else if (target == cw::editLinked && daw != ios)
            codecText = pick (cw::text::codecMixed);
        else
            codecText = utf8 (cw::presetLabel (target == cw::editIosOnly ? ios : daw, true));

        set (monitorCodec, codecText, changeable && (iosReady || target != cw::editIosOnly), tooltip);
        // The bitrate and iOS controls keep their old texts, which is harmless because compact
        // view hides them; the refresh after switching to full view rewrites them.
        return;
    }

    showQualityPair (monitorCodec, monitorBitrate, daw, true, "DAW", changeable, tooltip);
    showQualityPair (monitorIOSCodec, monitorIOSBitrate, ios, iosReady, "iOS", changeable, tooltip);
}

// Fills one codec and bitrate pair. The preset table is read only when available is true, and
// index must then be a valid entry. bitrateHeading has to be set beforehand, as it becomes part of
// the bitrate title.
void MonitorPanel::showQualityPair (Control& codec, Control& bitrate, int index, bool available, const char* prefix,
                                    bool changeable, const juce::String& tooltip)
{
    codec.setButtonText (available ? utf8 (cw::codecPresets[index].family) : pick (cw::text::codecOffline));
    codec.setEnabled (available && changeable);
    codec.setTooltip (tooltip);

    bitrate.setButtonText (available ? utf8 (cw::presetLabel (index, false)) : utf8 (cw::text::dash.en));
    // The bitrate needs one condition more than the codec: at index 107 the codec can still be
    // changed, but the bitrate is fixed.
    bitrate.setEnabled (available && changeable && index <= 106);
    bitrate.setTooltip (tooltip);

    // Both pairs can carry the same button text, so the accessible titles start with "DAW" or
    // "iOS" to tell them apart.
    codec.setTitle (juce::String (prefix) + " " + pick (cw::text::codecWord) + " " + codec.getButtonText());
    bitrate.setTitle (juce::String (prefix) + " " + bitrateHeading + " " + bitrate.getButtonText());
}
