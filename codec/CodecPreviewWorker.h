#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

namespace cw
{

class CodecInstance;

// The codec preview: the audio thread hands it each piece of the DAW signal
// with the preset it wants previewed and plays what comes back, without ever
// running a codec itself.
//
// The audio side writes the dry frames, each tagged with the request it
// belongs to, into a lock-free input ring and plays processed frames from an
// output ring a fixed backlog later, with short fades where the worker falls
// behind or is given up on. The worker thread takes the frames in runs of at
// most 256, keeps one CodecInstance for the request in force and publishes a
// status word: the request's latency, or that it failed. Linear PCM at the
// host rate is reduced inline and never reaches the worker.
class CodecPreviewWorker
{
public:
    static constexpr uint32_t ringFrames = 32768;

    // The largest piece the process path hands to process.
    static constexpr uint32_t maxPieceFrames = 256;

    // The most backlog the rings can carry: with a piece of maxPieceFrames
    // due, every output entry it delivers was written less than ringFrames
    // input frames ago, so none of them can have been overwritten yet.
    static constexpr uint32_t maxBacklog = ringFrames - maxPieceFrames;

    // Allocates the rings and starts the worker thread. When the thread
    // cannot be started, no exception leaves: every request that needs the
    // worker is then answered failed and plays dry.
    // [message thread] allocates
    CodecPreviewWorker();

    // For tests that play the worker themselves: no thread is started, and
    // pumpWorker does one pass of the worker's loop without sleeping.
    enum class WithoutThread { forTests };
    explicit CodecPreviewWorker (WithoutThread);

    // Stops and joins the worker thread. [message thread]
    ~CodecPreviewWorker();

    CodecPreviewWorker (const CodecPreviewWorker&) = delete;
    CodecPreviewWorker& operator= (const CodecPreviewWorker&) = delete;

    // Interleaved stereo src and dst of `frames` frames (may be the same
    // buffer; at most maxPieceFrames, which maxBacklog relies on).
    // presetIndex is the DAW preset to preview, dawRate the host rate in Hz;
    // restart asks for a new tag even when neither changed.
    // [audio thread] wait-free, no allocation
    void process (const float* src, float* dst, int frames, int presetIndex, int dawRate, bool restart) noexcept;

    // The preset in force for the current request: +index while it runs (or
    // is reduced inline), -index once it failed or was given up, 0 with no
    // request or no answer yet. [any thread] wait-free
    int activePreset() const noexcept;

    // Backlog in frames of a new request: 32 ms (PCM) or 40 ms (codecs) at
    // the DAW rate, rounded up to a multiple of 256; or, when the host's
    // blocks are already larger than that, the backlog such a block needs.
    static uint32_t startupTargetFor (int presetIndex, int dawRate, uint32_t hostBlockFrames = 0) noexcept;

    // The most the backlog grows to after underruns: 64 ms, at least 4352,
    // and at least the backlog a host block of hostBlockFrames needs.
    static uint32_t startupLimitFor (int dawRate, uint32_t hostBlockFrames = 0) noexcept;

    // The backlog a host block needs: the process path writes all of a
    // block's pieces at once, before the worker can have answered any of
    // them, so the last piece plays frames from before the block. That
    // block plus one piece, rounded up to 256 frames, at most maxBacklog.
    static uint32_t blockBacklogFor (uint32_t hostBlockFrames) noexcept;

    // The largest host block in frames, which process splits into pieces:
    // it sets the backlog of new requests and how far underruns may grow
    // it. [audio thread] wait-free
    void setHostBlockFrames (uint32_t frames) noexcept { hostBlockFrames = frames; }

    static constexpr uint32_t failedLatency = 0x80000000u;

    static constexpr int tagPreset (uint64_t tag) noexcept        { return int (tag & 0xFF); }
    static constexpr int tagRate (uint64_t tag) noexcept          { return int ((tag >> 8) & 0xFFFFFF); }
    static constexpr uint32_t tagGeneration (uint64_t tag) noexcept { return uint32_t (tag >> 32); }
    static constexpr uint32_t statusGeneration (uint64_t s) noexcept { return uint32_t (s >> 32); }
    static constexpr uint32_t statusLatency (uint64_t s) noexcept  { return uint32_t (s); }

