#pragma once

#include "codec/CodecChainNext.h"
#include "codec/Ima4Codec.h"

#include <cstdint>

namespace cw
{

// The codec stage of the presets that need no outside library: G.711 μ-law
// and A-law (mono, sample by sample, no delay) and IMA4 ADPCM (stereo, in
// packets of 64 frames, so up to 63 frames of delay). Each sample is encoded
// and decoded at once, and the next stage receives what a decoder would
// produce.
struct TelephonyCodec
{
    // The preset kinds handled here, as numbered in the codec preset table.
    static constexpr int32_t ima4Kind = 9;
    static constexpr int32_t muLawKind = 10;
    static constexpr int32_t aLawKind = 11;

    // Frames screened and coded per pass; also the most G.711 hands on at once.
    static constexpr int chunkFrames = 256;

    // frames: count interleaved stereo frames at the codec rate (8000 Hz for
    // G.711), already clamped to [-1, 1]. G.711 hands each chunk's output on
    // in one call, IMA4 each complete packet of 64 frames. False for another
    // kind, a negative count, null frames with frames to code, a NaN or
    // infinite sample (its chunk is not passed on) or a false from next.
    // [worker thread] no allocation, no locks
    static bool process (Ima4Codec& ima4, int32_t kind, const float* frames, int count, CodecChainNext next);
};

} // namespace cw
