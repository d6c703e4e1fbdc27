#pragma once

#include "plugin/Engine.h"

#include <memory>
#include <random>
#include <vector>

namespace cw::test
{

// A stereo block with separate input and output storage.
struct StereoBlock
{
    explicit StereoBlock (int frames) : left (size_t (frames)), right (size_t (frames)), outLeft (size_t (frames)), outRight (size_t (frames)) {}

    std::vector<float> left, right, outLeft, outRight;

    const float* in[2] = {};
    float* out[2] = {};

    // Points out at in (in place) or at the separate output storage.
    void route (bool inPlace)
    {
        in[0] = left.data();
        in[1] = right.data();
        out[0] = inPlace ? left.data() : outLeft.data();
        out[1] = inPlace ? right.data() : outRight.data();
    }

    int frames() const { return int (left.size()); }
};

// Frame i of the test signal: distinct, exactly representable, never 0.
inline float signalLeft (int64_t i)  { return float ((i % 4093) + 1) / 4096.0f; }
inline float signalRight (int64_t i) { return -float ((i % 4091) + 1) / 4096.0f; }

void fillSignal (StereoBlock& block, int64_t firstFrame);

// A header template as the processor builds it for a playing host at
// `position` (or a stopped one, or none).
LinkPacketHeader playingHeader (int64_t position, uint64_t nowNs = 1000);
LinkPacketHeader stoppedHeader (int64_t position);
LinkPacketHeader noPositionHeader();

// Processes one block through the engine with a fresh copy of the header.
void process (Engine& engine, StereoBlock& block, const LinkPacketHeader& header);

// A new engine at `rate`, with the first (discontinuity) block already done
// so later blocks run continuously. Its codec preview has no worker thread:
// the test plays the worker with pumpPreview.
std::unique_ptr<Engine> startedEngine (int rate);

// Lets the codec preview's worker take every frame waiting for it.
void pumpPreview (Engine& engine);

} // namespace cw::test
