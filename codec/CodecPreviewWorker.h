#pragma once

#include <atomic>
#include <cstdint>

namespace cw
{

// The codec preview: the audio thread hands it each piece of the DAW signal
// with the preset it wants previewed and plays what comes back.
//
// Seam: only the audio-thread side is here, and only what runs without the
// worker thread. A linear PCM preset at the host rate is reduced inline, for
// real. Every other preset needs the worker thread (rings, resampler, codec
// instances, latency probe), which the codec preview core issue builds; until
// then each such request is answered at once as failed, so the process path
// takes its failure route (dry output, the DAW preset dropped from the
// quality word). That issue replaces answerWithoutWorker and the tail of
// process, and adds the rings, fades and the thread.
class CodecPreviewWorker
{
public:
    CodecPreviewWorker() = default;
    CodecPreviewWorker (const CodecPreviewWorker&) = delete;
    CodecPreviewWorker& operator= (const CodecPreviewWorker&) = delete;

    // Interleaved stereo src and dst of `frames` frames (may be the same
    // buffer). presetIndex is the DAW preset to preview, dawRate the host rate
    // in Hz; restart asks for a new tag even when neither changed.
    // [audio thread] wait-free, no allocation
    void process (const float* src, float* dst, int frames, int presetIndex, int dawRate, bool restart) noexcept;

    // The preset in force for the current request: +index while it runs (or
    // is reduced inline), -index once it failed or was given up, 0 with no
    // request or no answer yet. [any thread] wait-free
    int activePreset() const noexcept;

    // Backlog in frames of a new request: 32 ms (PCM) or 40 ms (codecs) at
    // the DAW rate, rounded up to a multiple of 256.
    static uint32_t startupTargetFor (int presetIndex, int dawRate) noexcept;

    static constexpr uint32_t failedLatency = 0x80000000u;

    static constexpr int tagPreset (uint64_t tag) noexcept        { return int (tag & 0xFF); }
    static constexpr int tagRate (uint64_t tag) noexcept          { return int ((tag >> 8) & 0xFFFFFF); }
    static constexpr uint32_t tagGeneration (uint64_t tag) noexcept { return uint32_t (tag >> 32); }
    static constexpr uint32_t statusGeneration (uint64_t s) noexcept { return uint32_t (s >> 32); }
    static constexpr uint32_t statusLatency (uint64_t s) noexcept  { return uint32_t (s); }

    // The tag the preview is to run, 0 = none. Audio thread stores (release;
    // the process path also clears it); link thread and panel load (acquire).
    std::atomic<uint64_t> requestTag { 0 };

    // Answer for the last tag taken up: generation << 32 | latency in frames
    // or failedLatency. Stored with release, loaded with acquire.
    std::atomic<uint64_t> status { 0 };

    // Frames of backlog between the newest input frame and the next frame
    // delivered. Audio thread only (relaxed).
    std::atomic<uint32_t> startupTarget { 0 };

    // The tag the audio side gave up on. Audio thread stores (release);
    // other threads load (acquire) through activePreset.
    std::atomic<uint64_t> giveUpTag { 0 };

    // The last generation handed out; never 0 once one is. Audio thread only.
    uint32_t generation = 0;

private:
    // Seam, see the class comment. [audio thread] wait-free
    void answerWithoutWorker (uint64_t tag) noexcept;
};

} // namespace cw
