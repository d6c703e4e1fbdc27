/*
 * Plays synthetic host positions into a BarBeatTracker, one audio block at a time, and compares
 * the packed 32-bit word it returns with one built separately by the helpers here. Positions come
 * from a simulated host, and tests edit single fields to add a bar count, drop the sample time or
 * make the position unusable. The tracker carries state between blocks: the predicted next
 * position, the last bar number and a history of bar starts. The order of steps within a test
 * therefore matters, and clear() begins each fresh scenario.
 */
#include "plugin/BarBeatTracker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{

using namespace cw;

// Bit 31 is set, the bar takes 18 bits from bit 13, and the beat is stored as beat + 1 from bit 6.
// Bar 1, beat 0 gives 0x80000000 | 0x2000 | 0x40. The mask keeps a negative bar, in two's
// complement, inside its field.
constexpr uint32_t word (int64_t bar, int beat)
{
    return 0x80000000u | (uint32_t (bar) & 0x3FFFFu) << 13 | uint32_t (beat + 1) << 6;
}

// The bar field holds 0x20000, the lowest 18-bit value (-131072), reserved for a beat whose bar
// number is unknown.
constexpr uint32_t noBarWord (int beat) { return 0x80000000u | 0x20000u << 13 | uint32_t (beat + 1) << 6; }

int64_t barOf (uint32_t w)
{
    const auto field = int64_t ((w >> 13) & 0x3FFFF);
    // Sign extension: a field of 0x3FFFF reads as 0x3FFFF - 0x40000 = -1.
    return field >= 0x20000 ? field - 0x40000 : field;
}

// A host at 120 bpm and 48 kHz (24000 samples per quarter note) in a fixed
// time signature, reporting sample time, ppq and the last bar start.
struct Host
{
    int numerator = 4, denominator = 4;
    bool playing = true;

    // Multiplying before dividing keeps bars in eighths exact: 7/8 gives 7 * 4 * 24000 / 8 =
    // 84000.
    int64_t barSamples() const { return int64_t (numerator) * 4 * 24000 / denominator; }

    PlayHeadPosition at (int64_t sample) const
    {
        PlayHeadPosition p;
        p.timeInSamples = sample;
        p.ppqPosition = double (sample) / 24000.0;
        // Integer division rounds down to the bar line: in 4/4, sample 100000 gives 96000, which
        // is ppq 4.0. This holds for samples from 0 up, since division rounds negative ones
        // towards zero.
        p.ppqPositionOfLastBarStart = double ((sample / barSamples()) * barSamples()) / 24000.0;
        p.bpm = 120.0;
        p.timeSignature = PlayHeadPosition::TimeSignature { numerator, denominator };
        p.isPlaying = playing;
        return p;
    }
};

uint32_t step (BarBeatTracker& t, const PlayHeadPosition& p, int frames)
{
    return t.update (p, frames, 48000, p.reportsTransport());
}

TEST (BarBeatTracker, FirstBarAndBeatFromBarStartZero)
{
    BarBeatTracker t;
    t.clear();
    Host host;
    EXPECT_EQ (step (t, host.at (0), 512), word (1, 0));
    EXPECT_EQ (word (1, 0), 0x80000000u | (1u << 13) | (1u << 6));
    EXPECT_EQ (t.history[0].bar, 1);
    EXPECT_TRUE (t.expectedSampleValid);
    EXPECT_EQ (t.expectedSample, 512);

    // 6/8 at ppq 1.5 after bar start 0: beat index 3.
    PlayHeadPosition p;
    p.ppqPosition = 1.5;
    p.ppqPositionOfLastBarStart = 0.0;
    p.timeSignature = PlayHeadPosition::TimeSignature { 6, 8 };
    t.clear();
    // Beats are counted in units of the denominator: 1.5 quarter notes are 1.5 * 8 / 4 = 3
    // eighths.
    EXPECT_EQ (step (t, p, 512), word (1, 3));
}

