// The panel's words for the engine state, as pure functions of that state.
#include "CommaLocale.h"

#include "editor/PanelTexts.h"
#include "editor/QualityStatus.h"
#include "plugin/CodecPresets.h"
#include "plugin/Engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <clocale>
#include <cstdio>
#include <optional>
#include <set>
#include <random>
#include <string>

namespace
{

using cw::PanelState;

TEST (LinkStatusText, EveryCodeHasItsSentenceAndOthersAGeneralOne)
{
    struct Row { int32_t code; const char* en; const char* ja; };
    // Codes outside 0 to -9 share the general sentence. The rows test the first value beyond
    // either end, -10 and 1, and both int limits; INT_MIN has no positive counterpart, so a lookup
    // by negated code needs its range check first.
    const Row rows[] = {
        { 0, "Waiting for USB connection", "USB 自動接続待ち" },
        { -1, "Apple USB service unavailable", "Apple USBサービスに接続不可" },
        { -3, "No device found. Check trust settings.", "端末なし・信頼設定を確認" },
        { -5, "Open Morvanix on your iOS device", "iOSアプリを開いてください" },
        { -9, "Incompatible app protocol", "アプリの通信形式が不一致" },
        { -10, "USB link error", "USBリンクエラー" },
        { 1, "USB link error", "USBリンクエラー" },
        { INT_MIN, "USB link error", "USBリンクエラー" },
        { INT_MAX, "USB link error", "USBリンクエラー" },
    };

    for (const auto& r : rows)
    {
        EXPECT_STREQ (cw::linkStatusText (r.code, false), r.en) << r.code;
        EXPECT_STREQ (cw::linkStatusText (r.code, true), r.ja) << r.code;
    }

    // Ten distinct sentences for the ten codes.
    std::set<std::string> seen;
    // The set drops duplicates, so it reaches ten entries only when no two codes share a sentence.
    for (int code = 0; code >= -9; --code)
        seen.insert (cw::linkStatusText (code, true));
    EXPECT_EQ (seen.size(), 10u);
}

// Raw engine values; derivePanelState fills in the derived terms.
struct Raw
{
    // The test rows fill this struct by position, so the order of the fields is part of every row:
    // { true, true, false, true } means enabled, link up, not offline, protected. Values left out
    // keep these defaults, including 48000 Hz.
    bool linkEnabled = true, linkUp = false, offline = false, protect = false, bypassed = false, routeOn = false;
    int32_t rate = 48000;
};

// Builds the panel state in the way the tests need it: raw values first, derivation last. A field
// added to Raw has to be copied here too, or the derived terms would be worked out from its
// default.
PanelState state (const Raw& r)
{
    PanelState s;
    s.linkEnabled = r.linkEnabled;
    s.linkUp = r.linkUp;
    s.offline = r.offline;
    s.protect = r.protect;
    s.bypassed = r.bypassed;
    s.routeOn = r.routeOn;
    s.sampleRate = r.rate;
    return cw::derivePanelState (s);
}

TEST (RouteTexts, FirstMatchingConditionWins)
{
    struct Row
    {
        const char* name;
        Raw raw;
        const char* routeText;
        const char* compactButton;
        bool enabled;
        uint32_t colour;
        bool silent;
    };

    // Several rows set more than one condition to pin down the priority. The first is protected,
    // bypassed and routed at once and still reads as protected; the last has a rate of 0 and
    // protection still wins over the unsupported rate.
    const Row rows[] = {
        { "protected beats everything", { true, true, false, true, true, true },
          "Bounce protected · Dry audio to DAW output", "Monitor on iOS", false, cw::colour::synced, false },
        { "offline", { true, false, true, false, false, false },
          "Bounce protected · Dry audio to DAW output", "Monitor on iOS", false, cw::colour::neutral, false },
        { "bypassed", { true, true, false, false, true, true },
          "Bypassed · Dry audio to DAW output", "Monitor on iOS", false, cw::colour::synced, false },
        { "routed with the link down is silent but can be turned off", { true, false, false, false, false, true },
          "Silent · Turn off to hear the DAW output", "Monitor on iOS", true, cw::colour::failed, true },
        { "routed, link enable off counts as down", { false, true, false, false, false, true },
          "Silent · Turn off to hear the DAW output", "Monitor on iOS", true, cw::colour::failed, true },
        { "routed and playing", { true, true, false, false, false, true },
          "iPhone / iPad playing · DAW output muted", "Monitor on iOS", true, cw::colour::synced, false },
        { "link up, route off", { true, true, false, false, false, false },
          "Playing through DAW output", "Monitor on iOS", true, cw::colour::synced, false },
        { "link down, route off", { true, false, false, false, false, false },
          "DAW output · Connect USB to switch", "Monitor on iOS", false, cw::colour::neutral, false },
        { "22050 Hz, route off, link up", { true, true, false, false, false, false, 22050 },
          "Unsupported rate · iOS unavailable", "Unsupported", false, cw::colour::synced, false },
        { "32000 Hz, route on: silent", { true, true, false, false, false, true, 32000 },
          "Unsupported rate · Off restores DAW audio", "Rate · Turn off", true, cw::colour::failed, true },
        { "unusable rate, protected", { true, true, false, true, false, true, 0 },
          "Bounce protected · Dry audio to DAW output", "Monitor on iOS", false, cw::colour::synced, false },
    };

    for (const auto& r : rows)
    {
        const auto s = state (r.raw);
        EXPECT_STREQ (cw::routeText (s, false), r.routeText) << r.name;
        // The compact button takes on the rate warning: with an unsupported rate it reads
        // "Unsupported" while the route is off and "Rate · Turn off" while it is on. The full view
        // keeps its label in all rows.
        EXPECT_STREQ (cw::routeButtonText (s, true, false), r.compactButton) << r.name;
        EXPECT_STREQ (cw::routeButtonText (s, false, false), "Monitor on iOS") << r.name << ": full view";
        // The button is enabled when switching on is possible or when the route is on and has to
        // be switched off. Protection, offline and bypass lock it even with the route on.
        EXPECT_EQ (cw::isRouteButtonEnabled (s), r.enabled) << r.name;
        EXPECT_EQ (cw::linkColour (s), r.colour) << r.name;
        EXPECT_EQ (s.silent, r.silent) << r.name;
    }

    // The rows compare the English texts, so these two lines cover the Japanese side for a silent
    // route and for an unsupported rate.
    EXPECT_STREQ (cw::routeText (state ({ true, false, false, false, false, true }), true), "無音 · オフにするとDAW出力に戻ります");
    EXPECT_STREQ (cw::routeButtonText (state ({ true, true, false, false, false, true, 32000 }), true, true), "非対応・オフへ");
}

TEST (LinkText, ChoosesTheLineFromLinkProtectionRateAndPacketAge)
{
    // Ten seconds in nanoseconds, large enough that the ages subtracted in the rows do not run
    // below zero in unsigned arithmetic.
    constexpr uint64_t now = 10'000'000'000ull;

    struct Row
    {
        const char* name;
        Raw raw;
        uint64_t lastPacketNs;
        int32_t status;
        const char* en;
        const char* ja;
    };

    // A packet counts as recent when it is less than 500 ms old: 499,999,999 ns still reads as
    // streaming and 500,000,000 ns does not. For a packet 1 ns ahead, an unsigned difference would
    // wrap to a huge age, and that row must read as waiting too. The protected row has a fresh
    // packet and still reports the pause, so protection is decided before packet age.
    const Row rows[] = {
        { "unsupported rate", { true, true, false, false, false, false, 22050 }, now, 0,
          "Unsupported rate · USB audio paused", "非対応レート · USB音声送信を停止" },
        { "protected", { true, true, false, true }, now, 0,
          "USB connected · Streaming paused", "USB接続済 · 送信停止" },
        { "streaming", { true, true }, now - 499'999'999, 0,
          "USB streaming · no sync · 7 dropped", "USB 送信中 · 同期なし · 欠落 7" },
        { "500 ms old is not recent", { true, true }, now - 500'000'000, 0,
          "USB connected · Waiting for signal", "USB接続済 · 信号待ち" },
        { "a packet from the future is not recent", { true, true }, now + 1, 0,
          "USB connected · Waiting for signal", "USB接続済 · 信号待ち" },
        { "no packet yet", { true, true }, 0, 0,
          "USB connected · Waiting for signal", "USB接続済 · 信号待ち" },
        { "enabled, down: the status code", { true, false }, now, -4,
          "Connect one USB device at a time", "USB端末を1台にしてください" },
        { "disabled", { false, true }, now, -4, "USB auto-connect off", "USB自動接続オフ" },
    };

    for (const auto& r : rows)
    {
        // These fields are not part of Raw, so they are set on the state after it has been
        // derived. The drop count is 7 in every row but shows only in the streaming text.
        auto s = state (r.raw);
        s.lastPacketNs = r.lastPacketNs;
        s.linkStatus = r.status;
        s.droppedPackets = 7;
        EXPECT_EQ (cw::linkText (s, now, false), r.en) << r.name;
        EXPECT_EQ (cw::linkText (s, now, true), r.ja) << r.name;
    }

    // Bypassed with a fresh packet: the line speaks of meters instead of streaming.
    auto s = state ({ true, true, false, false, true });
    s.lastPacketNs = now;
    s.clockSynced = true;
    // The largest 64-bit count. Formatting through a signed type would print -1 here.
    s.droppedPackets = 18446744073709551615ull;
    EXPECT_EQ (cw::linkText (s, now, false), "USB meters · synced · 18446744073709551615 dropped");
    EXPECT_EQ (cw::linkText (s, now, true), "USBメーター送信中 · 同期通信 · 欠落 18446744073709551615");
}

TEST (TransportText, RateStateAndTimecodeMark)
{
    struct Row { int32_t rate; uint32_t flags; bool protect; const char* en; const char* ja; };
    // The flags work in pairs. 0x10 says that the play state is known and 0x01 that it is playing,
    // so 0x10 reads STOP while 0x05, without 0x10, reads as a dash. The timecode mark needs both
    // 0x04 and 0x08: 0x0C has them, 0x05 has just one. Protection hides both parts whatever the
    // flags say.
    const Row rows[] = {
        { 48000, 0x1D, false, "48 kHz   PLAY   TC ✓", "48 kHz   再生   TC ✓" },
        { 44100, 0x10, false, "44.1 kHz   STOP   TC —", "44.1 kHz   停止   TC —" },
        { 96000, 0x05, false, "96 kHz   —   TC —", "96 kHz   —   TC —" },
        { 0, 0x1D, false, "0 kHz   PLAY   TC ✓", "0 kHz   再生   TC ✓" },
        { 48000, 0x1D, true, "48 kHz   —   TC —", "48 kHz   —   TC —" },
        { 22050, 0x0C, false, "22.05 kHz   —   TC ✓", "22.05 kHz   —   TC ✓" },
    };

    for (const auto& r : rows)
    {
        auto s = state ({ true, false, false, r.protect, false, false, r.rate });
        s.blockHeaderFlags = r.flags;
        EXPECT_EQ (cw::transportText (s, false), r.en);
        EXPECT_EQ (cw::transportText (s, true), r.ja);
    }
}

// In the C locale the rate reads exactly as "%g kHz" prints it, for every
// rate a host may give up to 400 kHz and for the widest ones.
TEST (NumericTexts, RateIsWhatTheCLocalesPercentGPrints)
{
    // Passing a null pointer queries the locale without changing it. The reference below is
    // printed with snprintf, which follows LC_NUMERIC, so under another locale the comparison
    // would measure the wrong thing.
    ASSERT_STREQ (std::setlocale (LC_NUMERIC, nullptr), "C");

    const auto printed = [] (uint32_t hz)
    {
        char text[32];
        std::snprintf (text, sizeof text, "%g kHz", double (hz) / 1000.0);
        return std::string (text);
    };

    // ASSERT ends the loop at the first mismatch; with some 400,000 rates, EXPECT could flood the
    // log.
    for (uint32_t hz = 0; hz <= 400000; ++hz)
        ASSERT_EQ (cw::kilohertzText (hz), printed (hz)) << hz;

    // These values sit where %g changes its form. It keeps six significant digits, so 999999 Hz
    // gives 999.999 and 123456789 Hz rounds to 123457, while 2147483647 Hz switches to
    // 2.14748e+06. The last two do not fit a signed 32-bit integer.
    for (const uint32_t hz : { 999999u, 1000000u, 123456789u, 2147483647u, 2147483648u, 4294967295u })
        EXPECT_EQ (cw::kilohertzText (hz), printed (hz)) << hz;
}

// A host on a desktop with a comma decimal separator: every number the
// panel prints reads as in the C locale.
TEST (NumericTexts, DoNotFollowTheProcessLocale)
{
    testlocale::CommaDecimalLocale locale;

    if (! locale.active())
        GTEST_SKIP() << "no comma-decimal locale: " << locale.whyNot();

    // Proves that the C library really prints a comma now. Without this check the test would pass
    // in a locale that was set but has no effect.
    char printed[16];
    std::snprintf (printed, sizeof printed, "%g", 44.1);
    ASSERT_STREQ (printed, "44,1") << "the locale is not in force";

    struct Row { uint32_t hz; const char* text; };
    const Row rates[] = {
        { 48000, "48 kHz" }, { 44100, "44.1 kHz" }, { 0, "0 kHz" }, { 22050, "22.05 kHz" },
        { 11025, "11.025 kHz" }, { 176400, "176.4 kHz" }, { 1, "0.001 kHz" }, { 4294967295u, "4.29497e+06 kHz" },
    };

    for (const auto& r : rates)
        EXPECT_EQ (cw::kilohertzText (r.hz), r.text) << r.hz;

    auto s = state ({ true, false, false, false, false, false, 44100 });
    // 0x1D is 0x10 + 0x08 + 0x04 + 0x01: known play state, playing, and both timecode bits.
    s.blockHeaderFlags = 0x1D;
    EXPECT_EQ (cw::transportText (s, false), "44.1 kHz   PLAY   TC ✓");

    s = state ({ true, true, false, false, false, false, 48000 });
    // The packet time equals the time passed to linkText, so its age is 0 and the streaming line
    // with the drop count appears. The count is long enough to show any grouping separator of the
    // locale.
    s.lastPacketNs = 1000;
    s.droppedPackets = 1234567;
    EXPECT_EQ (cw::linkText (s, 1000, false), "USB streaming · no sync · 1234567 dropped");

    // The middle dot is written as its two UTF-8 bytes.
    EXPECT_EQ (cw::presetLabel (26, false), "44.1 kHz \xC2\xB7 32-bit float");
    EXPECT_EQ (cw::presetLabel (58, true), "PCM 11.025/16");
    EXPECT_EQ (cw::presetLabel (71, false), "128 kbps");
    EXPECT_EQ (cw::parseDelayText ("125"), 125);
}

TEST (ProtectionAndConnectTexts, FollowOfflineProtectionAndLink)
{
    EXPECT_STREQ (cw::protectionText (state ({ true, false, true }), false), "Auto protection · Codec and delay compensation off");
    EXPECT_STREQ (cw::protectionText (state ({ true, false, false, true }), true), "保護中 · バウンス終了後にオフで試聴を再開");
    EXPECT_STREQ (cw::protectionText (state ({}), false), "Enable before real-time bounce · Auto on offline signal");

    // The button has three states: link up offers to disconnect, enabled but down offers to stop
    // trying, and not enabled offers to reconnect.
    EXPECT_STREQ (cw::connectText (state ({ true, true }), false), "Disconnect");
    EXPECT_STREQ (cw::connectText (state ({ true, false }), true), "接続を停止");
    EXPECT_STREQ (cw::connectText (state ({ false, true }), false), "Reconnect") << "linkUp without enable is not up";
}

TEST (DelayText, DigitsOnlySaturatingAt250)
{
    struct Row { const char* text; std::optional<int> expected; };
    // 4294967297 is 2^32 + 1, so a 32-bit value that wraps would give 1 instead of 250. The long
    // row of zeros ending in 12 shows that length alone may not decide saturation. Blanks are
    // trimmed at the ends but not accepted between digits, and signs, exponents, units and
    // full-width digits give no value.
    const Row rows[] = {
        { "0", 0 }, { "007", 7 }, { "250", 250 }, { "251", 250 }, { "300", 250 }, { " 12 ", 12 }, { "\t9\r\n", 9 },
        { "4294967297", 250 }, { "0000000000000000000000000000000000000012", 12 },
        { "9999999999999999999999999999999999999999", 250 },
        { "", std::nullopt }, { "   ", std::nullopt }, { "-5", std::nullopt }, { "+5", std::nullopt },
        { "1e2", std::nullopt }, { "1 2", std::nullopt }, { "１２", std::nullopt }, { "12ms", std::nullopt },
    };

    for (const auto& r : rows)
        EXPECT_EQ (cw::parseDelayText (r.text), r.expected) << '"' << r.text << '"';

    // The view gets its length explicitly because a C string would end at the NUL and parse as 1.
    // The literal is split so that the 2 is not read as part of the octal escape.
    EXPECT_EQ (cw::parseDelayText (std::string_view ("1\0" "2", 3)), std::nullopt);
}

TEST (DelayText, RandomTextsMatchAReferenceParse)
{
    // A fixed seed gives the same texts on every run, so a failure can be repeated.
    std::mt19937 random (20240517);
    // The last three bytes are a full-width digit in UTF-8. They are drawn one at a time, so the
    // parser mostly sees them as broken sequences.
    const std::string alphabet = "0123456789 \t-+e.x\xEF\xBC\x91";

    for (int i = 0; i < 20000; ++i)
    {
        std::string t;
        // Up to 44 characters, well past the 20 digits that a 64-bit integer can hold.
        const int length = int (random() % 45);
        // Half of the texts are digits only, because mixed texts of any length would rarely form a
        // valid number.
        const bool digitsOnly = random() % 2 == 0;

        for (int k = 0; k < length; ++k)
            t += digitsOnly ? char ('0' + random() % 10) : alphabet[random() % alphabet.size()];

        // Reference: trim, digits only, compare as a decimal number.
        const auto first = t.find_first_not_of (" \t");
        // Stays empty for blank texts and for those with a character other than a digit inside;
        // the parser has to report both as no value.
        std::optional<int> expected;

        if (first != std::string::npos)
        {
            const auto core = t.substr (first, t.find_last_not_of (" \t") - first + 1);

            if (core.find_first_not_of ("0123456789") == std::string::npos)
            {
                // For a text of zeros find_first_not_of returns npos, which substr would reject
                // with an exception. Capping it at the size gives an empty string instead, which
                // counts as 0 below.
                const auto digits = core.substr (std::min (core.find_first_not_of ('0'), core.size()));
                // Without leading zeros, more than three digits means at least 1000, so 250 is
                // certain and std::stoi is not asked to convert a number it would throw on. "0012"
                // becomes "12" and gives 12; "999" is converted and capped at 250.
                expected = digits.size() > 3 ? 250 : std::min (250, digits.empty() ? 0 : std::stoi (digits));
            }
        }

        ASSERT_EQ (cw::parseDelayText (t), expected) << '"' << t << '"';
    }
}

//==============================================================================
TEST (QualityTexts, HeadingTooltipAndStatusOrder)
{
    // The heading follows the presets of both sides, but the iOS preset counts only when the third
    // argument says its channel is ready. That is why the same pair gives "Bitrate" on the next
    // line.
    EXPECT_STREQ (cw::bitrateHeading (66, 0, true, false), "Bitrate / Format");
    EXPECT_STREQ (cw::bitrateHeading (66, 0, false, false), "Bitrate");
    EXPECT_STREQ (cw::bitrateHeading (66, 83, true, true), "ビットレート");
    EXPECT_STREQ (cw::bitrateHeading (107, 0, true, false), "Format");
    EXPECT_STREQ (cw::bitrateHeading (0, 106, true, true), "ビットレート / 形式");

    EXPECT_EQ (cw::qualityTooltip (66, 0, false, true, false), "DAW   MP3 · 320 kbps\niOS     Same as DAW");
    EXPECT_EQ (cw::qualityTooltip (66, 0, false, false, true), "DAW   MP3 · 320 kbps\niOS     —");
    // Both indices lie past the table and fall back to preset 0, as they do on the panel.
    EXPECT_EQ (cw::qualityTooltip (200, 255, false, true, false), "DAW   Same as DAW\niOS     Same as DAW");
    EXPECT_EQ (cw::qualityTooltip (66, 0, true, true, true), "変換できません。別の形式をお選びください。");

    struct Row { bool failed, pending, synced, ready; const char* en; uint32_t colour; };
    // The conditions are tested from left to right. The first row has all of them set and must
    // read "Failed"; each later row clears one more, down to the plain output text.
    const Row rows[] = {
        { true, true, true, true, "Failed", cw::colour::failed },
        { false, true, true, true, "Preparing", cw::colour::protect },
        { false, false, true, true, "USB Synced", cw::colour::synced },
        { false, false, false, true, "USB Syncing", cw::colour::neutral },
        { false, false, false, false, "Output", cw::colour::neutral },
    };

    for (const auto& r : rows)
    {
        const auto status = cw::qualityStatus (r.failed, r.pending, r.synced, r.ready);
        EXPECT_STREQ (status.text->en, r.en);
        EXPECT_EQ (status.colour, r.colour) << r.en;
    }
}

struct EnginePredicates : ::testing::Test
{
    // The preview worker runs without its thread, so no answer can arrive in the middle of a test
    // and a pending preview stays pending.
    cw::Engine engine { cw::CodecPreviewWorker::WithoutThread::forTests };

