/*
 * Checks the saved-state encoder, its decoder and the sample-rate filter with tables of inputs and
 * exact results. The encoder rounds a fractional delay to fit the record, whereas the decoder and
 * the rate filter turn down what doesn't fit. The functions keep no state, so the rows are
 * independent.
 */
#include "plugin/SampleRate.h"
#include "plugin/SavedState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{

TEST (SavedState, EncodesParameterValues)
{
    struct Row { float align, delay; std::array<uint8_t, 5> bytes; };
    // 0.5 and 0.49 sit either side of the align threshold. 12.5 goes down and 13.5 goes up, which
    // plain half-up rounding would not do; 7.51 isn't a tie and goes to 8.
    const Row rows[] = {
        { 0.0f,   0.0f,   { 'M', 'V', 1, 0, 0 } },
        { 1.0f,   250.0f, { 'M', 'V', 1, 1, 250 } },
        { 0.5f,   100.0f, { 'M', 'V', 1, 1, 100 } },
        { 0.49f,  12.5f,  { 'M', 'V', 1, 0, 12 } },   // ties to even
        { 0.0f,   13.5f,  { 'M', 'V', 1, 0, 14 } },
        { 0.0f,   7.51f,  { 'M', 'V', 1, 0, 8 } },
    };

    for (const auto& r : rows)
        EXPECT_EQ (cw::encodeSavedState (r.align, r.delay), r.bytes) << r.align << " " << r.delay;
}

TEST (SavedState, AcceptsOnlyTheExactRecord)
{
    struct Row { const char* name; std::vector<uint8_t> bytes; bool accepted; bool align; int delay; };
    const Row rows[] = {
        { "defaults",      { 'M', 'V', 1, 0, 0 },      true,  false, 0 },
        { "maximum",       { 'M', 'V', 1, 1, 250 },    true,  true,  250 },
        { "sixth byte",    { 'M', 'V', 1, 1, 250, 0 }, false, false, 0 },
        { "four bytes",    { 'M', 'V', 1, 1 },         false, false, 0 },
        { "empty",         {},                         false, false, 0 },
        { "version 0",     { 'M', 'V', 0, 1, 10 },     false, false, 0 },
        { "version 2",     { 'M', 'V', 2, 1, 10 },     false, false, 0 },
        { "align 2",       { 'M', 'V', 1, 2, 10 },     false, false, 0 },
        { "delay 251",     { 'M', 'V', 1, 0, 251 },    false, false, 0 },
        { "delay 255",     { 'M', 'V', 1, 0, 255 },    false, false, 0 },
        { "magic case",    { 'm', 'v', 1, 0, 0 },      false, false, 0 },
        { "swapped magic", { 'V', 'M', 1, 0, 0 },      false, false, 0 },
    };

    for (const auto& r : rows)
    {
        // data() on an empty vector may or may not be null, so null is passed outright to make the
        // empty row the same everywhere.
        const auto state = cw::decodeSavedState (r.bytes.empty() ? nullptr : r.bytes.data(), r.bytes.size());
        ASSERT_EQ (state.has_value(), r.accepted) << r.name;

        if (state)
        {
            EXPECT_EQ (state->align, r.align) << r.name;
            EXPECT_EQ (state->delayMs, r.delay) << r.name;
        }
    }

    // The null and size checks are tried one at a time, with the other argument valid.
    const uint8_t valid[] = { 'M', 'V', 1, 0, 0 };
    EXPECT_FALSE (cw::decodeSavedState (nullptr, 5));
    EXPECT_FALSE (cw::decodeSavedState (valid, 0));
}

TEST (SampleRate, KeepsOnlyWholeRatesInRange)
{
    constexpr auto inf = std::numeric_limits<double>::infinity();
    struct Row { double hz; int stored; };
    // 47999.999 is refused instead of rounded to 48000, and 1e300 is whole but far beyond int, so
    // the range check has to come before the conversion.
    const Row rows[] = {
        { 8000.0, 8000 }, { 44100.0, 44100 }, { 48000.0, 48000 }, { 192000.0, 192000 }, { 32000.0, 32000 },
        { 7999.0, 0 }, { 192001.0, 0 }, { 44100.5, 0 }, { 47999.999, 0 }, { -48000.0, 0 }, { 0.0, 0 },
        { std::nan (""), 0 }, { inf, 0 }, { -inf, 0 }, { 1e300, 0 },
    };

    for (const auto& r : rows)
        EXPECT_EQ (cw::usableSampleRate (r.hz), r.stored) << r.hz;
}

} // namespace