    // Frames written into the input ring since construction. Audio thread
    // stores (release); the worker loads (acquire).
    std::atomic<uint64_t> writePosition { 0 };

    // Input frames the worker has taken, processed or skipped. Worker stores
    // (release, after the output entries and any status of the run); the
    // audio side loads (acquire) before it copies output entries.
    std::atomic<uint64_t> readPosition { 0 };

    // The tag the preview is to run, 0 = none. Audio thread stores (release;
    // the process path also clears it); worker, link thread and panel load
    // (acquire).
    std::atomic<uint64_t> requestTag { 0 };

    // Answer for the last tag taken up: generation << 32 | latency in frames
    // or failedLatency. Worker stores (release); others load (acquire).
    std::atomic<uint64_t> status { 0 };

    // Frames of backlog between the newest input frame and the next frame
    // delivered. Audio thread only (relaxed).
    std::atomic<uint32_t> startupTarget { 0 };

    // The tag the audio side gave up on. Audio thread stores (release);
    // other threads load (acquire) through activePreset.
    std::atomic<uint64_t> giveUpTag { 0 };

    // Pieces that found the worker behind when they were due (each faded
    // and grew or skipped the backlog). Audio thread stores (relaxed), as a
    // count for tests and diagnostics; nothing is published with it.
    std::atomic<uint32_t> underruns { 0 };

    // The last generation handed out; never 0 once one is. Audio thread only.
    uint32_t generation = 0;

    // Position of the next output-ring frame to deliver. Audio thread only.
    uint64_t clientReadPosition = 0;

    // One pass of the worker's loop (see WithoutThread): the frames taken,
    // processed or skipped, 0 when none were waiting. [test thread]
    uint32_t pumpWorker();

private:
    struct RingBlock
    {
        float input[2 * ringFrames];    // DAW frames, left and right
        float output[2 * ringFrames];   // the processed frame for the input frame at the same index
        uint64_t tags[ringFrames];      // the tag of the input frame at the same index
    };

    // Ramps the held frame to silence over fadeLength frames, then zeros.
    // [audio thread] wait-free
    void fadeOut (float* out, int count) noexcept;

    // Crossfades from the held frame into out after a fade-out.
    // [audio thread] wait-free
    void fadeIn (float* out, int count) noexcept;

    // The worker thread's body; returns once stopRequested is seen.
    void run();

    // Takes the next run of frames with one tag, if any: frames taken.
    // [worker thread]
    uint32_t takeRun();

    // Runs the run's frames through the instance for tag, publishing its
    // latency when publish is set; false when the instance failed.
    // [worker thread]
    bool processRun (uint64_t tag, uint32_t index, uint32_t length, bool publish);

    // Drops the instance and stores the failed status for tag. [worker thread]
    void reportFailed (uint64_t tag) noexcept;

    std::unique_ptr<RingBlock> ringBlock;
    std::atomic<bool> stopRequested { false };

    // False once run has returned (or before it started): the audio side
    // then gives up on its request instead of waiting for answers.
    std::atomic<bool> workerRunning { false };

    // Audio thread only: see setHostBlockFrames.
    uint32_t hostBlockFrames = 0;

    // The audio side's fade state: frames, left and right.
    float lastOutput[2] {};
    float fadeFrom[2] {};
    uint32_t fadeLength = 0;
    uint32_t fadeRemaining = 0;
    bool fadedOut = false;

    // The worker's own state, touched only by the worker thread (or by the
    // test that plays the worker).
    uint64_t workerPosition = 0;           // its copy of readPosition
    uint64_t lastTagTaken = 0;
    bool lastTagFailed = false;
    uint32_t idlePolls = 0;
    std::unique_ptr<CodecInstance> instance;

    std::thread thread;
};

} // namespace cw
