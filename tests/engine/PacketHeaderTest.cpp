// The per-block header template built from the host's play head.
#include "plugin/PacketHeaderTemplate.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

namespace
{

using namespace cw;
using Rate = PlayHeadPosition::FrameRate;

// A code of 0 means that the combination is not a known rate. Drop has a code only at bases 30, 60
// and 120, and pulldown only where its column is nonzero.
TEST (PacketHeader, FrameRateCodesForEveryBasePulldownAndDrop)
{
    // Codes for { plain, drop, pulldown, pulldown + drop }.
    struct Row { int base; uint32_t codes[4]; };
    // The base is the nominal whole number: 29.97 is base 30 with pulldown, so 29 and 23 are
    // unknown. The INT_MIN and INT_MAX rows check that extreme bases also end at 0.
    const Row rows[] = {
        { 24,  { 1, 0, 7, 0 } },
        { 25,  { 2, 0, 0, 0 } },
        { 30,  { 5, 6, 3, 4 } },
        { 48,  { 9, 0, 8, 0 } },
        { 50,  { 10, 0, 0, 0 } },
        { 60,  { 13, 14, 11, 12 } },
        { 100, { 15, 0, 0, 0 } },
        { 120, { 18, 19, 16, 17 } },
        { 0,   { 0, 0, 0, 0 } },
        { 23,  { 0, 0, 0, 0 } },
        { 29,  { 0, 0, 0, 0 } },
        { -30, { 0, 0, 0, 0 } },
        { 240, { 0, 0, 0, 0 } },
        { INT_MIN, { 0, 0, 0, 0 } },
        { INT_MAX, { 0, 0, 0, 0 } },
    };

    // Bit 1 of the variant is pulldown and bit 0 is drop, which matches the column order: variant
    // 2 is pulldown without drop.
    for (const auto& r : rows)
        for (int variant = 0; variant < 4; ++variant)
            EXPECT_EQ (frameRateCode (Rate { r.base, variant >= 2, (variant & 1) != 0 }), r.codes[variant])
                << r.base << " pulldown " << (variant >= 2) << " drop " << (variant & 1);
}

TEST (PacketHeader, FrameRateAndEditOrigin)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();

    struct Row { const char* name; Rate rate; std::optional<double> origin; uint32_t code; int64_t frames; };
    // The origin is seconds times the true rate, rounded to whole frames. With pulldown, 3600 s at
    // 30 * 1000 / 1001 is 107892.1 and gives 107892; 10 s is 299.7 and gives 300. Halves go away
    // from zero: 0.0625 s at 24 is 1.5 and gives 2, and the negative gives -2. The limit is tested
    // from both sides: 9.2e18 still fits an int64, while 9.3e18 does not and gives 0.
    const Row rows[] = {
        { "29.97 drop",                 { 30, true, true },   3600.0, 4,  107892 },
        { "30 pulldown, 10 s",          { 30, true, false },  10.0,   3,  300 },
        { "25 drop: unknown",           { 25, false, true },  10.0,   0,  0 },
        { "24, half up",                { 24, false, false }, 0.0625, 1,  2 },
        { "24, half down",              { 24, false, false }, -0.0625, 1, -2 },
        { "no origin",                  { 48, false, false }, std::nullopt, 9, 0 },
        { "NaN origin",                 { 60, false, true },  nan,    14, 0 },
        { "infinite origin",            { 60, false, false }, inf,    13, 0 },
        { "origin beyond int64",        { 120, false, false }, 1e300, 18, 0 },
        { "origin below int64",         { 120, false, false }, -1e300, 18, 0 },
        { "largest int64 frame count",  { 100, false, false }, 9.2e16, 15, 9200000000000000000 },
        { "just past int64",            { 100, false, false }, 9.3e16, 15, 0 },
    };

