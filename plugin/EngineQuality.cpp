/*
 * Keeps the quality selection in one atomic word and replaces it only by compare-and-exchange, so
 * presets, link state, serial and rate change together. Edits, and status reads outside offline
 * and bounce protection, first pass through the re-key step, which resets the presets on a new
 * sample rate and drops a DAW preset whose preview failed. Each replacement carries the next
 * serial, so a caller can tie an edit to the word it last saw.
 */
#include "CodecPresets.h"
#include "Engine.h"

namespace cw
{

using namespace qualityWord;

uint64_t Engine::rekeyQualityWord (int hz) noexcept
{
    auto w = quality.load (std::memory_order_seq_cst);
    uint64_t next = 0;

    // Both sides are clamped 24-bit fields, so an unusable rate matches a stored 0 instead of
    // re-keying on each call.
    if (uint64_t (rate (w)) != rateField (hz))
    {
        next = make (0, 0, true, false, nextSerial (serial (w)), hz);
    }
    else
    {
        const int daw = dawPreset (w);

        // A negated index marks a failed preset: with DAW preset 5 only -5 drops it, while -3
        // leaves the word alone.
        if (daw == 0 || codecWorker.activePreset() != -daw)
            return w;

        // The preview failed on the DAW preset: drop it (a linked iOS preset
        // goes with it) and say so.
        const bool linked = isLinked (w);
        next = make (0, linked ? 0 : iosPreset (w), linked, true, nextSerial (serial (w)), rate (w));
    }

    // One attempt only: the audio thread never loops here. A lost race
    // returns the word the winner stored.
    if (quality.compare_exchange_strong (w, next, std::memory_order_seq_cst))
        return next;

    return w;
}

uint64_t Engine::qualityWordForStatus() noexcept
{
    if (offline.isSet() || bounceProtect.isSet())
        return quality.load (std::memory_order_seq_cst);

    return rekeyQualityWord (sampleRate.load (std::memory_order_acquire));
}

bool Engine::isDawPreviewPending() noexcept
{
    const int daw = dawPreset (qualityWordForStatus());

    if (daw == 0 || offline.isSet() || bounceProtect.isSet() || bypassed.isSet())
        return false;

    return codecWorker.activePreset() != daw;
}

bool Engine::isIosQualitySynced() noexcept
{
    const auto q = qualityWordForStatus();

    if (! isIosQualityReady())
        return false;

    if (offline.isSet() || bounceProtect.isSet() || bypassed.isSet() || hasFailed (q))
        return false;

    // The whole word is compared, so equal presets under an older serial do not count as synced.
    if (appQuality.load (std::memory_order_acquire) != q)
        return false;

    const int daw = dawPreset (q);
    return daw == 0 || codecWorker.activePreset() == daw;
}

bool Engine::applyQualityChange (int index, int type, int hz, uint16_t expectedSerial) noexcept
{
    if (! isPresetIndex (index) || type < editLinked || type > editIosOnly)
        return false;

    if (isPcmPreset (index))
    {
        const auto& row = codecPresets[index];

        // At 48000 Hz this refuses a 96000 Hz row and a 32-bit 48000 Hz row, but lets a 24-bit
        // 48000 Hz row pass.
        if (row.rateHz > hz || (row.rateHz == hz && row.bits == 32))
            return false;
    }

    if (type == editIosOnly ? ! iosQualityChannel.load (std::memory_order_acquire)
                            : ! isPresetSelectable (index))
        return false;

    auto w = rekeyQualityWord (hz);

    for (;;)
    {
        // Checked on each pass, because a failed exchange reloads w: if another writer has moved
        // the serial on, the edit ends here instead of overwriting that change. An expected serial
        // of 0 skips the check.
        if (uint64_t (rate (w)) != rateField (hz) || (expectedSerial != 0 && expectedSerial != serial (w)))
            return false;

        int daw = dawPreset (w);
        int ios = iosPreset (w);

        if (type != editIosOnly)
            daw = index;

        if (type != editDawOnly)
            ios = index;

        const auto next = make (daw, ios, type == editLinked, false, nextSerial (serial (w)), hz);

        // The weak form may fail without a rival write; the loop then simply tries again.
        if (quality.compare_exchange_weak (w, next, std::memory_order_seq_cst))
            return true;
    }
}

bool Engine::requestQuality (int index, int target, uint16_t expectedSerial) noexcept
{
    const int hz = sampleRate.load (std::memory_order_acquire);

    if (! isLinkableRate (hz))
        return false;

    if ((flags.load (std::memory_order_seq_cst) & (flag::bypassed | flag::offline | flag::bounceProtect)) != 0)
        return false;

    if (target == editIosOnly && ! isIosQualityReady())
        return false;

    return applyQualityChange (index, target, hz, expectedSerial);
}

uint16_t Engine::qualitySerial() noexcept
{
    if ((flags.load (std::memory_order_seq_cst) & (flag::offline | flag::bounceProtect)) != 0)
        return serial (quality.load (std::memory_order_seq_cst));

    return serial (rekeyQualityWord (sampleRate.load (std::memory_order_acquire)));
}

} // namespace cw