TEST (BarBeatTracker, CountsBarsAcrossBarLinesAndFindsThemAgain)
{
    struct Signature { int numerator, denominator; };

    for (const auto sig : { Signature { 4, 4 }, Signature { 7, 8 }, Signature { 6, 8 }, Signature { 5, 8 }, Signature { 3, 8 } })
    {
        SCOPED_TRACE (std::to_string (sig.numerator) + "/" + std::to_string (sig.denominator));
        BarBeatTracker t;
        t.clear();
        Host host;
        host.numerator = sig.numerator;
        host.denominator = sig.denominator;

        // The bars here last 96000, 84000, 72000, 60000 and 36000 samples, all multiples of 1000,
        // so a block starts exactly on each bar line.
        const int block = 1000;
        for (int64_t s = 0; s < 12 * host.barSamples(); s += block)
        {
            const auto w = step (t, host.at (s), block);
            const int64_t bar = s / host.barSamples() + 1;
            const auto beat = int ((s % host.barSamples()) / (96000 / sig.denominator));
            ASSERT_EQ (w, word (bar, beat)) << "sample " << s;
        }

        // Jumps back to bar starts already seen keep their numbers.
        for (int64_t bar : { 3, 11, 1, 7 })
        {
            const auto w = step (t, host.at ((bar - 1) * host.barSamples() + 10), block);
            EXPECT_EQ (barOf (w), bar);
        }

        // A bar start never seen, reached by a jump: a beat but no bar.
        EXPECT_EQ (step (t, host.at (40 * host.barSamples() + 5), block), noBarWord (0));
    }
}

TEST (BarBeatTracker, HostBarCountWinsOverAContradictingHistory)
{
    BarBeatTracker t;
    t.clear();
    Host host;

    for (int64_t s = 0; s < 3 * host.barSamples(); s += 4000)
        step (t, host.at (s), 4000);
    ASSERT_EQ (t.lastBar, 3);

    auto p = host.at (host.barSamples());
    // barCount counts from zero, so 9 names bar 10. The tracker has recorded this bar start as bar
    // 2, and that clash discards its numbering.
    p.barCount = 9;
    EXPECT_EQ (barOf (step (t, p, 4000)), 10);

    int entries = 0;
    for (const auto& e : t.history)
        entries += e.numerator != 0 ? 1 : 0;
    EXPECT_EQ (entries, 1) << "history emptied, the host's number recorded";

    // The old numbering of bar 3's start is gone.
    EXPECT_EQ (step (t, host.at (2 * host.barSamples() + 7), 4000), noBarWord (0));

    // Within the bar the tracker is in, a host count that differs renumbers
    // it and drops the history too.
    auto back = host.at (host.barSamples());
    // The step before left the tracker without a bar number, so the host's count is needed again
    // to resume at bar 10. Plain positions then count on to 11.
    back.barCount = 9;
    step (t, back, 4000);
    for (int64_t s = host.barSamples() + 4000; s < 3 * host.barSamples() - 4000; s += 4000)
        step (t, host.at (s), 4000);
    ASSERT_EQ (t.lastBar, 11);
    // Directly continues the last block (280000 + 4000 = 284000), so without the host's count this
    // would still be bar 11.
    auto r = host.at (3 * host.barSamples() - 4000);
    r.barCount = 29;
    EXPECT_EQ (barOf (step (t, r, 4000)), 30);
    EXPECT_EQ (step (t, host.at (host.barSamples() + 1), 4000), noBarWord (0)) << "bar 10's entry is gone";

    // A bar count equal to the largest int64 counts as none.
    auto q = host.at (5 * host.barSamples());
    q.barCount = std::numeric_limits<int64_t>::max();
    EXPECT_EQ (step (t, q, 4000), noBarWord (0));
}

TEST (BarBeatTracker, HistoryKeepsTheLast64Bars)
{
    BarBeatTracker t;
    t.clear();
    Host host;

    // Start at bar 2 (host's count), then count 64 more bars: 65 entries.
    auto p = host.at (host.barSamples());
    p.barCount = 1;
    step (t, p, 4800);

    for (int64_t s = host.barSamples() + 4800; s < 66 * host.barSamples(); s += 4800)
        step (t, host.at (s), 4800);
    ASSERT_EQ (t.lastBar, 66);
    // 65 entries in 64 slots wrap the write position to 65 - 64 = 1; the last entry replaced bar 2
    // in slot 0.
    EXPECT_EQ (t.historyIndex, 1);

    EXPECT_EQ (step (t, host.at (host.barSamples() + 3), 4800), noBarWord (0)) << "bar 2 was overwritten";
    EXPECT_EQ (barOf (step (t, host.at (2 * host.barSamples() + 3), 4800)), 3);
    EXPECT_EQ (barOf (step (t, host.at (65 * host.barSamples() + 3), 4800)), 66);
}

