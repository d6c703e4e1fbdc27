// The editor window and its panel: construction from the settings files,
// layout, visibility and the parameter setter, on a real Params.
#include "EditorFixture.h"

#include "editor/UpdateChecker.h"

#include <sys/stat.h>
#include <unistd.h>

#include <limits>
#include <optional>

namespace
{

using editortest::EditorTest;

TEST_F (EditorTest, OpensFullSizeOnTheDesktop)
{
    auto& e = openEditor();

    EXPECT_TRUE (e.isShowing());
    EXPECT_EQ (e.getWidth(), 424);
    EXPECT_EQ (e.getHeight(), 462);
    EXPECT_EQ (panel().getBounds(), e.getLocalBounds());
    EXPECT_TRUE (panel().displayMode.isEnabled()) << "the editor hands over its resize call-back";
    // The panel points at the value in Params instead of keeping a copy, so a choice made in one
    // editor is still there for the next.
    EXPECT_EQ (panel().editTarget, &params->editTarget);
    EXPECT_FALSE (cw::UpdateChecker::instance().enabled());
}

// One row per file content: what the panel makes of it.
struct SettingRow
{
    const char* name;
    const char* file;
    std::optional<std::string> bytes; // nullopt: no file; "<dir>", "<dangling>", "<fifo>" special
    // Expected state after opening. A row sets up one file, so the other flags must show not
    // Japanese, not compact, and checks off because the loop writes "off" first.
    bool japanese, compact, checks;
};

TEST_F (EditorTest, ReadsTheSettingsFilesAtEachOpening)
{
    // 2 + 5000 = 5002 bytes, past the 4096 limit. Trimmed, the text would be just "ja", so the
    // refusal can only come from the size.
    const std::string big = "ja" + std::string (5000, ' ');
    // Language and compact need an exact match after trimming; other content gives the default.
    // Checks work the other way round: only a trimmed "off" turns them off, so "Off", "0", an
    // empty file and a missing one leave them on. The explicit length 4 keeps the bytes after the
    // NUL, which a plain literal would lose.
    const SettingRow rows[] = {
        { "ja", "DisplayLanguage", "ja", true, false, false },
        { "ja with CR LF", "DisplayLanguage", "ja\r\n", true, false, false },
        { "ja with spaces", "DisplayLanguage", " ja\t", true, false, false },
        { "JA", "DisplayLanguage", "JA", false, false, false },
        { "en", "DisplayLanguage", "en", false, false, false },
        { "missing language", "DisplayLanguage", std::nullopt, false, false, false },
        { "empty language", "DisplayLanguage", "", false, false, false },
        { "ja then NUL", "DisplayLanguage", std::string ("ja\0x", 4), false, false, false },
        { "invalid UTF-8", "DisplayLanguage", "ja\xFF", false, false, false },
        { "over 4096 bytes", "DisplayLanguage", big, false, false, false },
        { "language is a folder", "DisplayLanguage", "<dir>", false, false, false },
        { "language is a dangling link", "DisplayLanguage", "<dangling>", false, false, false },
        { "language is a FIFO", "DisplayLanguage", "<fifo>", false, false, false },
        { "compact 1", "CompactEditor", "1", false, true, false },
        { "compact 1 LF", "CompactEditor", "1\n", false, true, false },
        { "compact 0", "CompactEditor", "0", false, false, false },
        { "compact true", "CompactEditor", "true", false, false, false },
        { "compact FIFO", "CompactEditor", "<fifo>", false, false, false },
        { "checks on", "UpdateChecks", "on", false, false, true },
        { "checks Off", "UpdateChecks", "Off", false, false, true },
        { "checks 0", "UpdateChecks", "0", false, false, true },
        { "checks empty", "UpdateChecks", "", false, false, true },
        { "checks missing", "UpdateChecks", std::nullopt, false, false, true },
        { "checks off LF", "UpdateChecks", "off\n", false, false, false },
    };

    for (const auto& r : rows)
    {
        const auto path = settingsPath (r.file);
        std::system (("rm -rf '" + path + "'").c_str());
        // Puts checks back to off for the rows about the other two files. In an UpdateChecks row
        // this creates the very file under test, so the next line deletes it again; otherwise
        // "checks missing" would read "off".
        writeSetting ("UpdateChecks", "off");
        std::remove (path.c_str());

        if (r.bytes == "<dir>")
            ::mkdir (path.c_str(), 0755);
        else if (r.bytes == "<dangling>")
            ::symlink ((path + ".gone").c_str(), path.c_str());
        else if (r.bytes == "<fifo>")
            ::mkfifo (path.c_str(), 0644);
        else if (r.bytes)
            writeSetting (r.file, *r.bytes);

        // Off the desktop: no poll, so enabled checks start nothing.
        auto& e = openEditor (false);
        EXPECT_EQ (panel().japanese, r.japanese) << r.name;
        EXPECT_EQ (panel().compact, r.compact) << r.name;
        EXPECT_EQ (e.getWidth(), r.compact ? 414 : 424) << r.name;
        EXPECT_EQ (e.getHeight(), r.compact ? 36 : 462) << r.name;
        EXPECT_EQ (cw::UpdateChecker::instance().enabled(), r.checks) << r.name;

        if (r.bytes && r.bytes->front() != '<')
        {
            EXPECT_EQ (readSetting (r.file), *r.bytes) << r.name << ": the file is left alone";
        }

        // Must come before the next opening: createEditorIfNeeded hands back an editor that is
        // still active, and resetting the fixture's pointer to that same object would delete it
        // while in use.
        closeEditor();
        // The removal at the top of the loop covers only the row's own file, so without this one
        // the last DisplayLanguage entry would still be in place during the CompactEditor rows.
        std::system (("rm -rf '" + path + "'").c_str());
    }

    // The checker outlives this test, so it is left off whichever row ran last.
    cw::UpdateChecker::instance().setEnabled (false);
}

TEST_F (EditorTest, APanelWithoutAnEditTargetKeepsItsOwnAndIgnoresCompact)
{
    writeSetting ("CompactEditor", "1");
    // Built directly, with no WindowsEditor around it: the panel gets the engine, a parameter
    // setter that does nothing, and null as edit target, for which it falls back to its own
    // member.
    MonitorPanel p (engine(), [] (const char*, double) {}, "VST3", nullptr);

    EXPECT_EQ (p.editTarget, &p.ownEditTarget);
    EXPECT_EQ (p.editTarget->load(), 1);
    EXPECT_FALSE (p.compact);
    EXPECT_EQ (p.getWidth(), 424);
    EXPECT_FALSE (p.displayMode.isEnabled()) << "no resize call-back yet";
}

TEST_F (EditorTest, LaysOutEachView)
{
    auto& p = (openEditor(), panel());

    EXPECT_EQ (p.monitorRoute.getBounds(), juce::Rectangle<int> (20, 54, 384, 76));
    EXPECT_EQ (p.monitorCodec.getBounds(), juce::Rectangle<int> (112, 157, 114, 30));
    EXPECT_EQ (p.connect.getBounds(), juce::Rectangle<int> (310, 418, 96, 29));
    EXPECT_EQ (p.delayLabel.getBounds(), juce::Rectangle<int> (315, 246, 58, 24));
    EXPECT_EQ (p.appQR.getBounds(), juce::Rectangle<int> (177, 18, 81, 25));

    // Full view: all but monitorTarget, and update only with an update.
    for (auto* child : p.getChildren())
        EXPECT_EQ (child->isVisible(), child != &p.monitorTarget && child != &p.update) << child->getComponentID();

    editortest::click (p.appQR);
    EXPECT_EQ (p.appQR.getBounds(), juce::Rectangle<int> (316, 18, 88, 25));
    EXPECT_EQ (p.appQR.getButtonText(), "Close");
    for (auto* child : p.getChildren())
        EXPECT_EQ (child->isVisible(), child == &p.appQR) << child->getComponentID();

    p.toggleQrView();
    EXPECT_EQ (p.appQR.getBounds(), juce::Rectangle<int> (177, 18, 81, 25));
    // One step for the click that opened the QR view and one for the call that closed it.
    EXPECT_EQ (p.generation, 2);

    p.toggleCompact();
    EXPECT_EQ (editor->getWidth(), 414);
    // The strip is filled from left to right without overlap: 3 to 27, 30 to 193, 199 to 255 and
    // 259 to 408 of 414 pixels. monitorTarget, hidden in the full view, appears here.
    EXPECT_EQ (p.displayMode.getBounds(), juce::Rectangle<int> (3, 3, 24, 30));
    EXPECT_EQ (p.monitorRoute.getBounds(), juce::Rectangle<int> (30, 1, 163, 34));
    EXPECT_EQ (p.monitorCodec.getBounds(), juce::Rectangle<int> (259, 4, 149, 28));
    EXPECT_EQ (p.monitorTarget.getBounds(), juce::Rectangle<int> (199, 4, 56, 28));
    for (auto* child : p.getChildren())
        EXPECT_EQ (child->isVisible(), child == &p.displayMode || child == &p.monitorRoute || child == &p.monitorCodec
                                           || child == &p.monitorTarget) << child->getComponentID();
}

TEST_F (EditorTest, ParameterSetterUsesOneGestureAndMirrorsTheEngine)
{
    struct Row
    {
        const char* id;
        double value;
        std::vector<std::string> events;
        bool align;
        int delayMs;
    };

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Rows build on each other: align and delayMs are the state after the row, including what
    // earlier rows left. Delay maps 0 to 1 onto 0 to 250 ms, so 0.5 gives 125. NaN and infinity
    // are dropped without a gesture. "Align" differs from "align" in case and sets the delay
    // instead. The 7.0 row reports a full gesture although the delay is already at its top.
    const Row rows[] = {
        { "align", 1.0, { "begin align", "align=1.0000", "end align" }, true, 0 },
        { "delay", 0.5, { "begin delay", "delay=0.5000", "end delay" }, true, 125 },
        { "align", nan, {}, true, 125 },
        { "align", -inf, {}, true, 125 },
        { "Align", 1.0, { "begin delay", "delay=1.0000", "end delay" }, true, 250 },
        { "delay", 7.0, { "begin delay", "delay=1.0000", "end delay" }, true, 250 }, // clamped to 1
        { "delay", -3.0, { "begin delay", "delay=0.0000", "end delay" }, true, 0 },
        { "align", 0.0, { "begin align", "align=0.0000", "end align" }, false, 0 },
    };

    for (const auto& r : rows)
    {
        host.events.clear();
        applyParameterChange (*params, r.id, r.value);
        EXPECT_EQ (host.events, r.events) << r.id << " " << r.value;
        EXPECT_EQ (engine().alignEnabled.load(), r.align) << r.id << " " << r.value;
        EXPECT_EQ (engine().delayMs.load(), r.delayMs) << r.id << " " << r.value;
        EXPECT_EQ (params->delay->get(), r.delayMs);
    }
}

TEST_F (EditorTest, ClosingLeavesTheProcessorAsItWas)
{
    openEditor();
    editortest::click (panel().connect);
    params->editTarget.store (2);
    closeEditor();

    // The processor no longer points at the deleted editor, so the next opening builds a new one.
    EXPECT_EQ (params->getActiveEditor(), nullptr);
    EXPECT_FALSE (engine().linkEnabled.isSet());

    openEditor();
    // The new panel takes its text from the engine, where the click had cleared linkEnabled.
    EXPECT_EQ (panel().connect.getButtonText(), "Reconnect");
    EXPECT_EQ (panel().editTarget->load(), 2);
}

} // namespace
