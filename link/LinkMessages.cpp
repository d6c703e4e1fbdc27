// The app's messages and the 56-byte control messages sent back.
#include "LinkSession.h"

#include "../platform/SteadyClock.h"
#include "../plugin/CodecPresets.h"
#include "../plugin/Engine.h"

#include <cstring>

namespace cw
{

using namespace linkProtocol;

namespace
{
    // Process-wide: instances of one host never hand out the same token.
    std::atomic<uint32_t> routeTokenCounter { 0 };

    // Either flag alone makes the output dry: the mode then carries modeDry, and no preview counts
    // as pending.
    constexpr uint64_t dryBits = flag::offline | flag::bounceProtect;

    // Control message layout (little-endian): "KTC8", frames 0, then the
    // fields of each type, the type tag at 52.
    struct ControlMessage
    {
        // Zeroed first, so a field that a message type does not set goes out as 0.
        uint8_t bytes[controlMessageSize] = {};

        explicit ControlMessage (uint32_t type) noexcept
        {
            std::memcpy (bytes, "KTC8", 4);
            put32 (52, type);
        }

        void put32 (size_t offset, uint32_t v) noexcept
        {
            // Shifting writes the lowest byte first whatever the machine's byte order: 0x20000
            // becomes 00 00 02 00.
            for (int i = 0; i < 4; ++i)
                bytes[offset + size_t (i)] = uint8_t (v >> (8 * i));
        }

        void put64 (size_t offset, uint64_t v) noexcept
        {
            for (int i = 0; i < 8; ++i)
                bytes[offset + size_t (i)] = uint8_t (v >> (8 * i));
        }
    };

    // Translates the engine's flags and rate into the mode bits the app sees. Different flag words
    // can give the same bits, so equal bits do not prove that nothing changed.
    uint32_t modeBits (uint64_t w, int rate) noexcept
    {
        return ((w & flag::routeIos) != 0 ? modeRouteIos : 0)
             | ((w & flag::bypassed) != 0 ? modeBypassed : 0)
             | ((w & dryBits) != 0 ? modeDry : 0)
             | (isLinkableRate (rate) ? 0 : modeRateNotLinkable);
    }

    int currentRate (const Engine& engine) noexcept
    {
        return engine.sampleRate.load (std::memory_order_acquire);
    }

    uint64_t currentFlags (const Engine& engine) noexcept
    {
        return engine.flags.load (std::memory_order_seq_cst);
    }

    // The DAW output does not run q's DAW preset yet.
    bool isPreviewPending (Engine& engine, uint64_t q) noexcept
    {
        // Preset 0 is never pending, and neither is any preset while the output is dry or
        // bypassed, since the worker's active preset is not compared then.
        const int daw = qualityWord::dawPreset (q);

        return daw != 0
            && (currentFlags (engine) & (dryBits | flag::bypassed)) == 0
            && engine.codecWorker.activePreset() != daw;
    }

    uint32_t qualityStateBits (Engine& engine, uint64_t q) noexcept
    {
        // The low 18 bits of the word go out unchanged, with the pending mark added beside them.
        return uint32_t (q & 0x3FFFF) | (isPreviewPending (engine, q) ? qualityPreviewPending : 0);
    }

    bool sendMode (Engine& engine, int64_t socket, uint32_t bits, uint32_t requestId, uint32_t token) noexcept
    {
        // A token selects the message type: mvc2 offers a proposal to commit, while mvc1 with
        // token 0 only reports or answers.
        ControlMessage m (token != 0 ? mvc2 : mvc1);
        m.put32 (12, bits);
        m.put64 (16, requestId);
        m.put64 (24, token);
        m.put64 (32, 3);          // constants of the format
        m.put64 (40, 2);
        m.put32 (48, 0x20000);
        return LinkSession::sendPacket (engine, socket, m.bytes);
    }

