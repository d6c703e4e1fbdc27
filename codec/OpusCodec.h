#pragma once

#include "codec/CodecChainNext.h"

#include <cstdint>

struct OpusEncoder;
struct OpusDecoder;

namespace cw
{

// The codec object of the Opus presets: gathers stereo frames at 48000 Hz
// into 20 ms blocks of 960, encodes each block with libopus into one packet
// (constant bit rate), decodes the packet at once and hands the 960 decoded
// frames to the next stage. Owned by one codec instance on the worker
// thread; all buffers are fixed members.
class OpusCodec
{
public:
    static constexpr int blockFrames = 960;
    static constexpr int maxPacketBytes = 1500;

    OpusCodec() noexcept = default;
    ~OpusCodec();
    OpusCodec (const OpusCodec&) = delete;
    OpusCodec& operator= (const OpusCodec&) = delete;

    // Creates the encoder and decoder (replacing any before) at kbps,
    // constant bit rate. [worker thread] allocates
    bool open (int kbps);

    // frames: count interleaved stereo frames at 48000 Hz, screened and
    // clamped by the codec stage. False on a failed encode or decode, or a
    // false from next. [worker thread] no allocation, no locks
    bool process (const float* frames, int count, CodecChainNext next);

    // Drops the gathered frames and resets both coders' state.
    // [worker thread] no allocation
    bool reset() noexcept;

    uint32_t getFill() const noexcept { return fill; }

private:
    OpusEncoder* encoder = nullptr;
    OpusDecoder* decoder = nullptr;
    float inputBlock[2 * blockFrames] {};
    float outputBlock[2 * blockFrames] {};
    unsigned char packet[maxPacketBytes] {};
    uint32_t fill = 0;
};

} // namespace cw
