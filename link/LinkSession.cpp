/*
 * Runs the link thread that connects to the app, checks its greeting and then, on one socket,
 * takes turns between reading 8-byte app messages and forwarding packets from the engine's queue.
 * startOnce launches run, which loops through connecting, receiveHello, runConnection and a
 * back-off until the engine stops. Atomics in the engine carry stop, enable and flags in and link
 * status out, while LinkSessionState lives for a single connection. A packet is peeked, judged by
 * packetVerdict, then sent or dropped, and its slot is released only afterwards.
 */
#include "LinkSession.h"

#include "../platform/LocalSocket.h"
#include "../platform/SteadyClock.h"
#include "../plugin/Engine.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace cw
{

using namespace linkProtocol;

namespace
{
    void sleepMs (int ms)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (ms));
    }

    // Waits `ms` in 20 ms steps, ending early on stop or a cleared link
    // enable.
    void waitBackoff (Engine& engine, int ms)
    {
        // Whole steps only: 500 ms is 25 sleeps of 20 ms, so a stop is noticed about one step late
        // at worst.
        for (int waited = 0; waited < ms; waited += waitStepMs)
        {
            if (engine.stop.load (std::memory_order_acquire) || ! engine.linkEnabled.isSet())
                return;

            sleepMs (waitStepMs);
        }
    }

    // 0 when the app's 8 hello bytes read "CW-PCM-1"; -6 when they did not
    // all come (closed, failed, 1000 ms of silence, or not within 2 s of the
    // tunnel); -9 for any other 8 bytes. Reads nothing past them.
    int receiveHello (Engine& engine, int64_t socket)
    {
        char bytes[8] = {};
        const LocalSocket::Wait wait { &engine.stop, steadyNanoseconds() + 2000000000ull };

        if (! LocalSocket::receiveAll (socket, bytes, sizeof (bytes), wait))
            return -6;

        // `hello` has no terminating zero, so exactly 8 bytes are compared.
        return std::memcmp (bytes, hello, sizeof (bytes)) == 0 ? 0 : -9;
    }

    uint64_t littleEndian64 (const uint8_t* p) noexcept
    {
        uint64_t v = 0;

        // Starts at the highest byte, so the result does not depend on the host's byte order: p[0]
        // to p[3] become the argument, p[4] to p[7] the tag in the upper half.
        for (int i = 7; i >= 0; --i)
            v = v << 8 | p[i];

        return v;
    }

    // The connection loop; returns when the connection is to end.
    void serveConnection (Engine& engine, int64_t socket)
    {
        // These locals outlive a loop turn because a message may arrive in pieces; `count` is how
        // many of its bytes are in so far.
        LinkSessionState state;
        uint8_t message[8] = {};
        int count = 0;
        uint64_t firstByteNs = 0;

        for (;;)
        {
            if (! engine.linkEnabled.isSet())
                return;

            // Asks only for the bytes still missing (5 when 3 are in), so a read never runs into
            // the next message.
            const auto r = LocalSocket::receiveWithTimeout (socket, message + count, size_t (8 - count));

            // -2 is the one negative result that keeps the connection; the turn then goes on to
            // the sending steps.
            if (r == 0 || (r < 0 && r != -2))
                return;

            if (r > 0)
            {
                // Stamped at the first byte, not the last, so a message that trickles in is aged
                // from its start.
                if (count == 0)
                    firstByteNs = steadyNanoseconds();

                count += int (r);

                if (count == 8)
                {
                    count = 0;

                    if (! LinkSession::handleAppMessage (engine, socket, littleEndian64 (message), state, firstByteNs))
                        return;
                }
            }

            // Mode and quality go before the packet step, so a change reaches the app ahead of the
            // next audio packet.
            if (state.ready && ! LinkSession::sendModeIfChanged (engine, socket, state))
                return;

            if (state.qualityOpen && ! LinkSession::sendQualityState (engine, socket, state, false, false))
                return;

            LinkPacketView view;

            if (! engine.peekPacket (view))
            {
                // Sleeps only when the queue is empty; a backlog drains at one packet per turn,
                // with a socket read between packets.
                sleepMs (1);
            }
            else
            {
                const auto& header = *reinterpret_cast<const LinkPacketHeader*> (view.bytes);
                const auto verdict = LinkSession::packetVerdict (header, view.generation,
                                                                 engine.flags.load (std::memory_order_seq_cst),
                                                                 engine.discontinuity.load (std::memory_order_acquire),
                                                                 engine.sampleRate.load (std::memory_order_acquire),
                                                                 steadyNanoseconds());

                if (verdict == LinkSession::PacketVerdict::resync)
                {
                    // Empties the whole queue instead of one slot, and this branch adds nothing to
                    // droppedPackets.
                    engine.skipQueuedPackets();
                }
                else if (verdict == LinkSession::PacketVerdict::drop)
                {
                    engine.droppedPackets.fetch_add (1, std::memory_order_relaxed);
                    engine.releasePacket();
                }
                else
                {
                    // A failed send leaves the slot unread; the next hello
                    // skips it.
                    if (! LinkSession::sendPacket (engine, socket, view.bytes))
                        return;

                    engine.lastPacketNs.store (steadyNanoseconds(), std::memory_order_release);
                    // Released last, since `header` and `view.bytes` point into the slot until
                    // here.
                    engine.releasePacket();
                }
            }

            if (engine.stop.load (std::memory_order_acquire))
                return;
        }
    }

    // From an accepted hello to the closed socket. Returns the back-off to
    // wait afterwards.
    int runConnection (Engine& engine, int64_t socket, int backoffMs)
    {
        // Stop or a cleared enable may have come during the hello; the socket then goes straight
        // to the teardown below with the back-off unchanged.
        if (! engine.stop.load (std::memory_order_acquire) && engine.linkEnabled.isSet())
        {
            // Cleared before linkUp is set, so a thread that sees the new link up does not take
            // the previous connection's sync for this one's.
            engine.clockSynced.store (false, std::memory_order_release);

            // Packets written before the hello are never sent nor counted.
            engine.skipQueuedPackets();

            engine.linkStatus.store (0, std::memory_order_release);
            engine.linkUp.store (true, std::memory_order_release);
            backoffMs = firstBackoffMs;

            if (! engine.stop.load (std::memory_order_acquire))
            {
                try
                {
                    serveConnection (engine, socket);
                }
                catch (...)
                {
                    // A throw from below ends this connection, never the host.
                }
            }
        }

        // Every path ends here, including a throw, so no per-connection value survives into the
        // next attempt.
        engine.linkUp.store (false, std::memory_order_release);
        engine.clockSynced.store (false, std::memory_order_release);
        engine.lastPacketNs.store (0, std::memory_order_release);
        engine.iosQualityChannel.store (false, std::memory_order_release);
        engine.appQuality.store (0, std::memory_order_release);
        LocalSocket::close (socket);
        // -7 marks a connection that ended while the link was still enabled; switching the link
        // off reports 0.
        engine.linkStatus.store (engine.linkEnabled.isSet() ? -7 : 0, std::memory_order_release);
        return backoffMs;
    }
}