    // The iOS side counts as ready only with both flags set; either one alone is not enough for a
    // synced state.
    void readyIos()
    {
        engine.iosQualityChannel.store (true);
        engine.linkUp.store (true);
    }
};

TEST_F (EnginePredicates, PendingOnlyForAnUnansweredDawPreset)
{
    EXPECT_FALSE (engine.isDawPreviewPending()) << "no DAW preset";

    // A DAW preset other than 0 needs an answer from the preview worker, so storing it makes the
    // preview pending.
    engine.quality.store (cw::qualityWord::make (66, 66, true, false, 2, 48000));
    EXPECT_TRUE (engine.isDawPreviewPending()) << "the worker has not answered";

    engine.bypassed.set();
    EXPECT_FALSE (engine.isDawPreviewPending());
    engine.bypassed.clear();

    engine.setBounceProtection (true);
    EXPECT_FALSE (engine.isDawPreviewPending());
    // The whole word is compared, serial and rate included, so asking about the preview may not
    // have altered it either.
    EXPECT_EQ (engine.quality.load(), cw::qualityWord::make (66, 66, true, false, 2, 48000)) << "not re-keyed while protected";
}

TEST_F (EnginePredicates, SyncedNeedsTheAppsWordExactly)
{
    const auto word = cw::qualityWord::make (0, 83, false, false, 5, 48000);
    // The app reports the word it has applied. Synced means that this report equals the engine's
    // own word bit for bit, not just that the presets agree.
    engine.quality.store (word);
    engine.appQuality.store (word);
    EXPECT_FALSE (engine.isIosQualitySynced()) << "no quality channel";

    readyIos();
    EXPECT_TRUE (engine.isIosQualitySynced()) << "DAW preset 0: the worker is not asked";

    // The serial starts at bit 24, so this raises it from 5 to 6 and leaves the rest of the word
    // alone.
    engine.appQuality.store (word + (uint64_t (1) << 24));
    EXPECT_FALSE (engine.isIosQualitySynced()) << "another serial";

    // The matching word is put back first, so the cleared link flag is the only reason left for
    // not being synced.
    engine.appQuality.store (word);
    engine.linkEnabled.clear();
    EXPECT_FALSE (engine.isIosQualitySynced());
    engine.linkEnabled.set();

    // A rate change re-keys the word, so the app's report no longer matches.
    engine.sampleRate.store (44100);
    EXPECT_FALSE (engine.isIosQualitySynced());
    // The rate is part of the word, and the stored word now carries the new one.
    EXPECT_EQ (cw::qualityWord::rate (engine.quality.load()), 44100);
}

} // namespace
