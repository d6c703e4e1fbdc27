/*
 * Sends stereo float frames through LAME and decodes the resulting MP3 frames again. After open
 * succeeds, encode appends bytes to byteBuffer; decode cuts whole frames off its front, decodes
 * each into frameBuffer and hands that out in portions. One call to decode yields at most what is
 * left of one MP3 frame, so it has to be repeated until it delivers 0.
 */
#include "LameMp3Codec.h"

#include <lame.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace cw
{

LameMp3Codec::LameMp3Codec (int rate, int bitRate) noexcept
    : sampleRate (rate), kbps (bitRate)
{
}

LameMp3Codec::~LameMp3Codec()
{
    // Closing needs no serialising: the handle is this object's alone.
    if (encoder != nullptr)
        lame_close (encoder);
}

std::mutex& LameMp3Codec::lameMutex()
{
    static std::mutex mutex;
    return mutex;
}

bool LameMp3Codec::open()
{
    if (encoder != nullptr && ! used)
        return true;

    bytesPending = 0;
    framesRemaining = 0;

    if (! mp3dec_init (decoder, sampleRate))
        return false;

    const std::lock_guard<std::mutex> lock (lameMutex());

    lame_global_flags* const previous = encoder;
    encoder = lame_init();

    if (previous != nullptr)
        lame_close (previous);

    if (encoder == nullptr)
        return false;

    // decode expects the stream to begin with an audio frame's sync, so neither an ID3 tag nor a
    // VBR info frame may come first.
    lame_set_write_id3tag_automatic (encoder, 0);

    // The getters come last because lame_init_params may settle on other values than those asked
    // for, and decode computes frame lengths from kbps and sampleRate.
    const bool configured = lame_set_num_channels (encoder, 2) == 0
                         && lame_set_in_samplerate (encoder, sampleRate) == 0
                         && lame_set_out_samplerate (encoder, sampleRate) == 0
                         && lame_set_mode (encoder, JOINT_STEREO) == 0
                         && lame_set_VBR (encoder, vbr_off) == 0
                         && lame_set_brate (encoder, kbps) == 0
                         && lame_set_bWriteVbrTag (encoder, 0) == 0
                         && lame_set_quality (encoder, 3) == 0
                         && lame_init_params (encoder) == 0
                         && lame_get_brate (encoder) == kbps
                         && lame_get_out_samplerate (encoder) == sampleRate
                         && lame_get_framesize (encoder) == frameFrames;

    if (! configured)
        return false;

    used = false;
    return true;
}

bool LameMp3Codec::encode (float* frames, int count)
{
    // LAME's worst case for one call is 1.25 times the frames plus 7200 bytes. 256 frames need
    // 7520 bytes free, so encode refuses once more than 4768 are pending, and decode must run in
    // between.
    if (count < 0 || count > maxEncodeFrames || encoder == nullptr
        || bytesPending + uint32_t (count) + uint32_t (count) / 4 + 7200 > byteBufferSize)
        return false;

    for (int i = 0; i < 2 * count; ++i)
    {
        if (! std::isfinite (frames[i]))
            return false;

        frames[i] = std::min (std::max (frames[i], -1.0f), 1.0f);
    }

    // Set before the call, so that after a failed encode, too, the next open does not keep this
    // encoder.
    used = true;

    const int room = int (byteBufferSize - bytesPending);
    int n = 0;

    {
        const std::lock_guard<std::mutex> lock (lameMutex());
        n = lame_encode_buffer_interleaved_ieee_float (encoder, frames, count, byteBuffer + bytesPending, room);
    }

    if (n < 0 || n > room)
        return false;

    bytesPending += uint32_t (n);
    return true;
}

bool LameMp3Codec::decode (const float*& frames, int& count)
{
    if (framesRemaining == 0 && bytesPending >= 4)
    {
        if (byteBuffer[0] != 0xFF || (byteBuffer[1] & 0xFE) != 0xFA)
            return false;

        // 1152 frames at 128 kbps and 44100 Hz take 417 bytes, or 418 when the header's padding
        // bit is set.
        const uint32_t frameBytes = uint32_t (kbps) * 144000u / uint32_t (sampleRate)
                                  + ((byteBuffer[2] & 0x02) != 0 ? 1u : 0u);

        if (bytesPending >= frameBytes)
        {
            mp3dec_frame_info_t info;
            const int samples = mp3dec_decode_frame (decoder, byteBuffer, int (frameBytes), frameBuffer, info);

            if (samples != frameFrames || info.frame_bytes != int (frameBytes) || info.frame_offset != 0
                || info.channels != 2 || info.hz != sampleRate || info.layer != 3 || info.bitrate_kbps != kbps)
                return false;

            std::memmove (byteBuffer, byteBuffer + frameBytes, bytesPending - frameBytes);
            bytesPending -= frameBytes;
            framesRemaining = frameFrames;
        }
    }

    // With 1152 frames ready and count 256, the first call starts at the front of frameBuffer and
    // leaves 896, so the next starts at float 512.
    const int n = int (std::min (framesRemaining, uint32_t (std::max (count, 0))));
    count = n;
    frames = n > 0 ? frameBuffer + 2 * (frameFrames - int (framesRemaining)) : nullptr;
    framesRemaining -= uint32_t (n);
    return true;
}

void LameMp3Codec::setBufferedBytes (const uint8_t* bytes, uint32_t size) noexcept
{
    bytesPending = bytes != nullptr ? std::min (size, byteBufferSize) : 0;

    if (bytesPending > 0)
        std::memcpy (byteBuffer, bytes, bytesPending);
    framesRemaining = 0;
}

} // namespace cw