bool LinkSession::sendPacket (Engine& engine, int64_t socket, const uint8_t* bytes) noexcept
{
    uint32_t frames = 0;
    std::memcpy (&frames, bytes + 4, sizeof (frames));
    // The clamp bounds the read whatever the slot claims. Each frame is two floats, so 10 frames
    // give 56 + 80 = 136 bytes.
    size_t remaining = sizeof (LinkPacketHeader) + size_t (std::min<uint32_t> (frames, maxPacketFrames)) * 2 * sizeof (float);

    while (remaining > 0)
    {
        if (engine.stop.load (std::memory_order_acquire))
            return false;

        const auto sent = LocalSocket::sendBytes (socket, bytes, remaining, { &engine.stop, 0 });

        // Part of the packet may already be out, leaving the stream mid-packet, so the caller must
        // end the connection on false.
        if (sent <= 0)
            return false;

        bytes += sent;
        remaining -= size_t (sent);
    }

    return true;
}

LinkSession::PacketVerdict LinkSession::packetVerdict (const LinkPacketHeader& header, int32_t generation,
                                                       uint64_t w, int32_t discontinuity, int sampleRate,
                                                       uint64_t nowNs) noexcept
{
    // Tested first because these flags condemn everything queued, not just this packet.
    if ((w & (flag::offline | flag::bounceProtect)) != 0)
        return PacketVerdict::resync;

    // Concerns only packets marked as routed; they are dropped once the plugin is bypassed or the
    // route is off.
    if ((header.flags & packetFlag::routedToIos) != 0 && ((w & flag::bypassed) != 0 || (w & flag::routeIos) == 0))
        return PacketVerdict::drop;

    // Rates are widened to compare by value whatever their signedness. The age limit is added to
    // the packet's time because subtracting would wrap for a time ahead of now; such a packet
    // passes.
    if (generation != discontinuity
        || int64_t (header.sampleRate) != int64_t (sampleRate)
        || ! isLinkableRate (int (header.sampleRate))
        || nowNs > header.hostTimeNs + maxPacketAgeNs)
        return PacketVerdict::drop;

    // A slot the audio thread could not have written whole.
    if (header.frames == 0 || header.frames > uint32_t (maxPacketFrames))
        return PacketVerdict::drop;

    return PacketVerdict::send;
}

