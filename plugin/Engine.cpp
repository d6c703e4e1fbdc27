/*
 * Sets up and tears down the engine and makes lock-free changes to its shared flags word. Each
 * change derives a new word from the one it read, with the serial advanced, and swaps it in, so a
 * swap from a stale word fails. Offline and protection changes then pass through
 * markDiscontinuity, which bumps the counter and requests a reset; the route switch leaves the
 * reset request alone.
 */
#include "Engine.h"

namespace cw
{

namespace
{
    constexpr uint64_t blockingBits = flag::bypassed | flag::offline | flag::bounceProtect;

    uint64_t withRoute (uint64_t w, bool on) noexcept
    {
        // Adding 32 leaves the five state bits alone: 0x10 switched on gives (0x10 + 0x20) | 1 =
        // 0x31.
        return ((w + flag::serialStep) & ~flag::routeIos) | (on ? flag::routeIos : 0);
    }
}

Engine::Engine()
    : ring (new PacketSlot[ringSlots]())
{
    stampEmptyHeaders();
}

Engine::Engine (CodecPreviewWorker::WithoutThread withoutThread)
    : codecWorker (withoutThread), ring (new PacketSlot[ringSlots]())
{
    stampEmptyHeaders();
}

void Engine::stampEmptyHeaders() noexcept
{
    const auto header = emptyPacketHeader();

    for (int i = 0; i < ringSlots; ++i)
        ring[i].header = header;
}

Engine::~Engine()
{
    stop.store (true, std::memory_order_seq_cst);

    if (linkThread.joinable())
        linkThread.join();

    // Only after the join, since the link thread reads these slots.
    ring.reset();
    // codecWorker is destroyed last, as the last-declared-first rule leaves it.
}

void Engine::markDiscontinuity() noexcept
{
    // Counted before the release store, so the block that takes the request also sees the new
    // count.
    discontinuity.fetch_add (1, std::memory_order_acq_rel);
    resetRequest.store (true, std::memory_order_release);
}

void Engine::setOffline (bool on) noexcept
{
    if (offline.change (on))
        markDiscontinuity();
}

void Engine::setBounceProtection (bool on) noexcept
{
    auto w = flags.load (std::memory_order_seq_cst);

    for (;;)
    {
        // Tested again after each failed swap, which reloads w: offline may have been set
        // meanwhile.
        if ((w & flag::offline) != 0 || bounceProtect.isSetIn (w) == on)
            return;

        const auto next = ((w + flag::serialStep) & ~flag::bounceProtect) | (on ? flag::bounceProtect : 0);

        if (flags.compare_exchange_weak (w, next, std::memory_order_seq_cst))
            break;
    }

    markDiscontinuity();
}

bool Engine::setRouteIos (bool on, uint64_t expectedFlags, bool exact) noexcept
{
    auto canSwitchOn = [this] (uint64_t w)
    {
        return (w & flag::linkEnabled) != 0
            && linkUp.load (std::memory_order_acquire)
            && isSupportedRate();
    };

    uint64_t w = expectedFlags;

    if (exact)
    {
        // 0x1E covers every state bit but the route: 0x11 passes, 0x12 (bypassed) fails.
        if ((expectedFlags & 0x1E) != flag::linkEnabled || stop.load (std::memory_order_acquire))
            return false;

        if (on && ! canSwitchOn (w))
            return false;

        // Strong, because a weak swap may fail spuriously and there is no retry here.
        if (! flags.compare_exchange_strong (w, withRoute (w, on), std::memory_order_seq_cst))
            return false;
    }
    else
    {
        if ((expectedFlags & blockingBits) != 0)
            return false;

        for (;;)
        {
            if (on && ! canSwitchOn (w))
                return false;

            if (flags.compare_exchange_weak (w, withRoute (w, on), std::memory_order_seq_cst))
                break;

            if ((w & blockingBits) != 0)
                return false;
        }
    }

    // w holds the word that was replaced.
    if (! on && (w & flag::routeIos) != 0)
        discontinuity.fetch_add (1, std::memory_order_acq_rel);

    return true;
}

bool Engine::isSupportedRate() const noexcept
{
    switch (sampleRate.load (std::memory_order_acquire))
    {
        case 44100: case 48000: case 88200: case 96000: case 176400: case 192000:
            return true;
        default:
            return false;
    }
}

bool Engine::isIosQualityReady() const noexcept
{
    return iosQualityChannel.load (std::memory_order_acquire)
        && linkUp.load (std::memory_order_acquire)
        && linkEnabled.isSet();
}

} // namespace cw
