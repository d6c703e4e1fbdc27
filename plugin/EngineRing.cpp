#include "Engine.h"

#include <algorithm>

namespace cw
{

// [audio thread] Takes the next slot for the piece at `offset` of the block
// whose template is `header`, or counts a dropped packet when the link thread
// still holds all of them. The caller fills the payload and publishes the
// slot by storing count + 1 into writeCount (release).
PacketSlot* Engine::takeSlot (const LinkPacketHeader& header, int offset, int frames, int32_t generation, uint32_t& count) noexcept
{
    // Only this thread stores writeCount; readCount's acquire pairs with the
    // link thread's release once it is done with a slot, so the slot below
    // is no longer being read.
    const auto m = writeCount.load (std::memory_order_relaxed);
    const auto r = readCount.load (std::memory_order_acquire);

    if (m - r > uint32_t (ringSlots - 1))
    {
        droppedPackets.fetch_add (1, std::memory_order_relaxed);
        return nullptr;
    }

    const auto i = m % uint32_t (ringSlots);
    slotGeneration[i] = generation;

    auto& h = ring[i].header;
    h = header;
    h.frames = uint32_t (frames);
    h.packetCounter = packetCounter;

    if (offset > 0)
    {
        // Bar and beat belong to the block's first packet only.
        h.flags &= packetFlag::lowBits;
        h.hostTimeNs += uint64_t (offset) * 1000000000ull / header.sampleRate;

        // A host position near the int64 limits wraps instead of overflowing.
        if ((h.flags & packetFlag::playing) != 0 && (h.flags & packetFlag::positionValid) != 0)
            h.position = int64_t (uint64_t (h.position) + uint64_t (offset));
    }

    count = m;
    return &ring[i];
}

bool Engine::peekPacket (LinkPacketView& view) const noexcept
{
    // Acquire pairs with the audio thread's release of writeCount: the slot
    // and its generation are complete. readCount is this thread's own.
    const auto w = writeCount.load (std::memory_order_acquire);
    const auto r = readCount.load (std::memory_order_relaxed);

    if (w == r)
        return false;

    const auto i = r % uint32_t (ringSlots);
    const auto frames = std::min<uint32_t> (ring[i].header.frames, uint32_t (maxPacketFrames));

    view.bytes = reinterpret_cast<const uint8_t*> (&ring[i]);
    view.size = sizeof (LinkPacketHeader) + frames * 2 * sizeof (float);
    view.generation = slotGeneration[i];
    return true;
}

void Engine::releasePacket() noexcept
{
    // Release: the audio thread may reuse the slot only after this thread is
    // done reading it.
    readCount.store (readCount.load (std::memory_order_relaxed) + 1, std::memory_order_release);
}

void Engine::skipQueuedPackets() noexcept
{
    readCount.store (writeCount.load (std::memory_order_acquire), std::memory_order_release);
}

} // namespace cw
