#pragma once

#include <array>
#include <cstdint>

namespace cw
{

// IMA4 ADPCM state of one codec instance: a stereo encoder, a stereo decoder
// and the packet under construction, in Core Audio's IMA4 layout. Held by
// value in the instance; value-initialised ({}) it is the zero state.
// Used on the codec worker thread only.
//
// Packet (68 bytes, 64 stereo frames), per channel 34 bytes at offset 0
// (left) and 34 (right): a big-endian 16-bit header, bits 15 to 7 the top
// nine bits of the encoder's predictor and bits 6 to 0 its step index when
// the packet began; then 64 four-bit codes, frame 2k in the low nibble of
// byte 2 + k and frame 2k + 1 in its high nibble.
struct Ima4Codec
{
    static constexpr uint32_t framesPerPacket = 64;
    static constexpr int channelBytes = 34;
    static constexpr int packetBytes = 2 * channelBytes;
    static constexpr int32_t maxStepIndex = 88;

    // Predictors are 16-bit samples (-32768 to 32767), step indices 0 to 88.
    int32_t encoderPredictorLeft = 0;
    int32_t encoderStepIndexLeft = 0;
    int32_t encoderPredictorRight = 0;
    int32_t encoderStepIndexRight = 0;
    int32_t decoderPredictorLeft = 0;
    int32_t decoderStepIndexLeft = 0;
    int32_t decoderPredictorRight = 0;
    int32_t decoderStepIndexRight = 0;
    std::array<uint8_t, packetBytes> packet {};
    uint32_t framesInPacket = 0;   // 0 to 64

    // Encodes one frame into packet. Called on a complete packet, it starts
    // a new one (the complete one is dropped).
    // [worker thread] no allocation, no locks
    void encodeFrame (float left, float right) noexcept;

    // out: 64 interleaved stereo frames, each sample in [-1, 1). Decodes
    // packet whole and empties it. A decoder whose state disagrees with a
    // channel's header, or lies outside the ranges above, restarts from the
    // header.
    // [worker thread] no allocation, no locks
    void decodePacket (float* out) noexcept;

    // Predictors, step indices and framesInPacket to 0; the frames of an
    // unfinished packet are dropped.
    // [worker thread] no allocation, no locks
    void reset() noexcept;
};

} // namespace cw
