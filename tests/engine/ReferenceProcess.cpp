/*
 * Computes a block's output, link packets and engine state one frame at a time, as the yardstick
 * for the engine's own block processing. Offline or protected blocks are copied through and reset
 * the state. Other blocks settle rate, route, preset and alignment once, then run in pieces of at
 * most 256 frames. Each piece picks the preset to render, runs the codec preview if needed, and
 * sends every frame through the delay line, the preset fade and the route gain. Packets carry the
 * unprocessed input. The state lives in the Engine, so calls must follow the order of the blocks.
 */
#include "ReferenceProcess.h"

#include <algorithm>
#include <cstring>

namespace cw::test
{

namespace
{
    // Only the first dry block in a row counts as a discontinuity. Leaving wasDry set makes the
    // next live block start as one too, and a delayFill of 0 keeps it from reading frames stored
    // before the dry stretch.
    void dryReset (Engine& e)
    {
        e.codecWorker.requestTag.store (0);
        e.presetInForce = 0;
        e.fadePosition = 0;
        e.framesSinceSwitch = 0;

        if (! e.wasDry)
            e.discontinuity.fetch_add (1);

        e.wasDry = true;
        e.delayInForce = 0;
        e.delayTarget = 0;
        e.crossfadeCountdown = 0;
        e.delayFill = 0;
        e.outputGain = 1.0f;
    }
}

void referenceProcessBlock (Engine& e, const float* const in[2], float* const out[2], int frames, LinkPacketHeader& header)
{
    if (frames < 1)
        return;

    // This path returns before resetRequest is taken, so a pending reset waits for the next live
    // block. The header is left as it came.
    if ((e.flags.load() & (flag::offline | flag::bounceProtect)) != 0)
    {
        for (int ch = 0; ch < 2; ++ch)
            if (in[ch] != out[ch])
                std::memmove (out[ch], in[ch], sizeof (float) * size_t (frames));

        dryReset (e);
        return;
    }

    const int rate = e.sampleRate.load();
    const bool reset = e.resetRequest.exchange (false);

    // The largest block since the host's announced maximum last changed.
    if (e.maxBlockFrames.load() != e.announcedBlock)
    {
        e.announcedBlock = e.maxBlockFrames.load();
        e.largestBlock = std::max (e.announcedBlock, 0);
    }

    e.largestBlock = std::max (e.largestBlock, frames);
    e.codecWorker.setHostBlockFrames (uint32_t (e.largestBlock));
    const bool bypassed = (e.flags.load() & flag::bypassed) != 0;
    const int clamped = std::min (std::max (rate, 8000), 192000);

    bool discontinuous = false;

    // wasDry, wasBypassed and lastRate must still describe the previous block here; they are
    // overwritten further down.
    if (reset || e.wasDry || e.wasBypassed != bypassed || e.lastRate != clamped || e.isTransportJump (header))
    {
        e.discontinuity.fetch_add (1);
        discontinuous = true;
    }

    const int generation = e.discontinuity.load();
    const bool routeOn = ! bypassed && (e.flags.load() & flag::routeIos) != 0;
    const bool unsupported = ! (rate == 44100 || rate == 48000 || rate == 88200 || rate == 96000 || rate == 176400 || rate == 192000);

    header.sampleRate = uint32_t (clamped);
    header.flags = routeOn ? (header.flags | 0x02u) : (header.flags & ~0x02u);
    e.blockHeaderFlags.store (header.flags);

    const auto w = e.rekeyQualityWord (rate);
    int a = 0;

    if (! bypassed && ! unsupported && int (w >> 40) == rate)
        a = int (w & 0xFF);

    uint32_t alignment = 0;

    // Rounds milliseconds to the nearest frame: 17 ms at 44100 is 749.7 frames and gives 750. The
    // longest delay, 250 ms at 192000, is 48000 frames and fits the 65536-frame line.
    if (! bypassed && e.alignEnabled.load())
        alignment = (uint32_t (clamped) * uint32_t (std::min (std::max (e.delayMs.load(), 0), 250)) + 500) / 1000;

    if (discontinuous)
        e.outputGain = routeOn ? 0.0f : 1.0f;

    e.lastRate = clamped;
    e.lastPosition = header.position;
    e.lastFlags = header.flags;
    e.lastFrames = frames;
    e.wasBypassed = bypassed;
    e.wasDry = false;

    const int n = clamped / 200;
    const float U = 1.0f / float (n);

    float scratch[512];
    float processed[512];

    for (int offset = 0; offset < frames; offset += 256)
    {
        const int pieceFrames = std::min (256, frames - offset);
        PacketSlot* slot = nullptr;
        uint32_t m = 0;

        if (! unsupported && e.linkUp.load())
        {
            m = e.writeCount.load();
            const auto r = e.readCount.load();

            // The unsigned difference is the number of packets still queued, so the ring is full
            // at 1024. The piece is then dropped, but packetCounter still advances, which leaves a
            // gap in the numbers that are sent.
            if (m - r > 1023)
            {
                e.droppedPackets.fetch_add (1);
            }
            else
            {
                slot = &e.ring[m % 1024];
                e.slotGeneration[m % 1024] = generation;
                slot->header = header;
                slot->header.frames = uint32_t (pieceFrames);
                slot->header.packetCounter = e.packetCounter;

                if (offset > 0)
                {
                    slot->header.flags &= 0x3F;
                    slot->header.hostTimeNs += uint64_t (offset) * 1000000000ull / slot->header.sampleRate;

                    if ((slot->header.flags & 0x01) && (slot->header.flags & 0x04))
                        slot->header.position = int64_t (uint64_t (slot->header.position) + uint64_t (offset));
                }
            }
        }

        ++e.packetCounter;

        // L is the preset rendered for this piece, which can still be the old one while it fades
        // out. Presets change only at piece boundaries: at 48000 the fade ends after 240 frames,
        // the other 16 are silent, and the new preset starts at frame 256.
        int L = 0;
        bool restart = false, changed = false, fadingOut = false;
        const bool first = discontinuous && offset == 0;

        if (first)
        {
            changed = a != e.presetInForce;
            e.presetInForce = a;
            e.fadePosition = n;
            e.framesSinceSwitch = 0;
            restart = true;
            L = a;
        }
        else if (a == e.presetInForce)
        {
            L = e.presetInForce;
        }
        else if (e.fadePosition > 0 && e.outputGain > 0 && (e.presetInForce == 0 || e.codecWorker.activePreset() >= 0))
        {
            L = e.presetInForce;
            fadingOut = true;
        }
        else
        {
            e.presetInForce = a;
            e.fadePosition = 0;
            e.framesSinceSwitch = 0;
            restart = true;
            changed = true;
            L = a;
        }

        bool current = true;
        int64_t compensation = 0;

        if (L != 0)
        {
            for (int i = 0; i < pieceFrames; ++i)
            {
                scratch[2 * i] = in[0][offset + i];
                scratch[2 * i + 1] = in[1][offset + i];
            }

            e.codecWorker.process (scratch, processed, pieceFrames, L, clamped, restart);
            current = e.codecWorker.activePreset() == L;

            if (current)
            {
                const auto tag = e.codecWorker.requestTag.load();
                const auto status = e.codecWorker.status.load();

                // The upper halves must match, or the status belongs to an earlier request. A
                // negative lower half or a request given up adds no compensation.
                if ((status >> 32) == (tag >> 32) && int32_t (uint32_t (status)) >= 0 && tag != e.codecWorker.giveUpTag.load())
                    compensation = int64_t (e.codecWorker.startupTarget.load()) + int64_t (uint32_t (status));
            }
        }
        else if (offset == 0 || changed)
        {
            e.codecWorker.requestTag.store (0);
        }

        // The preview's own latency counts towards the alignment: 4800 frames wanted with 2048
        // from the preview leave 2752, and a preview later than the alignment leaves 0.
        const int64_t S = int64_t (alignment) > compensation ? int64_t (alignment) - compensation : 0;

        if (first || changed)
        {
            e.delayFill = 0;
            e.crossfadeCountdown = 0;
            e.delayInForce = int32_t (S);
        }

        for (int i = 0; i < pieceFrames; ++i)
        {
            const float dryL = in[0][offset + i];
            const float dryR = in[1][offset + i];

            // The 0.00002 margin lets the gain land on exactly 0 or 1 after n steps despite
            // rounding, which the exact comparisons below rely on.
            if (routeOn)
                e.outputGain = e.outputGain <= U + 0.00002f ? 0.0f : e.outputGain - U;
            else
                e.outputGain = e.outputGain >= 1.0f - U - 0.00002f ? 1.0f : e.outputGain + U;

            float F = 0.0f;

            if (e.crossfadeCountdown != 0)
            {
                F = float (n + 1 - e.crossfadeCountdown) * U;
            }
            else if (S != e.delayInForce && S <= int64_t (e.delayFill))
            {
                // A new delay starts only once the line holds that many frames, and not during a
                // running crossfade, so both read points have real signal.
                e.delayTarget = int32_t (S);
                e.crossfadeCountdown = n;
                F = U;
            }

            int k = e.fadePosition;

            if (fadingOut)
            {
                if (k > 0)
                    k = k - 1;
            }
            else if (k < n)
            {
                // A new preset stays silent until the preview delivers it and its first frame has
                // passed through the latency and the delay line.
                if (k == 0 && (! current || e.framesSinceSwitch < compensation + S))
                    k = 0;
                else
                    k = k + 1;

                if (e.framesSinceSwitch < clamped)
                    e.framesSinceSwitch = e.framesSinceSwitch + 1;
            }

            e.fadePosition = k;
            const float g = k < n ? float (k) * U : 1.0f;
            const float v = e.outputGain * g;

            const float source[2] = { L != 0 ? processed[2 * i] : dryL, L != 0 ? processed[2 * i + 1] : dryR };
            float* lines[2] = { e.delayLineL, e.delayLineR };

            for (int ch = 0; ch < 2; ++ch)
            {
                float* line = lines[ch];
                line[e.delayWriteIndex] = source[ch];

                float old = 0.0f;

                // The index may go below zero and wrap: write index 10 with a delay of 480 reads
                // slot 65066. The current frame is already stored, so a delay of 0 returns it.
                if (! (uint32_t (e.delayInForce) > e.delayFill))
                    old = line[(e.delayWriteIndex - uint32_t (e.delayInForce)) % 65536];

                float value = old;

                if (e.crossfadeCountdown != 0)
                {
                    const float fresh = line[(e.delayWriteIndex - uint32_t (e.delayTarget)) % 65536];
                    value = e.crossfadeCountdown == 1 ? fresh : old + (fresh - old) * F;
                }

                float result;

                // Full gain copies the sample bit for bit. Zero gain writes a positive zero, where
                // multiplying a negative sample would give -0.0.
                if (v == 1.0f)
                    result = value;
                else if (v == 0.0f)
                    result = 0.0f;
                else
                    result = v * value;

                out[ch][offset + i] = result;
            }

            if (slot != nullptr)
            {
                slot->payload[2 * i] = dryL;
                slot->payload[2 * i + 1] = dryR;
            }

            if (e.crossfadeCountdown != 0)
            {
                e.crossfadeCountdown = e.crossfadeCountdown - 1;

                if (e.crossfadeCountdown == 0)
                    e.delayInForce = e.delayTarget;
            }

            e.delayWriteIndex = (e.delayWriteIndex + 1) % 65536;
            e.delayFill = std::min (e.delayFill + 1, 65535u);
        }

        // Advanced only after the payload is complete, so a reader that goes by writeCount does
        // not meet a half-filled slot.
        if (slot != nullptr)
            e.writeCount.store (m + 1);
    }
}

} // namespace cw::test
