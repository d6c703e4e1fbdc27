/*
 * Codes audio and decodes it again at once, so that the next stage hears the codec's loss. process
 * checks its arguments and picks the path by kind; both paths take their input through
 * forEachScreenedChunk. G.711 keeps nothing between calls, while IMA4 gathers its packet in the
 * caller's Ima4Codec.
 */
#include "TelephonyCodec.h"

#include "G711.h"
#include "Pcm16.h"

#include <algorithm>
#include <cmath>

namespace cw
{

namespace
{

// Counts samples, not frames, so stereo callers pass twice their frame count.
bool allFinite (const float* samples, int count) noexcept
{
    for (int i = 0; i < count; ++i)
        if (! std::isfinite (samples[i]))
            return false;

    return true;
}

// Runs perChunk over chunks of at most chunkFrames frames, each refused
// whole when any of its samples is NaN or infinite. False at the first
// refusal or the first chunk perChunk fails.
template <typename PerChunk>
bool forEachScreenedChunk (const float* frames, int count, PerChunk&& perChunk)
{
    for (int start = 0; start < count; start += TelephonyCodec::chunkFrames)
    {
        const int n = std::min (TelephonyCodec::chunkFrames, count - start);
        const float* const chunk = frames + 2 * start;

        // Screening comes first, so a bad sample keeps its whole chunk from the coder; chunks
        // before it have already been coded.
        if (! allFinite (chunk, 2 * n) || ! perChunk (chunk, n))
            return false;
    }

    return true;
}

template <typename Law>
bool processG711 (const float* frames, int count, CodecChainNext next, Law law)
{
    float block[2 * TelephonyCodec::chunkFrames];

    return forEachScreenedChunk (frames, count, [&] (const float* chunk, int n)
    {
        for (int i = 0; i < n; ++i)
        {
            // Each side is halved before the sum, which keeps the mix within -1 to 1: 1.0 and 0.5
            // give 0.75, or 24576 as a 16-bit value.
            const float mono = 0.5f * chunk[2 * i] + 0.5f * chunk[2 * i + 1];
            const float y = float (law (toPcm16 (mono))) / 32768.0f;
            block[2 * i] = y;
            block[2 * i + 1] = y;
        }

        return next (block, n);
    });
}

bool processIma4 (Ima4Codec& ima4, const float* frames, int count, CodecChainNext next)
{
    float block[2 * Ima4Codec::framesPerPacket];

    return forEachScreenedChunk (frames, count, [&] (const float* chunk, int n)
    {
        for (int i = 0; i < n; ++i)
        {
            ima4.encodeFrame (chunk[2 * i], chunk[2 * i + 1]);

            // Packets need not line up with chunks or calls: from an empty packet, 100 frames give
            // one packet of 64 and leave 36 waiting in ima4.
            if (ima4.framesInPacket == Ima4Codec::framesPerPacket)
            {
                ima4.decodePacket (block);

                if (! next (block, int (Ima4Codec::framesPerPacket)))
                    return false;
            }
        }

        return true;
    });
}

} // namespace

bool TelephonyCodec::process (Ima4Codec& ima4, int32_t kind, const float* frames, int count, CodecChainNext next)
{
    if (kind != ima4Kind && kind != muLawKind && kind != aLawKind)
        return false;

    // No frames at all is valid, even with a null pointer: the chunk loop makes no pass, next is
    // not called and the result is true.
    if (count < 0 || (count > 0 && frames == nullptr))
        return false;

    if (kind == muLawKind)
        return processG711 (frames, count, next, [] (int16_t s) { return decodeMuLaw (encodeMuLaw (s)); });

    if (kind == aLawKind)
        return processG711 (frames, count, next, [] (int16_t s) { return decodeALaw (encodeALaw (s)); });

    return processIma4 (ima4, frames, count, next);
}

} // namespace cw
