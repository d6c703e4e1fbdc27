#pragma once

#include "platform/Mp3FrameDecoder.h"

#include <cstdint>
#include <mutex>

struct lame_global_struct;

namespace cw
{

// The codec object of the MP3 presets: constant-bit-rate MPEG-1 Layer III
// from LAME, its byte stream split into frames here and each frame decoded
// at once, so the preview hears what a decoder makes of the encoder's
// frames. Owned by one codec instance on the worker thread; every buffer is
// a fixed member.
class LameMp3Codec
{
public:
    static constexpr int frameFrames = 1152;
    static constexpr uint32_t byteBufferSize = 12288;
    static constexpr int maxEncodeFrames = 256;

    // sampleRate: the codec rate, 44100 or 48000 Hz; kbps: the row's bit rate.
    LameMp3Codec (int sampleRate, int kbps) noexcept;
    ~LameMp3Codec();
    LameMp3Codec (const LameMp3Codec&) = delete;
    LameMp3Codec& operator= (const LameMp3Codec&) = delete;

    // Prepares an encoder and empties the stream: keeps an encoder that has
    // not encoded since it was made, else makes a new one (under lameMutex).
    // [worker thread] allocates; std::system_error if the mutex fails
    bool open();

    // frames: count (at most 256) interleaved stereo frames, clamped to
    // [-1, 1] in place; the MP3 bytes are appended to the byte buffer.
    // False for a NaN or infinite sample, a buffer without room for LAME's
    // worst case, or a LAME error. [worker thread] takes lameMutex
    bool encode (float* frames, int count);

    // Up to count frames of the decoded stream: on true, count is the number
    // delivered (0 until a whole MP3 frame is buffered) and frames points to
    // them, valid until the next call. False for bytes that do not start
    // with the stream's frame sync, or a frame that does not decode as the
    // configured stream. [worker thread] no allocation once warmed up
    bool decode (const float*& frames, int& count);

    // The one mutex around LAME set-up and encoding, for every plug-in
    // instance in the process. [any thread]
    static std::mutex& lameMutex();

    uint32_t getBytesPending() const noexcept     { return bytesPending; }
    uint32_t getFramesRemaining() const noexcept  { return framesRemaining; }
    bool isUsed() const noexcept                  { return used; }
    const lame_global_struct* getEncoder() const noexcept { return encoder; }

    // For tests of the frame splitter: replaces the buffered bytes (at most
    // byteBufferSize) and drops any decoded frame; and the bytes buffered.
    void setBufferedBytes (const uint8_t* bytes, uint32_t size) noexcept;
    const uint8_t* getByteBuffer() const noexcept { return byteBuffer; }

private:
    lame_global_struct* encoder = nullptr;
    mp3dec_t decoder;
    uint8_t byteBuffer[byteBufferSize] {};
    float frameBuffer[2 * frameFrames] {};
    uint32_t bytesPending = 0;
    uint32_t framesRemaining = 0;
    int32_t sampleRate = 0;
    int32_t kbps = 0;
    bool used = false;
};

} // namespace cw
