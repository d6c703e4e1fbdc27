/*
 * Turns engine state into the words and colours the panel shows, and reads a typed delay back into
 * a number. readPanelState copies the engine's values into a PanelState and derivePanelState makes
 * the flags consistent; the text functions then work on that copy without touching the engine.
 * They expect a derived state, and most test conditions in order of priority, so the order of
 * their lines decides what is shown.
 */
#include "PanelTexts.h"

#include "plugin/Engine.h"

#include <charconv>

namespace cw
{

// Codes outside 0 to -9, such as 5 or -10, get the general text, so the result always comes from a
// text entry.
const char* linkStatusText (int32_t code, bool japanese) noexcept
{
    // A switch, not a table indexed by the code: no code can read past it.
    switch (code)
    {
        case 0:  return text::linkStatus0.pick (japanese);
        case -1: return text::linkStatus1.pick (japanese);
        case -2: return text::linkStatus2.pick (japanese);
        case -3: return text::linkStatus3.pick (japanese);
        case -4: return text::linkStatus4.pick (japanese);
        case -5: return text::linkStatus5.pick (japanese);
        case -6: return text::linkStatus6.pick (japanese);
        case -7: return text::linkStatus7.pick (japanese);
        case -8: return text::linkStatus8.pick (japanese);
        case -9: return text::linkStatus9.pick (japanese);
        default: return text::linkStatusOther.pick (japanese);
    }
}

PanelState readPanelState (const Engine& engine) noexcept
{
    // The values are loaded one after another, not as one atomic unit, so neighbouring fields may
    // stem from slightly different moments. All texts made from one PanelState still agree with
    // each other.
    PanelState s;
    s.linkEnabled = engine.linkEnabled.isSet();
    s.linkUp = engine.linkUp.load (std::memory_order_acquire);
    s.offline = engine.offline.isSet();
    s.protect = engine.bounceProtect.isSet();
    s.bypassed = engine.bypassed.isSet();
    s.routeOn = engine.routeIos.isSet();
    s.clockSynced = engine.clockSynced.load (std::memory_order_acquire);
    s.alignEnabled = engine.alignEnabled.load (std::memory_order_acquire);
    s.linkStatus = engine.linkStatus.load (std::memory_order_acquire);
    s.sampleRate = engine.sampleRate.load (std::memory_order_acquire);
    s.delayMs = engine.delayMs.load (std::memory_order_acquire);
    s.blockHeaderFlags = engine.blockHeaderFlags.load (std::memory_order_acquire);
    s.lastPacketNs = engine.lastPacketNs.load (std::memory_order_acquire);
    // Relaxed is enough for a count that is only displayed; nothing else is read on the strength
    // of it.
    s.droppedPackets = engine.droppedPackets.load (std::memory_order_relaxed);
    return derivePanelState (s);
}

// The order matters: silent uses linkUp, rateLinkable and routedToIos, which in turn uses the
// widened protect. Example: routeOn with the link disabled, neither protected nor bypassed, gives
// linkUp false, routedToIos true and silent true. Deriving twice changes nothing.
PanelState derivePanelState (PanelState s) noexcept
{
    s.linkUp = s.linkEnabled && s.linkUp;
    s.protect = s.offline || s.protect;
    s.rateLinkable = isLinkableRate (s.sampleRate);
    s.routedToIos = s.routeOn && ! s.protect && ! s.bypassed;
    s.silent = s.routedToIos && ! (s.linkUp && s.rateLinkable);
    return s;
}

const char* routeText (const PanelState& s, bool ja) noexcept
{
    // Protection and bypass come first because both force routedToIos to false; without these
    // exits the later lines would report an ordinary DAW route.
    if (s.protect)                          return text::routeProtected.pick (ja);
    if (s.bypassed)                         return text::routeBypassed.pick (ja);
    // At a linkable rate, silent can only mean that the link is down, so the next line may take
    // the link as up.
    if (s.rateLinkable && s.silent)         return text::routeSilent.pick (ja);
    if (s.rateLinkable && s.routedToIos)    return text::routeIosPlaying.pick (ja);
    if (s.rateLinkable && s.linkUp)         return text::routeDawPlaying.pick (ja);
    if (s.rateLinkable)                     return text::routeConnectUsb.pick (ja);
    // From here on the rate is not linkable, and only the state of the route switch tells the two
    // texts apart.
    if (! s.routeOn)                        return text::routeRateOff.pick (ja);
    return text::routeRateOn.pick (ja);
}

const char* routeButtonText (const PanelState& s, bool compact, bool ja) noexcept
{
    if (compact && ! s.rateLinkable && ! s.protect && ! s.bypassed)
        return (s.routeOn ? text::routeButtonRateOn : text::routeButtonRateOff).pick (ja);

    return text::routeButton.pick (ja);
}

bool isRouteButtonEnabled (const PanelState& s) noexcept
{
    // Off is always possible; on needs a live link at a linkable rate.
    return ! s.protect && ! s.bypassed && (s.routeOn || (s.linkUp && s.rateLinkable));
}

const char* protectionText (const PanelState& s, bool ja) noexcept
{
    // Offline must be tested first, since derivePanelState sets protect for it as well.
    if (s.offline) return text::protectionOffline.pick (ja);
    if (s.protect) return text::protectionOn.pick (ja);
    return text::protectionOff.pick (ja);
}

const char* connectText (const PanelState& s, bool ja) noexcept
{
    if (s.linkUp)      return text::disconnect.pick (ja);
    if (s.linkEnabled) return text::stopRetries.pick (ja);
    return text::reconnect.pick (ja);
}

uint32_t linkColour (const PanelState& s) noexcept
{
    // Silent outranks a live link: with the link up but the rate not linkable, a switched-on route
    // still gives the failed colour.
    if (s.silent) return colour::failed;
    if (s.linkUp) return colour::synced;
    return colour::neutral;
}

std::string linkText (const PanelState& s, uint64_t nowNs, bool ja)
{
    // The three cases before the plain linkUp test are exceptions to it; moved below it, they
    // would never be reached.
    if (s.linkUp && ! s.protect && ! s.rateLinkable)
        return text::linkRatePaused.pick (ja);

    if (s.linkUp && s.protect)
        return text::linkProtected.pick (ja);

    if (s.linkUp && isRecentPacket (nowNs, s.lastPacketNs))
    {
        std::string line = (s.bypassed ? text::streamingMeters : text::streaming).pick (ja);
        line += (s.clockSynced ? text::streamingSynced : text::streamingNoSync).pick (ja);
        line += std::to_string (s.droppedPackets);
        line += text::streamingDropped.pick (ja);
        return line;
    }

    if (s.linkUp)
        return text::linkWaitingSignal.pick (ja);

    // Enabled but not up: the status code explains why.
    if (s.linkEnabled)
        return linkStatusText (s.linkStatus, ja);

    return text::linkOff.pick (ja);
}

std::string kilohertzText (uint32_t hz)
{
    // "%g" of the C locale whatever the process's locale: to_chars never
    // uses the locale's decimal separator; general with 6 significant digits
    // is exactly what "%g" prints (4294967295 Hz gives "4.29497e+06").
    char digits[32];
    // 44100 gives "44.1" and 48000 gives "48", as the general format drops trailing zeros. Six
    // digits with point and exponent fit easily in 32 characters. to_chars adds no terminator,
    // hence the string is built from the range.
    const auto end = std::to_chars (digits, digits + sizeof digits, double (hz) / 1000.0,
                                    std::chars_format::general, 6).ptr;
    return std::string (digits, end) + " kHz";
}

std::string transportText (const PanelState& s, bool ja)
{
    // Header flag bits of the link packet: playing, position valid, frame
    // rate recognised, transport reported.
    constexpr uint32_t playing = 0x01, positionValid = 0x04, frameRateKnown = 0x08, transportKnown = 0x10;

    // Under protection the flags count as 0, so the line shows the dash and the invalid timecode
    // text whatever the last header said.
    const uint32_t flags = s.protect ? 0 : s.blockHeaderFlags;
    // Both bits are needed. Flags 0x15 (playing, position valid, transport reported) show play but
    // an invalid timecode; 0x1D adds the frame rate and makes it valid.
    const bool timecode = (flags & positionValid) != 0 && (flags & frameRateKnown) != 0;

    const char* state = text::dash.pick (ja);

    if ((flags & transportKnown) != 0)
        state = ((flags & playing) != 0 ? text::transportPlay : text::transportStop).pick (ja);

    std::string line = kilohertzText (uint32_t (s.sampleRate));
    line += "   ";
    line += state;
    line += (timecode ? text::timecodeValid : text::timecodeInvalid).pick (ja);
    return line;
}

// Accepts plain digits with white space around them: " 12 " gives 12, while an empty text, "-5",
// "1.5" and "1 2" give nullopt. Numbers above 250 are lowered to 250, not refused.
std::optional<int> parseDelayText (std::string_view t) noexcept
{
    constexpr std::string_view space = " \t\n\v\f\r";
    const auto first = t.find_first_not_of (space);

    if (first == std::string_view::npos)
        return std::nullopt;

    // A non-space character was found above, so the search from the end succeeds too and the
    // length is at least 1.
    t = t.substr (first, t.find_last_not_of (space) - first + 1);

    int value = 0;

    for (const char c : t)
    {
        if (c < '0' || c > '9')
            return std::nullopt;

        // Saturates instead of wrapping: 40 digits still give 250.
        value = value >= 250 ? 250 : value * 10 + (c - '0');
    }

    // Needed for values that pass 250 on their last digit: "300" leaves the loop as 300, since 30
    // was still below the limit. The largest value possible here is 2499.
    return value > 250 ? 250 : value;
}

} // namespace cw
