// The audio thread writes blocks of mixed sizes whose samples encode their
// timeline position; a link-like reader on its own thread checks every packet
// against the piece it must carry, and stalls now and then. Every counter gap
// must be a packet the audio side counted as dropped.
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace
{

using namespace cw;
using namespace cw::test;

// Plans the whole stream first as a flat list of pieces, then runs the engine and the reader
// against each other and uses each packet's counter as the index into that list. The audio thread
// feeds the planned blocks to processBlock, while the test thread peeks a packet, checks it and
// releases it. The go flag holds the writer back until the reader is ready, and audioDone tells
// the reader that an empty ring is final. Pieces that never arrive show up as steps in the
// counter, and their sum is compared with the engine's own drop count after the join.
struct ExpectedPiece
{
    int block;
    int64_t blockPosition;
    int offset;
    uint32_t frames;
    int32_t generation;
};

constexpr int rate = 48000;
constexpr int blocks = 3000;
constexpr uint32_t blockFlags = packetFlag::transport | packetFlag::playing | packetFlag::positionValid;

// The block number is taken modulo 1000 so that it stays within ten bits from bit 13 and cannot
// reach bit 31. Block 1005 therefore carries 5 there, the same as block 5.
uint32_t firstPacketFlags (int block) { return blockFlags | 0x80000000u | uint32_t (block % 1000) << 13 | 1u << 6; }
// Runs at 1000 ns per frame, which is not the real pace at 48 kHz. A piece time worked out from
// the sample rate thus differs from one taken from this formula, except at the start of a block.
uint64_t blockTime (int64_t position) { return 1000000 + uint64_t (position) * 1000; }
bool resetsBefore (int block) { return block > 0 && block % 13 == 0; }

TEST (PacketRingConsumer, EveryHeaderMatchesItsPayloadAndGapsAreCounted)
{
    const int sizes[] = { 1, 100, 255, 256, 257, 512, 1000, 4096, 37, 700 };

    // The stream the audio thread will write, one entry per piece.
    std::vector<int> blockFrames;
    std::vector<ExpectedPiece> pieces;
    int64_t position = 0;
    int32_t generation = 0;

    for (int b = 0; b < blocks; ++b)
    {
        // Seven and ten have no common factor, so ten blocks in a row visit all ten sizes, and b /
        // 10 shifts the order by one each time. Block 0 takes index 0 (1 frame), block 1 index 7
        // (4096) and block 10 index 71 % 10 = 1 (100).
        const int frames = sizes[(b * 7 + b / 10) % int (std::size (sizes))];
        blockFrames.push_back (frames);
        // The first block opens generation 1 without any request, so resetsBefore leaves block 0
        // out and the two cases meet here.
        if (b == 0 || resetsBefore (b))
            ++generation;
        // A block of 1000 frames gives offsets 0, 256, 512 and 768, with 256, 256, 256 and 232
        // frames.
        for (int o = 0; o < frames; o += 256)
            pieces.push_back ({ b, position, o, uint32_t (std::min (256, frames - o)), generation });
        position += frames;
    }

    // Built directly and not through startedEngine, whose engines have already counted a piece.
    // The counter has to start at 0 here to serve as an index into pieces.
    auto engine = std::make_unique<Engine>();
    engine->sampleRate.store (rate);
    engine->linkUp.store (true);

    std::atomic<bool> go { false }, audioDone { false };

    std::thread audio ([&]
    {
        while (! go.load (std::memory_order_acquire)) {}
        int64_t at = 0;

        for (int b = 0; b < blocks; ++b)
        {
            StereoBlock block (blockFrames[size_t (b)]);
            fillSignal (block, at);
            block.route (true);

            // Set ahead of processBlock on the same thread, so this block's own packets must
            // already carry the new generation.
            if (resetsBefore (b))
                engine->resetRequest.store (true, std::memory_order_release);

            auto header = playingHeader (at, blockTime (at));
            header.flags = firstPacketFlags (b);
            engine->processBlock (block.in, block.out, block.frames(), header);
            at += block.frames();
        }

        // Released after the last block, so a reader that sees true also sees every packet written
        // before it.
        audioDone.store (true, std::memory_order_release);
    });

    int64_t lastCounter = -1;
    uint64_t gaps = 0, received = 0, mismatches = 0;
    const uint64_t stallAt[] = { 500, 4000 };

    go.store (true, std::memory_order_release);

    for (;;)
    {
        LinkPacketView view;

        if (! engine->peekPacket (view))
        {
            // The second peek closes a gap: the writer may have queued its last packets between
            // the failed peek and the load of the flag. If it finds one, the loop goes round and
            // peeks the same packet again, as nothing was released.
            if (audioDone.load (std::memory_order_acquire) && ! engine->peekPacket (view))
                break;
            continue;
        }

        LinkPacketHeader h;
        std::memcpy (&h, view.bytes, sizeof h);
        const auto* payload = reinterpret_cast<const float*> (view.bytes + sizeof h);

        const auto c = int64_t (h.packetCounter);
        // Checked before c is used as an index. Leaving the loop early still lets the join return,
        // because a full ring makes the writer drop pieces and not wait.
        const bool inRange = c > lastCounter && c < int64_t (pieces.size());
        EXPECT_TRUE (inRange) << "counter " << c << " after " << lastCounter;
        if (! inRange)
            break;

        const auto& p = pieces[size_t (c)];
        const auto pos = p.blockPosition + p.offset;
        // The time of a later piece is the block's time plus its offset at the sample rate,
        // rounded down: offset 256 adds 5333333 ns.
        bool ok = h.frames == p.frames
               && view.size == sizeof h + 8 * size_t (p.frames)
               && h.position == pos
               && h.hostTimeNs == blockTime (p.blockPosition) + uint64_t (p.offset) * 1000000000u / rate
               && h.flags == (p.offset == 0 ? firstPacketFlags (p.block) : blockFlags)
               && h.sampleRate == uint32_t (rate)
               && view.generation == p.generation
               && std::memcmp (h.magic, "CWM1", 4) == 0;

        // Runs only while ok holds, so h.frames is already known to equal the planned size and
        // bounds the read.
        for (uint32_t i = 0; ok && i < h.frames; ++i)
            ok = payload[2 * i] == signalLeft (pos + i) && payload[2 * i + 1] == signalRight (pos + i);

        // Every bad packet is counted, but only the first four are reported in detail.
        if (! ok && ++mismatches < 5)
            ADD_FAILURE() << "packet " << c << " does not match piece " << p.offset << " of block " << p.block;

        // A step from 7 to 10 means that 8 and 9 were lost, which adds 2. Starting from -1 makes a
        // first packet numbered 0 add nothing.
        gaps += uint64_t (c - lastCounter - 1);
        lastCounter = c;
        // Comes after the payload checks, since the writer may reuse the slot as soon as it is
        // released.
        engine->releasePacket();
        ++received;

        // Stall until the audio side has dropped packets (or finished).
        for (auto at : stallAt)
            if (received == at)
            {
                // Each stall waits for five further drops, which is where the final minimum of ten
                // comes from. The audioDone test ends the wait when no more drops can come.
                const auto dropped = engine->droppedPackets.load();
                while (engine->droppedPackets.load() < dropped + 5 && ! audioDone.load (std::memory_order_acquire)) {}
            }
    }

    audio.join();
    // Pieces lost at the very end have no later packet to reveal them. With 100 pieces and a last
    // counter of 97, this adds 2.
    gaps += uint64_t (int64_t (pieces.size()) - 1 - lastCounter);

    EXPECT_EQ (mismatches, 0u);
    EXPECT_EQ (gaps, engine->droppedPackets.load());
    EXPECT_EQ (received + gaps, pieces.size());
    EXPECT_GE (engine->droppedPackets.load(), 10u) << "both stalls overflowed the ring";
}

} // namespace
