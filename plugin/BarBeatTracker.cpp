/*
 * Numbers the bar and beat of each audio block and packs them into one 32-bit word. update first
 * tests whether the block continues the last one, then validates the position, settles the bar
 * number, and finally stores the last bar and predicts where the next block should start. The
 * number comes from the host's count, the unchanged last bar, a bar starting at zero, one step
 * past the last bar, or the history. Early returns forget the last bar but keep the history, so a
 * later block can find its number again.
 */
#include "BarBeatTracker.h"

#include <cmath>
#include <limits>

namespace cw
{

namespace
{
    constexpr int64_t int64Max = std::numeric_limits<int64_t>::max();

    bool nearlyEqual (double a, double b) noexcept
    {
        return std::abs (a - b) <= BarBeatTracker::ppqTolerance;
    }

    uint32_t barBeatWord (int64_t bar, double beat) noexcept
    {
        // The beat field has 7 bits and holds index + 1, so index 126 (stored as 127) is the
        // largest that fits.
        if (beat > 126.0)
            return BarBeatTracker::noPositionWord;

        // A bar outside 18 bits becomes 0x20000, the same pattern noBar gives. Bar 5 with beat
        // index 2 packs to 0x8000A0C0.
        const auto barField = (bar >= -131072 && bar <= 131071) ? uint32_t (bar) & 0x3FFFFu : 0x20000u;
        return 0x80000000u | barField << 13 | uint32_t (int (beat) + 1) << 6;
    }
}

void BarBeatTracker::emptyHistory() noexcept
{
    // historyIndex may stay where it is, because lookups scan the whole array and skip entries
    // whose numerator is 0.
    for (auto& e : history)
        e = Entry {};
}

void BarBeatTracker::clear() noexcept
{
    emptyHistory();
    historyIndex = 0;
    forgetLastBar();
    lastPpq = 0.0;
    expectedSample = 0;
    expectedPpq = 0.0;
    clearPredictions();
}

void BarBeatTracker::forgetLastBar() noexcept
{
    // A zero numerator never equals a validated one, so the next block cannot pass as the same
    // bar.
    lastBarStartPpq = 0.0;
    lastNumerator = 0;
    lastDenominator = 0;
    lastBar = noBar;
}

void BarBeatTracker::clearPredictions() noexcept
{
    expectedSampleValid = false;
    expectedPpqValid = false;
}

void BarBeatTracker::record (double barStartPpq, int32_t numerator, int32_t denominator, int64_t bar) noexcept
{
    history[historyIndex] = { barStartPpq, numerator, denominator, bar };
    // The ring wraps after 64 entries, and the oldest is then overwritten.
    historyIndex = (historyIndex + 1) % historySize;
}

uint32_t BarBeatTracker::update (const PlayHeadPosition& position, int frames, int sampleRate, bool transportReported) noexcept
{
    // Contiguity: the block starts where the last one predicted, by sample
    // time when both have one, else by quarter notes.
    bool contiguous = false;

    if (position.timeInSamples && expectedSampleValid)
    {
        contiguous = *position.timeInSamples == expectedSample;
        // A prediction serves one block only; it is dropped before any early return so that a
        // stale one cannot match later.
        clearPredictions();

        if (! position.ppqPosition)
        {
            forgetLastBar();
            return noPositionWord;
        }
    }
    else
    {
        if (! position.ppqPosition)
        {
            clearPredictions();
            forgetLastBar();
            return noPositionWord;
        }

        // Reached when either side lacks a sample time.
        contiguous = expectedPpqValid && nearlyEqual (*position.ppqPosition, expectedPpq);
        clearPredictions();
    }

    const double ppq = *position.ppqPosition;

    if (! position.timeSignature || ! position.ppqPositionOfLastBarStart)
    {
        forgetLastBar();
        return noPositionWord;
    }

    const double barStart = *position.ppqPositionOfLastBarStart;
    const auto numerator = position.timeSignature->numerator;
    const auto denominator = position.timeSignature->denominator;

    if (! std::isfinite (ppq) || ! std::isfinite (barStart) || numerator <= 0 || denominator <= 0)
    {
        forgetLastBar();
        return noPositionWord;
    }

    // In units of the denominator's note value. May overflow to infinity for
    // far-apart finite positions, which the range test refuses.
    const double beatPos = double (denominator) * 0.25 * (ppq - barStart);

    // Written as a negated range so that NaN fails too. In 6/8, a position 1.5 quarter notes into
    // the bar gives 8 * 0.25 * 1.5 = 3.0, beat index 3.
    if (! (beatPos >= 0.0 && beatPos < double (numerator)))
    {
        forgetLastBar();
        return noPositionWord;
    }

    const double beat = std::floor (beatPos);
    const bool sameSignature = numerator == lastNumerator && denominator == lastDenominator;
    const bool sameBar = sameSignature && nearlyEqual (lastBarStartPpq, barStart);

    // The host counts from 0 and the word from 1; the maximum is refused because adding 1 would
    // overflow.
    int64_t t = (position.barCount && *position.barCount != int64Max) ? *position.barCount + 1 : noBar;
    int64_t bar = noBar;
    bool lookUp = true;

    if (t == noBar)
    {
        if (sameBar)
        {
            bar = lastBar;
            lookUp = false;
        }
        else if (std::abs (barStart) <= ppqTolerance)
        {
            // Without a host count, the bar starting at quarter note 0 is bar 1.
            t = 1;
        }
        else if (contiguous && ppq >= lastPpq && lastBar != noBar && lastBar != int64Max
                 && std::abs (double (lastNumerator) * 4.0 / double (lastDenominator) + lastBarStartPpq - barStart) <= ppqTolerance)
        {
            t = lastBar + 1;   // the bar starting exactly one bar after the last
        }
    }
    else if (sameBar)
    {
        if (lastBar != t)
        {
            // The same bar start now has another number, so the older entries follow a numbering
            // that no longer holds.
            if (lastBar != noBar)
                emptyHistory();

            record (barStart, numerator, denominator, t);
        }

        bar = t;
        lookUp = false;
    }

    if (lookUp)
    {
        const Entry* found = nullptr;

        for (const auto& e : history)
        {
            if (e.numerator != 0 && nearlyEqual (e.barStartPpq, barStart))
            {
                found = &e;
                break;
            }
        }

        if (found != nullptr && found->numerator == numerator && found->denominator == denominator
            && (t == noBar || t == found->bar))
        {
            bar = found->bar;
        }
        else
        {
            // A bar start numbered differently before: the history no longer
            // matches the host's timeline.
            if (found != nullptr)
                emptyHistory();

            if (t != noBar)
                record (barStart, numerator, denominator, t);

            // Stays noBar when neither the host, the counting nor the history gave a number; the
            // beat is still reported.
            bar = t;
        }
    }

    lastBarStartPpq = barStart;
    lastNumerator = numerator;
    lastDenominator = denominator;
    lastBar = bar;
    lastPpq = ppq;

    // A stopped transport leaves no prediction, so the first block after it is not contiguous.
    if (frames > 0 && (position.isPlaying || ! transportReported))
    {
        if (position.timeInSamples && *position.timeInSamples <= int64Max - frames)
        {
            expectedSample = *position.timeInSamples + frames;
            expectedSampleValid = true;
        }

        if (position.bpm && std::isfinite (*position.bpm) && *position.bpm > 0.0 && sampleRate > 0)
        {
            // At 120 bpm and 48000 Hz, 480 frames advance the position by 0.02 quarter notes.
            expectedPpq = ppq + *position.bpm / (double (sampleRate) * 60.0) * double (frames);
            expectedPpqValid = true;
        }
    }

    return barBeatWord (bar, beat);
}

} // namespace cw
