/*
 * Builds the input blocks, packet headers and started engines that tests feed through the process
 * path, and plays the codec worker when a test asks for it.
 */
#include "TestSignals.h"

namespace cw::test
{

void fillSignal (StereoBlock& block, int64_t firstFrame)
{
    for (int i = 0; i < block.frames(); ++i)
    {
        block.left[size_t (i)] = signalLeft (firstFrame + i);
        block.right[size_t (i)] = signalRight (firstFrame + i);
    }
}

LinkPacketHeader playingHeader (int64_t position, uint64_t nowNs)
{
    auto h = emptyPacketHeader();
    h.flags = packetFlag::noBarBeat | packetFlag::transport | packetFlag::playing | packetFlag::positionValid;
    h.position = position;
    h.hostTimeNs = nowNs;
    return h;
}

LinkPacketHeader stoppedHeader (int64_t position)
{
    auto h = playingHeader (position);
    h.flags &= ~packetFlag::playing;
    return h;
}

LinkPacketHeader noPositionHeader()
{
    auto h = emptyPacketHeader();
    h.flags = packetFlag::noBarBeat;
    return h;
}

// processBlock takes a header it can change, so it gets a copy and the caller can use the same
// template again.
void process (Engine& engine, StereoBlock& block, const LinkPacketHeader& header)
{
    auto h = header;
    engine.processBlock (block.in, block.out, block.frames(), h);
}

std::unique_ptr<Engine> startedEngine (int rate)
{
    auto engine = std::make_unique<Engine> (CodecPreviewWorker::WithoutThread::forTests);
    engine->sampleRate.store (rate);

    // A single frame is enough to use up the first block's discontinuity; without a position, it
    // gives later blocks none to be compared with.
    StereoBlock block (1);
    block.route (false);
    process (*engine, block, noPositionHeader());
    return engine;
}

void pumpPreview (Engine& engine)
{
    while (engine.codecWorker.pumpWorker() != 0)
    {
    }
}

} // namespace cw::test