    bool sendClockReply (Engine& engine, int64_t socket, uint64_t message) noexcept
    {
        // Type 0 leaves the tag empty for the three letters "CW8", so its fourth byte stays 0. The
        // ping is echoed at 16, followed by two separate clock readings, the second taken as late
        // as possible before sending.
        ControlMessage m (0);
        std::memcpy (m.bytes + 52, "CW8", 4);
        m.put64 (16, message);
        const auto first = steadyNanoseconds();
        m.put64 (24, first);
        m.put64 (32, steadyNanoseconds());
        return LinkSession::sendPacket (engine, socket, m.bytes);
    }

    bool isTimely (const Engine& engine, uint64_t firstByteNs, uint64_t nowNs) noexcept
    {
        // Age is counted from the message's first byte, so one that trickled in slowly can be too
        // old once complete. The subtraction is unsigned: a first byte later than now wraps to a
        // huge age and is not timely.
        return engine.linkEnabled.isSet()
            && ! engine.stop.load (std::memory_order_acquire)
            && nowNs - firstByteNs < timelyNs;
    }
}

uint32_t LinkSession::nextRouteToken() noexcept
{
    // fetch_add returns the old value, hence the + 1. After 0xFFFFFFFF the sum wraps to 0, which
    // sendMode reads as "no token", so another is drawn and gives 1. Relaxed order is enough
    // because only uniqueness matters.
    auto token = routeTokenCounter.fetch_add (1, std::memory_order_relaxed) + 1;

    if (token == 0)
        token = routeTokenCounter.fetch_add (1, std::memory_order_relaxed) + 1;

    return token;
}

uint32_t LinkSession::modeBitsFor (const Engine& engine, uint64_t flagsWord) noexcept
{
    return modeBits (flagsWord, currentRate (engine));
}

uint32_t LinkSession::currentModeBits (const Engine& engine) noexcept
{
    return modeBitsFor (engine, currentFlags (engine));
}

bool LinkSession::sendRouteReply (Engine& engine, int64_t socket, uint32_t requestId, uint32_t bits, uint32_t token) noexcept
{
    return sendMode (engine, socket, bits, requestId, token);
}

bool LinkSession::sendQualityState (Engine& engine, int64_t socket, LinkSessionState& state, bool force, bool refused)
{
    const int rate = currentRate (engine);
    // While dry, the stored word is reported as it is; otherwise it is first rekeyed to the
    // current rate.
    const auto q = (currentFlags (engine) & dryBits) != 0 ? engine.quality.load (std::memory_order_seq_cst)
                                                          : engine.rekeyQualityWord (rate);
    const auto bits = qualityStateBits (engine, q);

    // The refusal mark is not part of this comparison, so a caller that must deliver a refusal has
    // to pass force.
    if (! force && q == state.lastQualityWord && bits == state.lastQualityBits)
        return true;

    state.lastQualityWord = q;
    state.lastQualityBits = bits;

    ControlMessage m (mvq1);
    m.put32 (8, uint32_t (q >> 40));
    m.put32 (12, bits | (refused ? qualityRefused : 0));
    m.put64 (16, qualityWord::serial (q));
    m.put32 (48, unavailableCodecGroups());
    return sendPacket (engine, socket, m.bytes);
}

bool LinkSession::sendModeIfChanged (Engine& engine, int64_t socket, LinkSessionState& state)
{
    const auto w = currentFlags (engine);
    const int rate = currentRate (engine);
    const auto m = modeBits (w, rate);

    // Equal bits suffice only when no proposal is pending. With one pending, the raw flags and
    // rate must also match its snapshot: moving between two linkable rates leaves the bits alone
    // but still cancels it.
    if (m == state.lastModeBits
        && (state.pendingRequestId == 0 || (w == state.requestFlags && rate == state.requestRate)))
        return true;

    // Any change while a proposal waits for its commit cancels it.
    const auto p = state.pendingRequestId;
    // Cleared before sending, so a late commit finds nothing to apply even if the send fails. The
    // old id goes out with modeNotApplied to tell the app which proposal ended; id 0 marks a plain
    // mode report.
    state.pendingRequestId = 0;

    if (! sendMode (engine, socket, m | (p != 0 ? modeNotApplied : 0), p, 0))
        return false;

    // Recorded only after a successful send, so lastModeBits does not claim a mode that was not
    // sent.
    state.lastModeBits = m;
    return true;
}

bool LinkSession::handleAppMessage (Engine& engine, int64_t socket, uint64_t message, LinkSessionState& state,
                                    uint64_t firstByteNs)
{
    // The upper 32 bits are the type and the lower 32 its argument. The order of the tests below
    // matters, because mvr1 means one thing with argument 0 and another without.
    const auto arg = uint32_t (message);
    const auto type = uint32_t (message >> 32);

    // The opening message: route and quality messages are ignored as such until it has set ready.
    // It also drops any pending proposal, and lastModeBits becomes the baseline that later
    // proposals are checked against.
    if (type == mvr1 && arg == 0)
    {
        state.ready = true;
        state.pendingRequestId = 0;
        state.lastModeBits = currentModeBits (engine);
        return sendMode (engine, socket, state.lastModeBits, 0, 0);
    }

    if (state.ready && type == mvq1 && arg == 0)
    {
        state.qualityOpen = true;
        // Cleared before the channel flag is released, so a thread that acquires the flag as true
        // cannot still see the confirmation from before.
        engine.appQuality.store (0, std::memory_order_release);
        engine.iosQualityChannel.store (true, std::memory_order_release);
        return sendQualityState (engine, socket, state, true, false);
    }

    if (state.qualityOpen && type == mvq2)
    {
        // An argument of 0x00054346 holds serial 5 and passes 0x46 (70) and 0x43 (67) to the
        // engine. Serial 0 or a late message stays refused without reaching the engine.
        const auto serial = uint16_t (arg >> 16);
        bool refused = true;

        if (serial != 0 && isTimely (engine, firstByteNs, steadyNanoseconds()))
            refused = ! engine.requestQuality (int (arg & 0xFF), int ((arg >> 8) & 0xFF), serial);

        return sendQualityState (engine, socket, state, true, refused);
    }

    if (state.qualityOpen && type == mvq3)
    {
        int rate = currentRate (engine);

        // While dry, the word is rekeyed with the rate it already carries instead of the engine's
        // current one.
        if ((currentFlags (engine) & dryBits) != 0)
            rate = qualityWord::rate (engine.quality.load (std::memory_order_seq_cst));

        auto q = engine.rekeyQualityWord (rate);

        // A report counts only for the current serial and with bits 9 to 15 clear. Bit 8 means
        // failure and the low byte is the preset: 0x00070043 says serial 7 applied preset 67,
        // 0x00070143 that it failed.
        if ((arg & 0xFE00) == 0 && (arg >> 16) == qualityWord::serial (q))
        {
            if ((arg & 0x100) != 0)
            {
                // The app could not apply it: drop the iOS preset (and a
                // linked DAW preset with it). One swap; a lost race means
                // the word moved on and this report is stale.
                using namespace qualityWord;
                const auto next = isLinked (q) ? make (0, 0, true, true, nextSerial (serial (q)), rate)
                                               : make (dawPreset (q), 0, false, true, nextSerial (serial (q)), rate);
                engine.quality.compare_exchange_strong (q, next, std::memory_order_seq_cst);
            }
            else if (int (arg & 0xFF) == qualityWord::iosPreset (q))
            {
                // Keeps the whole word, not just the preset, so the confirmation is tied to this
                // serial.
                engine.appQuality.store (q, std::memory_order_release);
            }
        }

        return sendQualityState (engine, socket, state, false, false);
    }

    if (state.ready && type == mvr4)
    {
        // Withdraws a proposal by its id, without a reply; an id from an older proposal leaves the
        // current one alone.
        if (arg == state.pendingRequestId)
            state.pendingRequestId = 0;

        return true;
    }

    if (state.ready && type == mvr3)
    {
        // A commit names the token, not the request id. One that matches no pending proposal is
        // dropped without an answer.
        if (state.pendingRequestId == 0 || arg != state.pendingToken)
            return true;

        const auto id = state.pendingRequestId;
        // Cleared before the checks, so a token works once; repeating the commit ends at the test
        // above.
        state.pendingRequestId = 0;

        bool applied = false;

        // The commit must arrive within the window and find the rate and mode bits as they were
        // when granted. setRouteIos also receives the flags captured with the proposal, not fresh
        // ones.
        if (steadyNanoseconds() - state.pendingSinceNs <= commitWindowNs
            && currentRate (engine) == state.requestRate
            && currentModeBits (engine) == state.pendingModeBits)
            applied = engine.setRouteIos (state.pendingOn, state.requestFlags, true);

        // Read again after the attempt, so the reply shows the actual outcome and
        // sendModeIfChanged does not report the same bits twice.
        state.lastModeBits = currentModeBits (engine);
        return sendRouteReply (engine, socket, id, state.lastModeBits | (applied ? 0 : modeNotApplied), 0);
    }

    if (state.ready && (type == mvr2 || type == mvr1))
    {
        const auto now = steadyNanoseconds();
        // The lowest bit is the wanted state and the rest the id: 13 means id 6, on. Id 0 is never
        // timely, because a pendingRequestId of 0 means no proposal.
        const auto id = arg >> 1;
        const bool on = (arg & 1) != 0;
        const bool timely = id != 0 && isTimely (engine, firstByteNs, now);

        if (type == mvr2)
        {
            // Set even when the proposal is refused, which closes the direct path below from then
            // on.
            state.sawProposal = true;
            state.pendingRequestId = 0;
            // This snapshot is what the commit and sendModeIfChanged compare with later, so it is
            // taken before the decision.
            state.requestFlags = currentFlags (engine);
            state.requestRate = currentRate (engine);

            const auto m = modeBits (state.requestFlags, state.requestRate);
            // The mode must equal the last one recorded for the app, so a proposal based on an
            // outdated view is refused. An unlinkable rate blocks only switching on; switching off
            // stays possible.
            const bool grant = timely
                && (state.requestFlags & flag::linkEnabled) != 0
                && m == state.lastModeBits
                && (state.lastModeBits & (modeBypassed | modeDry)) == 0
                && ! (on && (m & modeRateNotLinkable) != 0);

            if (grant)
            {
                // Granting does not touch the route; it only stores what the commit must match and
                // hands out the token.
                state.pendingToken = nextRouteToken();
                state.pendingRequestId = id;
                state.pendingOn = on;
                state.pendingModeBits = state.lastModeBits;
                state.pendingSinceNs = now;
                return sendRouteReply (engine, socket, id, state.lastModeBits, state.pendingToken);
            }

            state.lastModeBits = currentModeBits (engine);
            return sendRouteReply (engine, socket, id, state.lastModeBits | modeNotApplied, 0);
        }

        // A direct request; once the app has proposed on this connection,
        // only the commit path may switch the route.
        bool applied = false;

        if (timely && ! state.sawProposal)
            applied = engine.setRouteIos (on, currentFlags (engine), true);

        state.lastModeBits = currentModeBits (engine);
        return sendRouteReply (engine, socket, id, state.lastModeBits | (applied ? 0 : modeNotApplied), 0);
    }

    // A clock ping, or a message out of turn.
    if (! sendClockReply (engine, socket, message))
        return false;

    // Reached only once the reply was sent, so a failed send does not mark the clock as synced.
    engine.clockSynced.exchange (true, std::memory_order_acq_rel);
    return true;
}

} // namespace cw
