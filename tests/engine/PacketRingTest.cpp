// The link packet ring as the link thread sees it: wire bytes, the bar/beat
// word in the first packet of a block only, a full ring, the reader API.
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{

using namespace cw;
using namespace cw::test;

// Pushes blocks through the engine on a single thread and then plays the link reader by hand, so
// each packet's slot and counter can be predicted exactly. One test decodes the raw bytes with
// littleEndianAt, which builds a value from its lowest byte upwards, while the others look
// straight into the ring's headers and counts. Peeking leaves a packet in place, and only
// releasePacket or skipQueuedPackets moves the reader on. The counter is taken by every piece,
// whereas writeCount grows only for pieces that found a slot.
template <typename T>
T littleEndianAt (const uint8_t* bytes, size_t offset)
{
    uint64_t v = 0;
    for (size_t i = 0; i < sizeof (T); ++i)
        v |= uint64_t (bytes[offset + i]) << (8 * i);
    T out;
    // Copies the bits, so a float comes back as it was stored and not as an integer converted to
    // float.
    std::memcpy (&out, &v, sizeof out);
    return out;
}

TEST (PacketRing, PacketBytesOnTheWire)
{
    auto engine = startedEngine (96000);
    engine->linkUp.store (true);
    engine->routeIos.set();

    // Every byte of the two values is different, so swapped bytes or mixed-up fields cannot pass
    // unnoticed.
    auto header = playingHeader (0x0102030405060708, 0x1112131415161718);
    header.flags |= 0x80000000u | 5u << 13 | 2u << 6 | packetFlag::frameRateKnown;
    header.timecodeOrigin = -2;
    header.frameRateCode = 4;

    StereoBlock block (300);
    fillSignal (block, 0);
    block.route (false);
    process (*engine, block, header);

    LinkPacketView view;
    ASSERT_TRUE (engine->peekPacket (view));
    // The 300 frames are cut into 256 and 44. Each frame takes two 4-byte floats after the 56-byte
    // header, so the first packet has 56 + 2048 = 2104 bytes.
    ASSERT_EQ (view.size, 56u + 8u * 256u);
    EXPECT_EQ (view.generation, engine->discontinuity.load());
    const uint8_t* b = view.bytes;

    EXPECT_EQ (std::memcmp (b, "CWM1", 4), 0);
    EXPECT_EQ (littleEndianAt<uint32_t> (b, 4), 256u);
    EXPECT_EQ (littleEndianAt<uint32_t> (b, 8), 96000u);
    // The caller's high bits come through unchanged, and the low bits also include the route flag,
    // which the engine adds because routeIos is set.
    EXPECT_EQ (littleEndianAt<uint32_t> (b, 12), 0x80000000u | 5u << 13 | 2u << 6 | 0x1Fu);
    EXPECT_EQ (littleEndianAt<uint64_t> (b, 16), 1u) << "the second piece since construction";
    EXPECT_EQ (littleEndianAt<uint64_t> (b, 24), 0x1112131415161718u);
    EXPECT_EQ (littleEndianAt<int64_t> (b, 32), 0x0102030405060708);
    EXPECT_EQ (littleEndianAt<int64_t> (b, 40), -2);
    EXPECT_EQ (littleEndianAt<uint32_t> (b, 48), 4u);
    EXPECT_EQ (std::memcmp (b + 52, "CW8\0", 4), 0);
    EXPECT_EQ (littleEndianAt<float> (b, 56), signalLeft (0));
    EXPECT_EQ (littleEndianAt<float> (b, 60), signalRight (0));
    // The right sample of frame 255 starts at byte 2100 and so fills the last four bytes of the
    // packet.
    EXPECT_EQ (littleEndianAt<float> (b, 56 + 8 * 255 + 4), signalRight (255));

    // The second piece: flags bits 0-5 only, time and position advanced.
    engine->releasePacket();
    ASSERT_TRUE (engine->peekPacket (view));
    b = view.bytes;
    EXPECT_EQ (view.size, 56u + 8u * 44u);
    EXPECT_EQ (littleEndianAt<uint32_t> (b, 4), 44u);
    EXPECT_EQ (littleEndianAt<uint32_t> (b, 12), 0x1Fu);
    EXPECT_EQ (littleEndianAt<uint64_t> (b, 16), 2u);
    // 256 frames at 96 kHz last 2666666.67 ns, and the integer division drops the fraction.
    EXPECT_EQ (littleEndianAt<uint64_t> (b, 24), 0x1112131415161718u + 256ull * 1000000000u / 96000u);
    EXPECT_EQ (littleEndianAt<int64_t> (b, 32), 0x0102030405060708 + 256);
    EXPECT_EQ (littleEndianAt<float> (b, 56), signalLeft (256));

    engine->releasePacket();
    EXPECT_FALSE (engine->peekPacket (view));
}

TEST (PacketRing, PositionsWrapAtTheInt64Limit)
{
    auto engine = startedEngine (48000);
    engine->linkUp.store (true);
    StereoBlock block (512);
    block.route (true);
    process (*engine, block, playingHeader (std::numeric_limits<int64_t>::max() - 10));
    // The second piece lies 256 frames after max - 10, which is 246 past the maximum. The first of
    // those steps lands on the minimum, leaving 245.
    EXPECT_EQ (engine->ring[1].header.position, std::numeric_limits<int64_t>::min() + 245);
}

TEST (PacketRing, AStalledReaderLosesWholePieces)
{
    auto engine = startedEngine (44100);
    engine->linkUp.store (true);
    StereoBlock block (1024);
    block.route (true);

    // Each block of 1024 frames makes four pieces, so 256 blocks queue 1024 packets. Nothing is
    // released in between, which leaves the ring exactly full with no drop yet.
    for (int n = 0; n < 256; ++n)
        process (*engine, block, noPositionHeader());
    ASSERT_EQ (engine->writeCount.load(), 1024u);
    EXPECT_EQ (engine->droppedPackets.load(), 0u);

    const auto counter = engine->packetCounter;
    process (*engine, block, noPositionHeader());
    EXPECT_EQ (engine->writeCount.load(), 1024u);
    EXPECT_EQ (engine->droppedPackets.load(), 4u);
    EXPECT_EQ (engine->packetCounter, counter + 4) << "the counter runs on";

    // One slot freed: the next piece takes it with a counter showing the gap.
    LinkPacketView view;
    ASSERT_TRUE (engine->peekPacket (view));
    // Frees slot 0, the oldest. The next write has index 1024 and wraps round to that same slot.
    engine->releasePacket();
    StereoBlock one (1);
    one.route (true);
    process (*engine, one, noPositionHeader());
    EXPECT_EQ (engine->writeCount.load(), 1025u);
    // The four dropped pieces used up counter to counter + 3, so the reader sees a step of exactly
    // four lost packets.
    EXPECT_EQ (engine->ring[0].header.packetCounter, counter + 4);
    EXPECT_EQ (engine->droppedPackets.load(), 4u);

    engine->skipQueuedPackets();
    // Skipping moves the read count up to the write count in one go, and the 1024 packets still
    // waiting are never looked at.
    EXPECT_EQ (engine->readCount.load(), 1025u);
    EXPECT_FALSE (engine->peekPacket (view));
}

TEST (PacketRing, ReaderCapsTheSizeOfACorruptFrameCount)
{
    auto engine = startedEngine (48000);
    engine->linkUp.store (true);
    StereoBlock block (10);
    block.route (true);
    process (*engine, block, noPositionHeader());
    // Changed after the packet was queued, so only the reader can catch it. Taken at its word,
    // 99999 frames would give a size of 800048 bytes, far beyond the slot.
    engine->ring[0].header.frames = 99999;

    LinkPacketView view;
    ASSERT_TRUE (engine->peekPacket (view));
    EXPECT_EQ (view.size, sizeof (PacketSlot));
}

} // namespace