void LinkSession::run (Engine& engine, ConnectToApp connect) noexcept
{
    if (engine.stop.load (std::memory_order_acquire))
        return;

    int backoffMs = firstBackoffMs;

    for (;;)
    {
        try
        {
            if (! engine.linkEnabled.isSet())
            {
                engine.linkStatus.store (0, std::memory_order_release);
                sleepMs (waitStepMs);
                // Enabling the link again starts from the shortest back-off.
                backoffMs = firstBackoffMs;
            }
            else
            {
                int64_t socket = -1;

                try
                {
                    socket = connect (engine.stop);
                }
                catch (...)
                {
                    socket = -1;
                }

                // A negative result is itself the status code; any other value is an open socket.
                int code = socket < 0 ? int (socket) : 0;

                if (code == 0)
                {
                    try
                    {
                        code = receiveHello (engine, socket);
                    }
                    catch (...)
                    {
                        code = -6;
                    }

                    // Closed here only after a failed hello; otherwise runConnection closes it, so
                    // each socket is closed once.
                    if (code != 0)
                        LocalSocket::close (socket);
                }

                if (code != 0)
                {
                    engine.linkStatus.store (code, std::memory_order_release);
                    waitBackoff (engine, backoffMs);
                    // Doubled after the wait, so repeated failures wait 500, 1000, 2000 and then
                    // 2000 ms each time.
                    backoffMs = std::min (2 * backoffMs, maxBackoffMs);
                }
                else
                {
                    backoffMs = runConnection (engine, socket, backoffMs);
                    waitBackoff (engine, backoffMs);
                }
            }
        }
        catch (...)
        {
            // Sleeping can throw in principle; the thread keeps running.
        }

        // Outside the try block, so stop is also tested after a caught throw.
        if (engine.stop.load (std::memory_order_acquire))
            return;
    }
}

bool LinkSession::startOnce (Engine& engine, ConnectToApp connect)
{
    // A failed thread creation leaves the guard unset (call_once rethrows),
    // so the next prepareToPlay retries; nothing escapes into the host.
    try
    {
        std::call_once (engine.linkStartOnce, [&engine, connect]
        {
            // The thread holds the engine by reference, so the engine must outlive it, and
            // linkThread must be joined before it is destroyed.
            engine.linkThread = std::thread ([&engine, connect] { run (engine, connect); });
        });
        // Also true when an earlier call started the thread; this call's `connect` is then
        // ignored.
        return true;
    }
    catch (...)
    {
        return false;
    }
}

} // namespace cw
