/*
 * Moves codec work off the audio thread. process writes each piece into a ring, labelled frame by
 * frame with the request's tag, and plays back what the worker has finished, a fixed backlog
 * behind. The worker loop takes runs of equally tagged frames, builds or reuses a CodecInstance
 * for the tag and writes the result to the same ring slots. Positions, the requested tag and the
 * worker's answer are exchanged through atomics: data is written first and its position released
 * after. Underruns and a full ring are covered by short fades.
 */
#include "CodecPreviewWorker.h"

#include "CodecInstance.h"
#include "../plugin/CodecPresets.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <system_error>

#if defined(__SSE__) || defined(_M_X64)
 #include <xmmintrin.h>
#endif

namespace cw
{

namespace
{
    constexpr uint32_t ringMask = CodecPreviewWorker::ringFrames - 1;
    static_assert ((CodecPreviewWorker::ringFrames & ringMask) == 0);

    constexpr uint32_t maxRunFrames = uint32_t (CodecInstance::maxRunFrames);

    // These requests are computed inside process and need neither the ring nor the worker.
    // isPcmPreset comes first so that the table is read for PCM rows alone.
    bool isInlinePcm (int presetIndex, int dawRate) noexcept
    {
        return isPcmPreset (presetIndex) && codecPresets[presetIndex].rateHz == dawRate;
    }

    // memmove because src and dst may overlap; in-place calls need no copy.
    void copyFrames (const float* src, float* dst, int frames) noexcept
    {
        if (src != dst)
            std::memmove (dst, src, size_t (frames) * 2 * sizeof (float));
    }

    // Denormals from decaying filter tails would slow the chain down many
    // times over; they are far below anything audible.
    void flushDenormalsOnThisThread() noexcept
    {
       #if defined(__SSE__) || defined(_M_X64)
        // Sets flush-to-zero for results and denormals-are-zero for inputs. The register belongs
        // to the thread, so this has to run on the worker itself.
        _mm_setcsr (_mm_getcsr() | 0x8040);
       #endif
    }