    for (const auto& r : rows)
    {
        PlayHeadPosition p;
        p.frameRate = r.rate;
        p.editOriginTime = r.origin;
        BarBeatTracker tracker;
        tracker.clear();
        const auto h = buildHeaderTemplate (&p, 5, tracker, 256, 48000);

        EXPECT_EQ (h.frameRateCode, r.code) << r.name;
        // The flag follows the rate alone. A missing, infinite or oversized origin sets the frame
        // count to 0 but leaves the rate known.
        EXPECT_EQ ((h.flags & packetFlag::frameRateKnown) != 0, r.code != 0) << r.name;
        EXPECT_EQ (h.timecodeOrigin, r.frames) << r.name;
    }
}

TEST (PacketHeader, TransportFlagsAndPosition)
{
    constexpr uint32_t T = packetFlag::transport, P = packetFlag::playing, V = packetFlag::positionValid, L = packetFlag::looping;

    struct Row { const char* name; std::optional<int64_t> samples; bool playing, looping; uint32_t flags; int64_t position; };
    // Any one of sample time, playing or looping sets the transport flag, but only a sample time
    // makes the position valid. A position of 0 without that flag therefore says nothing, and
    // negative positions down to the int64 minimum pass through unchanged.
    const Row rows[] = {
        { "nothing reported",   std::nullopt, false, false, 0,             0 },
        { "sample time only",   777,          false, false, T | V,         777 },
        { "playing",            -5,           true,  false, T | V | P,     -5 },
        { "playing, no time",   std::nullopt, true,  false, T | P,         0 },
        { "looping only",       std::nullopt, false, true,  T | L,         0 },
        { "everything",         std::numeric_limits<int64_t>::min(), true, true, T | V | P | L, std::numeric_limits<int64_t>::min() },
    };

    for (const auto& r : rows)
    {
        PlayHeadPosition p;
        p.timeInSamples = r.samples;
        p.isPlaying = r.playing;
        p.isLooping = r.looping;
        BarBeatTracker tracker;
        tracker.clear();
        const auto h = buildHeaderTemplate (&p, 99, tracker, 256, 48000);

        EXPECT_EQ (h.flags, packetFlag::noBarBeat | r.flags) << r.name << ": no ppq, so no bar and beat";
        EXPECT_EQ (h.position, r.position) << r.name;
        EXPECT_EQ (h.hostTimeNs, 99u);
        // The template leaves the block length and sample rate at 0, although 256 and 48000 were
        // passed in, so whoever uses it cannot read them from here.
        EXPECT_EQ (h.frames, 0u);
        EXPECT_EQ (h.sampleRate, 0u);
        EXPECT_EQ (h.frameRateCode, 0u);
    }
}

TEST (PacketHeader, WithoutAPositionTheTrackerForgets)
{
    // The same tracker goes through both calls below, because the second one must undo what the
    // first one stored.
    BarBeatTracker tracker;
    tracker.clear();
    PlayHeadPosition p;
    p.ppqPosition = 1.0;
    p.ppqPositionOfLastBarStart = 0.0;
    p.timeSignature = PlayHeadPosition::TimeSignature {};
    p.bpm = 120.0;

    auto h = buildHeaderTemplate (&p, 1, tracker, 256, 48000);
    // The bar number starts at bit 13 and the beat at bit 6. The position is one quarter note past
    // the bar start, and beats count from 1, so it is beat 2.
    EXPECT_EQ (h.flags, 0x80000000u | 1u << 13 | 2u << 6) << "bar 1, beat 2";
    // This must hold before the second call, or the check at the end would pass on a tracker that
    // had never learned anything.
    ASSERT_TRUE (tracker.expectedPpqValid);

    // A null position still yields a usable header, with only the flag for no bar and beat set,
    // and it clears the tracker's last bar and its expected position.
    h = buildHeaderTemplate (nullptr, 2, tracker, 256, 48000);
    EXPECT_EQ (h.flags, packetFlag::noBarBeat);
    EXPECT_EQ (h.position, 0);
    EXPECT_EQ (h.frameRateCode, 0u);
    EXPECT_EQ (h.timecodeOrigin, 0);
    EXPECT_EQ (tracker.lastBar, BarBeatTracker::noBar);
    EXPECT_FALSE (tracker.expectedPpqValid);
}

} // namespace
