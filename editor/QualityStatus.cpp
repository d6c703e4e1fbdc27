/*
 * Picks the words and colours that describe codec quality from flags and preset indices its
 * callers pass in; only the status word comes from the engine.
 */
#include "QualityStatus.h"

#include "plugin/CodecPresets.h"
#include "plugin/Engine.h"

namespace cw
{

uint64_t qualityWordForStatus (Engine& engine) noexcept
{
    return engine.qualityWordForStatus();
}

QualityStatus qualityStatus (bool failed, bool pending, bool synced, bool iosReady) noexcept
{
    if (failed)   return { &text::statusFailed, colour::failed };
    if (pending)  return { &text::statusPreparing, colour::protect };
    if (synced)   return { &text::statusSynced, colour::synced };
    if (iosReady) return { &text::statusSyncing, colour::neutral };
    return { &text::statusOutput, colour::neutral };
}

const char* bitrateHeading (int daw, int ios, bool iosReady, bool ja) noexcept
{
    // The iOS preset counts only while iOS is ready: DAW 70 with iOS 5 gives the mixed heading
    // when ready, but the bitrate heading when not.
    if (iosReady && isBitrateRow (daw) != isBitrateRow (ios))
        return text::headingMixed.pick (ja);

    return (isBitrateRow (daw) ? text::headingBitrate : text::headingFormat).pick (ja);
}

std::string qualityTooltip (int daw, int ios, bool failed, bool iosReady, bool ja)
{
    if (failed)
        return text::qualityFailed.pick (ja);

    std::string tip = text::tooltipDaw.pick (ja);
    // displayPreset keeps the lookup within rows 0 to 110, so 111 and -1 both show the label of
    // row 0.
    tip += codecPresets[displayPreset (daw)].label;
    tip += text::tooltipIos.pick (ja);
    tip += iosReady ? codecPresets[displayPreset (ios)].label : text::dash.pick (ja);
    return tip;
}

} // namespace cw