    // The generation sits in the upper 32 bits and the latency in the lower. activePreset reads a
    // latency that is negative as int32_t as a failure.
    uint64_t failedStatus (uint64_t tag) noexcept
    {
        return uint64_t (CodecPreviewWorker::tagGeneration (tag)) << 32 | CodecPreviewWorker::failedLatency;
    }
}

CodecPreviewWorker::CodecPreviewWorker (WithoutThread)
    : ringBlock (new RingBlock())
{
    // Set before a thread exists, so the false that run stores on leaving cannot be overwritten by
    // this true.
    workerRunning.store (true, std::memory_order_release);
}

CodecPreviewWorker::CodecPreviewWorker()
    : CodecPreviewWorker (WithoutThread::forTests)
{
    // An exception from here would cross the plug-in factory into the host.
    // Without a thread every request that needs one is answered failed and
    // plays dry.
    try
    {
        thread = std::thread ([this] { run(); });
    }
    catch (const std::system_error&)
    {
        workerRunning.store (false, std::memory_order_release);
    }
}

CodecPreviewWorker::~CodecPreviewWorker()
{
    // The flag has to be set before the join, or run would not leave its loop. The reset below
    // then frees an instance built through pumpWorker, when no thread did the work.
    stopRequested.store (true, std::memory_order_release);

    if (thread.joinable())
        thread.join();

    instance.reset();
}

// One host block plus one piece, rounded up to a multiple of 256 and capped at maxBacklog. An
// unknown block size of 0 gives 0, which drops out of the callers' std::max.
uint32_t CodecPreviewWorker::blockBacklogFor (uint32_t hostBlock) noexcept
{
    if (hostBlock == 0)
        return 0;

    // In 64 bits: a host may claim any block size.
    const uint64_t backlog = (uint64_t (hostBlock) + maxPieceFrames + 255) & ~uint64_t (255);
    return uint32_t (std::min<uint64_t> (backlog, maxBacklog));
}

uint32_t CodecPreviewWorker::startupTargetFor (int presetIndex, int dawRate, uint32_t hostBlock) noexcept
{
    const uint32_t ms = presetIndex >= firstCodecPreset ? 40 : 32;
    // Rounds up to a multiple of 256: at 48000 Hz, 40 ms is 1920 frames and becomes 2048, while 32
    // ms is 1536 and stays.
    const uint32_t target = (ms * uint32_t (dawRate) / 1000 + 255) & 0xFF00u;

    // Started smaller, a request at such blocks would underrun on every
    // block until the backlog had grown.
    return hostBlock > target ? std::max (target, blockBacklogFor (hostBlock)) : target;
}

// The ceiling for growth after underruns: at 48000 Hz, 64 ms is 3072, so 4352 applies; at 192000
// Hz it is 12288.
uint32_t CodecPreviewWorker::startupLimitFor (int dawRate, uint32_t hostBlock) noexcept
{
    return std::max ({ 4352u, uint32_t (dawRate) * 64 / 1000, blockBacklogFor (hostBlock) });
}

// Positive means the preset is running, negative that it failed or was given up, and 0 that there
// is no request or no answer yet.
int CodecPreviewWorker::activePreset() const noexcept
{
    const auto tag = requestTag.load (std::memory_order_acquire);

    if (tag == 0)
        return 0;

    const int index = tagPreset (tag);

    if (isInlinePcm (index, tagRate (tag)))
        return index;

    if (tag == giveUpTag.load (std::memory_order_acquire))
        return -index;

    const auto answer = status.load (std::memory_order_acquire);

    // An answer to an earlier request says nothing about this one, even for the same preset and
    // rate.
    if (statusGeneration (answer) != tagGeneration (tag))
        return 0;

    return int32_t (statusLatency (answer)) < 0 ? -index : index;
}

//==============================================================================
void CodecPreviewWorker::process (const float* src, float* dst, int frames, int presetIndex, int dawRate, bool restart) noexcept
{
    if (frames < 1)
        return;

    // Requests the preview cannot run pass the dry input.
    const bool refused = presetIndex < 1 || presetIndex > maxPresetIndex
                      || dawRate < 8000 || dawRate > 192000
                      || (isPcmPreset (presetIndex)
                          && (codecPresets[presetIndex].rateHz > dawRate
                              || (codecPresets[presetIndex].rateHz == dawRate && codecPresets[presetIndex].bits == 32)));

    if (refused)
    {
        // With no tag requested the worker skips what is left in the ring, and the next valid call
        // starts a new request.
        requestTag.store (0, std::memory_order_release);
        copyFrames (src, dst, frames);
        return;
    }

    // Only this thread stores requestTag and writePosition, so its own loads
    // need no ordering.
    auto tag = requestTag.load (std::memory_order_relaxed);

    if (restart || tag == 0 || tagPreset (tag) != presetIndex || tagRate (tag) != dawRate)
    {
        // A new generation makes the tag differ even when preset and rate are unchanged, so old
        // frames and answers no longer match. 0 is skipped on wrap-around.
        if (++generation == 0)
            ++generation;

        // Output still due for the previous request is abandoned; reading resumes at the first
        // frame of the new one.
        clientReadPosition = writePosition.load (std::memory_order_relaxed);
        startupTarget.store (startupTargetFor (presetIndex, dawRate, hostBlockFrames), std::memory_order_relaxed);
        // 4 ms, 192 frames at 48000. The lowest accepted rate gives 32, so the fades do not divide
        // by zero.
        fadeLength = uint32_t (dawRate) / 250;
        fadeRemaining = 0;
        fadedOut = false;
        lastOutput[0] = lastOutput[1] = 0.0f;
        // Generation in the upper 32 bits, rate in the next 24, preset in the low 8. The highest
        // accepted rate, 192000, fits in 24 bits; a preset index has to stay below 256.
        tag = uint64_t (generation) << 32 | uint64_t (dawRate) << 8 | uint64_t (presetIndex);
        requestTag.store (tag, std::memory_order_release);
    }

    if (isInlinePcm (presetIndex, dawRate))
    {
        // Bit-depth reduction at the host rate: round to the b-bit grid,
        // halves away from zero, clipped to [-1, 1 - 1/m].
        const float m = std::ldexp (1.0f, codecPresets[presetIndex].bits - 1);

        for (int i = 0; i < frames * 2; ++i)
            dst[i] = std::min (std::max (std::round (src[i] * m), -m), m - 1.0f) / m;

        return;
    }

    // A request that was given up fades to silence and stays silent until a new tag, whereas a
    // failed one plays the dry input.
    if (giveUpTag.load (std::memory_order_relaxed) == tag)
    {
        fadeOut (dst, frames);
        return;
    }

    if (activePreset() < 0)
    {
        copyFrames (src, dst, frames);
        return;
    }

    const uint64_t written = writePosition.load (std::memory_order_relaxed);

    // With no worker to answer, the audio side answers failed for it, and
    // the request plays dry like any failed one.
    if (! workerRunning.load (std::memory_order_acquire))
    {
        status.store (failedStatus (tag), std::memory_order_release);
        copyFrames (src, dst, frames);
        return;
    }

    // The positions keep counting and are masked only for indexing, so their difference is the
    // fill. The acquire makes sure the worker has finished with the slots about to be overwritten.
    if (ringFrames - (written - readPosition.load (std::memory_order_acquire)) < uint64_t (frames))
    {
        giveUpTag.store (tag, std::memory_order_release);
        fadeOut (dst, frames);
        return;
    }

    // Into the input ring, in chunks that stop at the ring's end.
    for (uint32_t done = 0; done < uint32_t (frames);)
    {
        const uint32_t index = uint32_t (written + done) & ringMask;
        const uint32_t n = std::min (uint32_t (frames) - done, ringFrames - index);
        std::memcpy (ringBlock->input + 2 * index, src + 2 * done, size_t (n) * 2 * sizeof (float));
        std::fill_n (ringBlock->tags + index, n, tag);
        done += n;
    }

    const uint64_t end = written + uint64_t (frames);
    // Released after samples and tags are in place, so a worker that sees the new position also
    // sees them.
    writePosition.store (end, std::memory_order_release);

    // Silence is the default for whatever is not delivered below. It has to follow the copy into
    // the ring, since dst may be src.
    std::fill_n (dst, size_t (frames) * 2, 0.0f);

    uint32_t target = startupTarget.load (std::memory_order_relaxed);
    const uint64_t pending = end - clientReadPosition;

    // With a target of 2048 and pieces of 480, four pieces make 1920 and return silence. The fifth
    // makes 2400, so 352 frames are due and go to the end of the piece, from frame 128.
    if (pending <= target)
        return;

    // The backlog is back at the target after every piece, so at most this
    // piece's frames are due.
    const uint32_t toDeliver = uint32_t (std::min (pending - target, uint64_t (frames)));

    if (activePreset() <= 0)
    {
        // The due frames are dropped as silence, which keeps the backlog at the target while the
        // answer is outstanding.
        clientReadPosition += toDeliver;
        return;
    }

    const uint32_t start = uint32_t (frames) - toDeliver;
    const uint64_t processed = readPosition.load (std::memory_order_acquire);

    // The worker publishes a failure before it moves readPosition over the
    // failed run, whose output entries it never wrote: seen now, nothing of
    // this piece is played.
    if (activePreset() < 0)
    {
        clientReadPosition += toDeliver;
        return;
    }

    // The worker may still be behind clientReadPosition after frames were skipped, and the
    // unsigned difference would then wrap.
    const uint32_t available = processed > clientReadPosition
                                 ? uint32_t (std::min (processed - clientReadPosition, uint64_t (toDeliver)))
                                 : 0;

    for (uint32_t done = 0; done < available;)
    {
        const uint32_t index = uint32_t (clientReadPosition) & ringMask;
        const uint32_t n = std::min (available - done, ringFrames - index);
        std::memcpy (dst + 2 * (start + done), ringBlock->output + 2 * index, size_t (n) * 2 * sizeof (float));
        clientReadPosition += n;
        done += n;
    }

    fadeIn (dst + 2 * start, int (available));

    const uint32_t shortfall = toDeliver - available;

    if (shortfall == 0)
        return;

    underruns.store (underruns.load (std::memory_order_relaxed) + 1, std::memory_order_relaxed);

    const uint32_t limit = startupLimitFor (dawRate, hostBlockFrames);
    // A larger target keeps late frames for the next piece; beyond the limit they are skipped.
    // With target 4200, limit 4352 and a shortfall of 256, the target grows by 152 and 104 frames
    // are skipped, so the backlog equals the new target.
    const uint32_t growth = target < limit ? std::min (shortfall, limit - target) : 0;
    target += growth;
    startupTarget.store (target, std::memory_order_relaxed);
    clientReadPosition += shortfall - growth;
    fadeOut (dst + 2 * (start + available), int (shortfall));
}

void CodecPreviewWorker::fadeOut (float* out, int count) noexcept
{
    // A ramp starts once from the last sample played. Later calls continue it, so a fade may span
    // several pieces; with a length of 192 the gains run from 191/192 down to 0, then silence
    // follows.
    if (! fadedOut)
    {
        fadedOut = true;
        fadeRemaining = fadeLength;
        fadeFrom[0] = lastOutput[0];
        fadeFrom[1] = lastOutput[1];
    }

    const int n = int (std::min (uint32_t (std::max (count, 0)), fadeRemaining));

    for (int i = 0; i < n; ++i)
    {
        --fadeRemaining;
        const float gain = float (fadeRemaining) / float (fadeLength);
        out[2 * i] = fadeFrom[0] * gain;
        out[2 * i + 1] = fadeFrom[1] * gain;
    }

    for (int i = n; i < count; ++i)
        out[2 * i] = out[2 * i + 1] = 0.0f;

    // Remembered mid-ramp too, so a fade-in that interrupts this one starts from the level
    // reached.
    if (count > 0)
    {
        lastOutput[0] = out[2 * (count - 1)];
        lastOutput[1] = out[2 * (count - 1) + 1];
    }
}

void CodecPreviewWorker::fadeIn (float* out, int count) noexcept
{
    if (count <= 0)
        return;

    // After a fade-out the signal is blended in from the last sample played, with f falling to 0,
    // where the new signal stands alone. Without a preceding fade-out nothing is altered.
    if (fadedOut)
    {
        fadedOut = false;
        fadeRemaining = fadeLength;
        fadeFrom[0] = lastOutput[0];
        fadeFrom[1] = lastOutput[1];
    }

    const int n = int (std::min (uint32_t (count), fadeRemaining));

    for (int i = 0; i < n; ++i)
    {
        --fadeRemaining;
        const float f = float (fadeRemaining) / float (fadeLength);
        out[2 * i] += (fadeFrom[0] - out[2 * i]) * f;
        out[2 * i + 1] += (fadeFrom[1] - out[2 * i + 1]) * f;
    }

    lastOutput[0] = out[2 * (count - 1)];
    lastOutput[1] = out[2 * (count - 1) + 1];
}

//==============================================================================
void CodecPreviewWorker::run()
{
    flushDenormalsOnThisThread();

    while (! stopRequested.load (std::memory_order_acquire))
    {
        if (takeRun() != 0)
            continue;

        // Empty polls sleep 450 microseconds at first and 2500 from the 128th in a row; takeRun
        // sets the count back to 0 once there are frames.
        idlePolls = std::min (idlePolls + 1, 128u);

        const auto wanted = requestTag.load (std::memory_order_acquire);
        const bool nothingToRun = wanted == 0 || isInlinePcm (tagPreset (wanted), tagRate (wanted));
        const int micros = nothingToRun ? 8000 : idlePolls == 128 ? 2500 : 450;
        std::this_thread::sleep_for (std::chrono::microseconds (micros));
    }

    // The instance is destroyed here because it belongs to the thread that created and used it.
    instance.reset();
    workerRunning.store (false, std::memory_order_release);
}

// Does one worker step on the calling thread. It shares instance and workerPosition with run
// without a lock, so the two must not work at the same time.
uint32_t CodecPreviewWorker::pumpWorker()
{
    return takeRun();
}

uint32_t CodecPreviewWorker::takeRun()
{
    const uint64_t written = writePosition.load (std::memory_order_acquire);

    if (written == workerPosition)
        return 0;

    const uint32_t index = uint32_t (workerPosition) & ringMask;
    // A run ends at the newest frame, at the chain's 256 frames or at the ring's end, so input and
    // output are each one contiguous stretch.
    const uint32_t limit = uint32_t (std::min<uint64_t> ({ written - workerPosition, maxRunFrames, ringFrames - index }));
    const uint64_t tag = ringBlock->tags[index];
    uint32_t length = 1;

    while (length < limit && ringBlock->tags[index + length] == tag)
        ++length;

    // Frames of a tag no longer requested are skipped unprocessed.
    if (tag == requestTag.load (std::memory_order_acquire))
    {
        if (tag == lastTagTaken)
        {
            // A failed tag is answered again without another attempt to build it; instance is null
            // here.
            if (lastTagFailed)
                status.store (failedStatus (tag), std::memory_order_release);
            else
                processRun (tag, index, length, false);
        }
        else
        {
            lastTagTaken = tag;
            lastTagFailed = false;
            bool ready = false;

            try
            {
                // Reusing a matching instance avoids opening the codec and probing again; its next
                // process call resets the chain first.
                if (instance != nullptr && instance->getPresetIndex() == tagPreset (tag)
                    && instance->getDawRate() == uint32_t (tagRate (tag)))
                {
                    instance->resetPending = true;
                }
                else
                {
                    // The new instance, probe included, is built while the
                    // old one still exists; the old one goes after.
                    instance = CodecInstance::create (tagPreset (tag), uint32_t (tagRate (tag)));
                }

                ready = instance != nullptr;
            }
            catch (...)
            {
                // An exception leaving the thread function would end the whole process. If create
                // throws, the old instance is still held, and reportFailed drops it.
                ready = false;
            }

            if (! ready)
                reportFailed (tag);
            else
                processRun (tag, index, length, true);
        }
    }

    workerPosition += length;
    // Moved last, after output and status are written. process relies on this order when it checks
    // for a failure after loading readPosition.
    readPosition.store (workerPosition, std::memory_order_release);
    idlePolls = 0;
    return length;
}

// Output goes to the slots its input came from, so both sides use the same positions. The latency
// is published with a tag's first run, once that run has succeeded.
bool CodecPreviewWorker::processRun (uint64_t tag, uint32_t index, uint32_t length, bool publish)
{
    bool ok = false;

    try
    {
        ok = instance->process (ringBlock->input + 2 * index, int (length), ringBlock->output + 2 * index);
    }
    catch (...)
    {
        ok = false;
    }

    if (! ok)
    {
        reportFailed (tag);
        return false;
    }

    if (publish)
    {
        const auto latency = uint32_t (std::lround (instance->getLatency()));
        status.store (uint64_t (tagGeneration (tag)) << 32 | latency, std::memory_order_release);
    }

    return true;
}

void CodecPreviewWorker::reportFailed (uint64_t tag) noexcept
{
    // Later runs of this tag must not reach processRun, which would dereference the null instance;
    // lastTagFailed keeps them out.
    instance.reset();
    lastTagFailed = true;
    status.store (failedStatus (tag), std::memory_order_release);
}

} // namespace cw