TEST (BarBeatTracker, UnusablePositionsForgetTheLastBar)
{
    static constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    static constexpr double inf = std::numeric_limits<double>::infinity();

    struct Row { const char* name; void (*change) (PlayHeadPosition&); };
    // An offset of exactly 4.0 quarters already belongs to the next bar in 4/4, so the accepted
    // range excludes the bar's end. In the overflow row both values are finite but their
    // difference is infinite.
    const Row rows[] = {
        { "past the bar",          [] (PlayHeadPosition& p) { p.ppqPositionOfLastBarStart = *p.ppqPosition - 4.0; } },
        { "before the bar start",  [] (PlayHeadPosition& p) { p.ppqPositionOfLastBarStart = *p.ppqPosition + 0.5; } },
        { "no ppq",                [] (PlayHeadPosition& p) { p.ppqPosition.reset(); } },
        { "no bar start",          [] (PlayHeadPosition& p) { p.ppqPositionOfLastBarStart.reset(); } },
        { "no time signature",     [] (PlayHeadPosition& p) { p.timeSignature.reset(); } },
        { "ppq NaN",               [] (PlayHeadPosition& p) { p.ppqPosition = nan; } },
        { "bar start infinite",    [] (PlayHeadPosition& p) { p.ppqPositionOfLastBarStart = -inf; } },
        { "numerator 0",           [] (PlayHeadPosition& p) { p.timeSignature->numerator = 0; } },
        { "denominator negative",  [] (PlayHeadPosition& p) { p.timeSignature->denominator = -4; } },
        { "span overflows",        [] (PlayHeadPosition& p) { p.ppqPosition = 1e308; p.ppqPositionOfLastBarStart = -1e308; } },
        { "beat above 126",        [] (PlayHeadPosition& p) { p.timeSignature = PlayHeadPosition::TimeSignature { 200, 4 }; p.ppqPosition = 130.0; p.ppqPositionOfLastBarStart = 0.0; } },
    };

    Host host;

    for (const auto& r : rows)
    {
        BarBeatTracker t;
        t.clear();
        step (t, host.at (0), 512);
        step (t, host.at (512), 512);
        // Without a known bar at this point, the later check that it was forgotten would prove
        // nothing.
        ASSERT_EQ (t.lastBar, 1);

        auto p = host.at (1024 + host.barSamples());
        r.change (p);
        EXPECT_EQ (step (t, p, 512), BarBeatTracker::noPositionWord) << r.name;

        // Beat 130 would be stored as 131, above the 127 that seven bits hold, so there is no
        // word. The position itself is usable, and nothing is asked of lastBar.
        if (std::string (r.name) != "beat above 126")
        {
            EXPECT_EQ (t.lastBar, BarBeatTracker::noBar) << r.name;
        }
    }

    // INT_MAX beats per bar: a valid position, but no beat field.
    BarBeatTracker t;
    t.clear();
    auto p = host.at (0);
    p.timeSignature = PlayHeadPosition::TimeSignature { std::numeric_limits<int32_t>::max(), 4 };
    p.ppqPosition = 1e6;
    EXPECT_EQ (step (t, p, 512), BarBeatTracker::noPositionWord);
}

TEST (BarBeatTracker, OnlyARunningTransportPredictsTheNextBlock)
{
    BarBeatTracker t;
    t.clear();
    Host host;
    host.playing = false;

    step (t, host.at (96000), 512);
    EXPECT_FALSE (t.expectedSampleValid);
    EXPECT_FALSE (t.expectedPpqValid);

    // The next bar of a stopped host is never contiguous: no counted bar.
    EXPECT_EQ (step (t, host.at (2 * 96000), 512), noBarWord (0));

    // A position without transport (no sample time, not playing) predicts ppq.
    auto p = host.at (0);
    p.timeInSamples.reset();
    t.clear();
    step (t, p, 480);
    EXPECT_FALSE (t.expectedSampleValid);
    ASSERT_TRUE (t.expectedPpqValid);
    // 480 frames at 24000 per quarter note advance ppq by 0.02.
    EXPECT_DOUBLE_EQ (t.expectedPpq, 480.0 / 24000.0);

    // Sample times near the int64 limit predict nothing rather than overflow.
    auto q = host.at (0);
    // Adding the block's 512 frames would pass the limit by 412.
    q.timeInSamples = std::numeric_limits<int64_t>::max() - 100;
    host.playing = true;
    q.isPlaying = true;
    t.clear();
    step (t, q, 512);
    EXPECT_FALSE (t.expectedSampleValid);
}

} // namespace
