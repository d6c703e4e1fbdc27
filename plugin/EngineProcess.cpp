#include "Engine.h"

#include <algorithm>
#include <cstring>

// The gain ramp's snaps, the exact 0/1 gains of the rest path and the
// bit-exact crossfades rely on IEEE single-precision arithmetic.
#if defined(__FAST_MATH__)
 #error "the engine's output stage must not be built with -ffast-math"
#endif

namespace cw
{

// The preview's backlog limit counts on pieces of at most this size.
static_assert (maxPacketFrames == int (CodecPreviewWorker::maxPieceFrames));

namespace
{
    constexpr uint32_t delayMask = uint32_t (delayLineLength - 1);
    constexpr uint32_t maxDelayFill = 65535;

    void copyChannel (const float* src, float* dst, int frames) noexcept
    {
        if (src != dst)
            std::memmove (dst, src, size_t (frames) * sizeof (float));
    }
}

// What stays fixed while one piece of at most 256 frames is rendered.
struct Engine::Piece
{
    const float* dry[2];        // the piece's dry input, per channel
    float* out[2];              // the piece's output, per channel
    const float* processed;     // interleaved preview output, or null: the source is the dry input
    int n;                      // 5 ms in frames
    float u;                    // 1 / n
    int clampedRate;
    bool routeOn;
    bool fadingOut;
    bool previewCurrent;
    int32_t target;             // S: the delay to reach, frames
    int64_t fadeInAfter;        // compensation + S: frames after a switch before the fade-in
};

void Engine::dryReset() noexcept
{
    // Release: the worker and the panel load the tag with acquire.
    codecWorker.requestTag.store (0, std::memory_order_release);
    presetInForce = 0;
    fadePosition = 0;
    framesSinceSwitch = 0;

    if (! wasDry)
        discontinuity.fetch_add (1, std::memory_order_acq_rel);

    wasDry = true;
    delayInForce = 0;
    delayTarget = 0;
    crossfadeCountdown = 0;
    delayFill = 0;
    outputGain = 1.0f;
}

void Engine::noteHostBlock (int frames) noexcept
{
    // A new maximum from prepareToPlay starts the count afresh, so a host
    // that moves to smaller blocks gets its smaller backlog back.
    const int announced = maxBlockFrames.load (std::memory_order_relaxed);

    if (announced != announcedBlock)
    {
        announcedBlock = announced;
        largestBlock = std::max (announced, 0);
    }

    largestBlock = std::max (largestBlock, frames);
    codecWorker.setHostBlockFrames (uint32_t (largestBlock));
}

bool Engine::isTransportJump (const LinkPacketHeader& header) const noexcept
{
    const auto now = header.flags;

    if ((lastFlags & now & packetFlag::transport) == 0)
        return false;

    if (((lastFlags ^ now) & packetFlag::playing) != 0)
        return true;

    if ((now & packetFlag::playing) == 0 || (lastFlags & now & packetFlag::positionValid) == 0)
        return false;

    // A difference with no int64 value is a jump by any measure.
    int64_t d = 0;

    if (__builtin_sub_overflow (header.position, lastPosition, &d))
        return true;

    if (d == 0)
        return false;

    if (d < 0)
        return (now & packetFlag::looping) == 0;

    return d > 2 * int64_t (lastFrames) + 1;
}

void Engine::processBlock (const float* const in[2], float* const out[2], int frames, LinkPacketHeader& header) noexcept
{
    if (frames < 1)
        return;

    // One snapshot of the flags word decides the dry path, bypass and route
    // for the whole block.
    const auto word = flags.load (std::memory_order_seq_cst);

    if ((word & (flag::offline | flag::bounceProtect)) != 0)
    {
        copyChannel (in[0], out[0], frames);
        copyChannel (in[1], out[1], frames);
        dryReset();
        return;
    }

    const int rate = sampleRate.load (std::memory_order_acquire);

    // Acquire pairs with the release store of whoever raised the request, so
    // what they changed before raising it is seen by this block.
    const bool resetWanted = resetRequest.exchange (false, std::memory_order_acquire);
    noteHostBlock (frames);
    const bool isBypassed = (word & flag::bypassed) != 0;
    const int clamped = std::min (std::max (rate, 8000), 192000);

    const bool discontinuous = resetWanted || wasDry || wasBypassed != isBypassed
                            || lastRate != clamped || isTransportJump (header);

    if (discontinuous)
        discontinuity.fetch_add (1, std::memory_order_acq_rel);

    // The count every slot of this block is stamped with; the flag operations
    // may raise it concurrently, which the link thread then sees as stale.
    const int32_t generation = discontinuity.load (std::memory_order_acquire);

    const bool routeOn = ! isBypassed && (word & flag::routeIos) != 0;
    const bool linkable = isLinkableRate (rate);

    header.sampleRate = uint32_t (clamped);
    header.flags = (header.flags & ~packetFlag::routedToIos) | (routeOn ? packetFlag::routedToIos : 0);

    // For the panel only; nothing is published with it.
    blockHeaderFlags.store (header.flags, std::memory_order_relaxed);

    const auto q = rekeyQualityWord (rate);
    const int dawPreset = (isBypassed || ! linkable || qualityWord::rate (q) != rate) ? 0 : qualityWord::dawPreset (q);

    uint32_t alignment = 0;

    if (! isBypassed && alignEnabled.load (std::memory_order_acquire))
    {
        const auto ms = uint32_t (std::min (std::max (delayMs.load (std::memory_order_acquire), 0), 250));
        alignment = (uint32_t (clamped) * ms + 500) / 1000;
    }

    if (discontinuous)
        outputGain = routeOn ? 0.0f : 1.0f;

    lastRate = clamped;
    lastPosition = header.position;
    lastFlags = header.flags;
    lastFrames = frames;
    wasBypassed = isBypassed;
    wasDry = false;

    Piece piece {};
    piece.n = clamped / 200;
    piece.u = 1.0f / float (piece.n);
    piece.clampedRate = clamped;
    piece.routeOn = routeOn;

    for (int offset = 0; offset < frames; offset += maxPacketFrames)
    {
        const int pieceFrames = std::min (maxPacketFrames, frames - offset);
        const float* dryL = in[0] + offset;
        const float* dryR = in[1] + offset;

        PacketSlot* slot = nullptr;
        uint32_t slotCount = 0;

        // Acquire pairs with the link thread's store of linkUp, made after it
        // moved readCount past the packets written before its hello.
        if (linkable && linkUp.load (std::memory_order_acquire))
            slot = takeSlot (header, offset, pieceFrames, generation, slotCount);

        ++packetCounter;

        // Interleave the dry piece now: out may be in, and is overwritten below.
        if (slot != nullptr)
        {
            for (int i = 0; i < pieceFrames; ++i)
            {
                slot->payload[2 * i] = dryL[i];
                slot->payload[2 * i + 1] = dryR[i];
            }
        }

        // Preset selection.
        const bool firstOfDiscontinuity = discontinuous && offset == 0;
        int preset = presetInForce;
        bool restart = false, changed = false, fadingOut = false;

        if (firstOfDiscontinuity)
        {
            changed = dawPreset != presetInForce;
            presetInForce = dawPreset;
            fadePosition = piece.n;
            framesSinceSwitch = 0;
            restart = true;
            preset = dawPreset;
        }
        else if (dawPreset != presetInForce)
        {
            // Fade the old preset out first, unless nothing is heard of it or
            // the preview already gave it up.
            if (fadePosition > 0 && outputGain > 0.0f && (presetInForce == 0 || codecWorker.activePreset() >= 0))
            {
                fadingOut = true;
            }
            else
            {
                presetInForce = dawPreset;
                fadePosition = 0;
                framesSinceSwitch = 0;
                restart = true;
                changed = true;
                preset = dawPreset;
            }
        }

        bool current = true;
        int64_t compensation = 0;

        if (preset != 0)
        {
            for (int i = 0; i < pieceFrames; ++i)
            {
                previewInput[2 * i] = dryL[i];
                previewInput[2 * i + 1] = dryR[i];
            }

            codecWorker.process (previewInput, previewOutput, pieceFrames, preset, clamped, restart);
            current = codecWorker.activePreset() == preset;

            if (current)
            {
                const auto tag = codecWorker.requestTag.load (std::memory_order_acquire);
                const auto answer = codecWorker.status.load (std::memory_order_acquire);
                const auto latency = CodecPreviewWorker::statusLatency (answer);

                if (CodecPreviewWorker::statusGeneration (answer) == CodecPreviewWorker::tagGeneration (tag)
                    && int32_t (latency) >= 0
                    && tag != codecWorker.giveUpTag.load (std::memory_order_acquire))
                    compensation = int64_t (codecWorker.startupTarget.load (std::memory_order_relaxed)) + int64_t (latency);
            }
        }
        else if (offset == 0 || changed)
        {
            // Nothing wanted from the preview; the worker and the panel load
            // the tag with acquire.
            codecWorker.requestTag.store (0, std::memory_order_release);
        }

        const int64_t target = std::max<int64_t> (int64_t (alignment) - compensation, 0);

        if (firstOfDiscontinuity || changed)
        {
            delayFill = 0;
            crossfadeCountdown = 0;
            delayInForce = int32_t (target);
        }

        piece.dry[0] = dryL;
        piece.dry[1] = dryR;
        piece.out[0] = out[0] + offset;
        piece.out[1] = out[1] + offset;
        piece.processed = preset != 0 ? previewOutput : nullptr;
        piece.fadingOut = fadingOut;
        piece.previewCurrent = current;
        piece.target = int32_t (target);
        piece.fadeInAfter = compensation + target;

        renderPiece (piece, pieceFrames);

        // Release publishes the slot's header, payload and generation to the
        // link thread's acquire load of writeCount.
        if (slot != nullptr)
            writeCount.store (slotCount + 1, std::memory_order_release);
    }
}

//==============================================================================
// The output stage. Per frame: gain ramp, delay crossfade, codec fade, delay
// line write and taps. Runs where something moves go frame by frame; runs at
// rest (gain at its end, no crossfade due, codec fade idle) go as block
// copies, which give the same samples: at rest the frame gain is exactly 0 or
// 1 and the output is exactly silence or the tapped sample.

void Engine::renderPiece (const Piece& piece, int frames) noexcept
{
    for (int i = 0; i < frames;)
    {
        if (const int run = restFrames (piece, frames - i); run > 0)
        {
            renderRest (piece, i, run);
            i += run;
        }
        else
        {
            renderFrame (piece, i);
            ++i;
        }
    }
}

int Engine::restFrames (const Piece& piece, int remaining) const noexcept
{
    if (outputGain != (piece.routeOn ? 0.0f : 1.0f) || crossfadeCountdown != 0)
        return 0;

    int64_t run = remaining;

    // A delay change starts its crossfade once the line holds S frames.
    if (piece.target != delayInForce)
    {
        if (uint32_t (piece.target) <= delayFill)
            return 0;

        run = std::min<int64_t> (run, int64_t (piece.target) - int64_t (delayFill));
    }

    if (piece.fadingOut)
    {
        if (fadePosition > 0)
            return 0;
    }
    else if (fadePosition == 0)
    {
        // Silent until the new preset's output can have passed the line;
        // framesSinceSwitch saturates at the rate, so a wait beyond it lasts.
        if (piece.previewCurrent)
        {
            if (framesSinceSwitch >= piece.fadeInAfter)
                return 0;

            if (piece.fadeInAfter <= piece.clampedRate)
                run = std::min<int64_t> (run, piece.fadeInAfter - framesSinceSwitch);
        }
    }
    else if (fadePosition < piece.n)
    {
        return 0;
    }

    return int (run);
}

void Engine::writeSource (const Piece& piece, int start, int count) noexcept
{
    const auto w = delayWriteIndex;

    if (piece.processed == nullptr)
    {
        const auto first = std::min<uint32_t> (uint32_t (count), uint32_t (delayLineLength) - w);
        std::memcpy (delayLineL + w, piece.dry[0] + start, first * sizeof (float));
        std::memcpy (delayLineR + w, piece.dry[1] + start, first * sizeof (float));
        std::memcpy (delayLineL, piece.dry[0] + start + first, (uint32_t (count) - first) * sizeof (float));
        std::memcpy (delayLineR, piece.dry[1] + start + first, (uint32_t (count) - first) * sizeof (float));
    }
    else
    {
        const float* src = piece.processed + 2 * start;

        for (int i = 0; i < count; ++i)
        {
            const auto at = (w + uint32_t (i)) & delayMask;
            delayLineL[at] = src[2 * i];
            delayLineR[at] = src[2 * i + 1];
        }
    }
}

void Engine::renderRest (const Piece& piece, int start, int count) noexcept
{
    // Only this write can be read back by this run's taps: a delay is at most
    // 48000 frames, far below the line's length.
    writeSource (piece, start, count);

    const bool audible = fadePosition >= piece.n && outputGain == 1.0f;
    float* outL = piece.out[0] + start;
    float* outR = piece.out[1] + start;

    if (! audible)
    {
        std::fill (outL, outL + count, 0.0f);
        std::fill (outR, outR + count, 0.0f);
    }
    else
    {
        const auto d = uint32_t (delayInForce);

        // The tap reads 0 until the line holds d frames since its reset.
        const int silent = d > delayFill ? int (std::min<uint32_t> (d - delayFill, uint32_t (count))) : 0;
        std::fill (outL, outL + silent, 0.0f);
        std::fill (outR, outR + silent, 0.0f);

        if (d == 0 && piece.processed == nullptr)
        {
            copyChannel (piece.dry[0] + start, outL, count);
            copyChannel (piece.dry[1] + start, outR, count);
        }
        else
        {
            auto from = (delayWriteIndex + uint32_t (silent) - d) & delayMask;

            for (int i = silent; i < count;)
            {
                const int chunk = int (std::min<uint32_t> (uint32_t (count - i), uint32_t (delayLineLength) - from));
                std::memcpy (outL + i, delayLineL + from, size_t (chunk) * sizeof (float));
                std::memcpy (outR + i, delayLineR + from, size_t (chunk) * sizeof (float));
                i += chunk;
                from = (from + uint32_t (chunk)) & delayMask;
            }
        }
    }

    // A silent wait for the fade-in counts its frames.
    if (! piece.fadingOut && fadePosition == 0 && framesSinceSwitch < piece.clampedRate)
        framesSinceSwitch = int32_t (std::min<int64_t> (int64_t (framesSinceSwitch) + count, piece.clampedRate));

    delayWriteIndex = (delayWriteIndex + uint32_t (count)) & delayMask;
    delayFill = std::min<uint32_t> (delayFill + uint32_t (count), maxDelayFill);
}

void Engine::renderFrame (const Piece& piece, int i) noexcept
{
    const float u = piece.u;
    const int n = piece.n;

    outputGain = stepOutputGain (outputGain, piece.routeOn, u);

    float f = 0.0f;

    if (crossfadeCountdown != 0)
    {
        f = float (n + 1 - crossfadeCountdown) * u;
    }
    else if (piece.target != delayInForce && uint32_t (piece.target) <= delayFill)
    {
        delayTarget = piece.target;
        crossfadeCountdown = n;
        f = u;
    }

    int k = fadePosition;

    if (piece.fadingOut)
    {
        if (k > 0)
            --k;
    }
    else if (k < n)
    {
        if (k != 0 || (piece.previewCurrent && framesSinceSwitch >= piece.fadeInAfter))
            ++k;

        if (framesSinceSwitch < piece.clampedRate)
            ++framesSinceSwitch;
    }

    fadePosition = k;
    const float g = k < n ? float (k) * u : 1.0f;
    const float v = outputGain * g;

    const auto w = delayWriteIndex;

    if (piece.processed != nullptr)
    {
        delayLineL[w] = piece.processed[2 * i];
        delayLineR[w] = piece.processed[2 * i + 1];
    }
    else
    {
        delayLineL[w] = piece.dry[0][i];
        delayLineR[w] = piece.dry[1][i];
    }

    const auto d = uint32_t (delayInForce);
    const bool oldSilent = d > delayFill;
    const auto oldAt = (w - d) & delayMask;
    const auto newAt = (w - uint32_t (delayTarget)) & delayMask;

    auto tap = [&] (const float* line)
    {
        const float old = oldSilent ? 0.0f : line[oldAt];

        if (crossfadeCountdown == 0)
            return old;

        const float next = line[newAt];
        return crossfadeCountdown == 1 ? next : old + (next - old) * f;
    };

    const float valueL = tap (delayLineL);
    const float valueR = tap (delayLineR);

    piece.out[0][i] = v == 1.0f ? valueL : (v == 0.0f ? 0.0f : v * valueL);
    piece.out[1][i] = v == 1.0f ? valueR : (v == 0.0f ? 0.0f : v * valueR);

    if (crossfadeCountdown != 0 && --crossfadeCountdown == 0)
        delayInForce = delayTarget;

    delayWriteIndex = (w + 1) & delayMask;
    delayFill = std::min (delayFill + 1, maxDelayFill);
}

} // namespace cw
