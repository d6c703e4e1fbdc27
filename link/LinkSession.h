#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace cw
{

class Engine;
struct LinkPacketHeader;

// The per-connection protocol state: a local of the link thread, zeroed
// when the app's hello is accepted.
struct LinkSessionState
{
    bool qualityOpen = false;          // the app opened the quality channel
    uint64_t lastQualityWord = 0;      // quality word of the last quality-state message
    uint32_t lastQualityBits = 0;      // its state bits without the refused bit
    bool ready = false;                // the app sent ready
    bool sawProposal = false;          // the app sent a route proposal on this connection
    uint32_t lastModeBits = 0;         // mode bits last told to the app (without notApplied)
    uint32_t pendingRequestId = 0;     // proposal holding a token; 0 = none
    uint32_t pendingToken = 0;
    uint32_t pendingModeBits = 0;      // lastModeBits when the token was issued
    bool pendingOn = false;            // the route state the proposal asks for
    uint64_t pendingSinceNs = 0;       // steady clock when the token was issued
    uint64_t requestFlags = 0;         // whole flags word (serial included) at the last proposal
    int32_t requestRate = 0;           // sampleRate at the last proposal
};

// Wire constants of the app protocol. Tags are four ASCII characters, the
// first in the most significant byte, stored little-endian like every field.
namespace linkProtocol
{
    constexpr uint32_t tag (char a, char b, char c, char d) noexcept
    {
        return uint32_t (uint8_t (a)) << 24 | uint32_t (uint8_t (b)) << 16 | uint32_t (uint8_t (c)) << 8 | uint8_t (d);
    }

    constexpr uint32_t mvr1 = tag ('M', 'V', 'R', '1');   // ready (arg 0) or direct route request
    constexpr uint32_t mvr2 = tag ('M', 'V', 'R', '2');   // route proposal
    constexpr uint32_t mvr3 = tag ('M', 'V', 'R', '3');   // commit (arg: token)
    constexpr uint32_t mvr4 = tag ('M', 'V', 'R', '4');   // cancel (arg: request id)
    constexpr uint32_t mvq1 = tag ('M', 'V', 'Q', '1');   // open quality channel; quality-state type
    constexpr uint32_t mvq2 = tag ('M', 'V', 'Q', '2');   // quality change request
    constexpr uint32_t mvq3 = tag ('M', 'V', 'Q', '3');   // applied-quality report
    constexpr uint32_t mvc1 = tag ('M', 'V', 'C', '1');   // mode message, route reply
    constexpr uint32_t mvc2 = tag ('M', 'V', 'C', '2');   // route reply carrying a token

    constexpr char hello[8] = { 'C', 'W', '-', 'P', 'C', 'M', '-', '1' };
    constexpr size_t controlMessageSize = 56;

    // ModeBits.
    constexpr uint32_t modeRouteIos = 0x01;
    constexpr uint32_t modeBypassed = 0x02;
    constexpr uint32_t modeDry = 0x04;          // offline or bounce protection
    constexpr uint32_t modeNotApplied = 0x08;   // only in replies and cancelling mode messages
    constexpr uint32_t modeRateNotLinkable = 0x10;

    // QualityStateBits beyond the quality word's bits 0-17.
    constexpr uint32_t qualityPreviewPending = 0x40000;
    constexpr uint32_t qualityRefused = 0x80000;

    constexpr uint64_t timelyNs = 2000000000ull;        // a request must be handled within 2 s of its first byte
    constexpr uint64_t commitWindowNs = 300000000ull;   // a commit within 300 ms of its token
    constexpr uint64_t maxPacketAgeNs = 100000000ull;   // a packet's first frame at most 100 ms old

    constexpr int firstBackoffMs = 500;
    constexpr int maxBackoffMs = 2000;
    constexpr int waitStepMs = 20;
}

// The link thread of one engine: keeps trying to reach the app, checks its
// hello, streams the packet ring and answers the app's messages.
namespace LinkSession
{
    // Opens the tunnel to the app: a socket or a negative link status code.
    using ConnectToApp = int64_t (*) (const std::atomic<bool>& stop);

    // [host thread] Starts the engine's link thread once per engine, reaching
    // the app through the usbmux service. False when no thread could be
    // made: the guard stays unset, so a later call retries. Never throws.
    bool startOnce (Engine& engine);

    // As startOnce, reaching the app through `connect`.
    bool startOnce (Engine& engine, ConnectToApp connect);

    // [link thread] The thread body; returns once it sees the engine's stop.
    void run (Engine& engine, ConnectToApp connect) noexcept;

    // [link thread] Sends the first 56 + 8 x frames bytes of `bytes` (frames
    // at offset 4), repeating on the remainder and testing stop before every
    // call. True when everything was written.
    bool sendPacket (Engine& engine, int64_t socket, const uint8_t* bytes) noexcept;

    // What the connection loop does with a queued packet.
    enum class PacketVerdict { send, drop, resync };

    // The packet rules for a slot's header and generation against the
    // flags word, discontinuity and rate now and the steady clock nowNs.
    PacketVerdict packetVerdict (const LinkPacketHeader& header, int32_t generation, uint64_t flagsWord,
                                 int32_t discontinuity, int sampleRate, uint64_t nowNs) noexcept;

    // Mode bits of a flags word at the engine's current rate, and of the
    // flags word loaded now.
    uint32_t modeBitsFor (const Engine& engine, uint64_t flagsWord) noexcept;
    uint32_t currentModeBits (const Engine& engine) noexcept;

    // The three below may pass on a throw from the quality operations; the
    // connection loop catches it and ends the connection.

    // [link thread] One complete app message (tag x 2^32 + argument) whose
    // first byte arrived at firstByteNs. False only when a reply it had to
    // send did not go out whole; the connection then ends.
    bool handleAppMessage (Engine& engine, int64_t socket, uint64_t message, LinkSessionState& state,
                           uint64_t firstByteNs);

    // [link thread] A quality-state message when forced or when the state
    // changed since the last one. True when nothing was due or it was sent.
    bool sendQualityState (Engine& engine, int64_t socket, LinkSessionState& state, bool force, bool refused);

    // [link thread] A route reply: MVC2 when token is not 0, else MVC1.
    bool sendRouteReply (Engine& engine, int64_t socket, uint32_t requestId, uint32_t modeBits, uint32_t token) noexcept;

    // [link thread] The connection loop's mode message rule, run while the
    // app is ready. False when a due message did not go out.
    bool sendModeIfChanged (Engine& engine, int64_t socket, LinkSessionState& state);

    // The next token of the process-wide route token counter; never 0.
    // [any thread] lock-free
    uint32_t nextRouteToken() noexcept;
}

} // namespace cw
