/*
 * Runs stereo audio through an Opus encoder and straight back through a decoder. process refuses
 * frames until open has made both coders. Frames collect in inputBlock, and fill carries a partial
 * block from one process call to the next.
 */
#include "OpusCodec.h"

#include <opus.h>

#include <algorithm>
#include <cstring>

namespace cw
{

OpusCodec::~OpusCodec()
{
    if (decoder != nullptr)
        opus_decoder_destroy (decoder);

    if (encoder != nullptr)
        opus_encoder_destroy (encoder);
}

bool OpusCodec::open (int kbps)
{
    int error = OPUS_OK;
    OpusEncoder* newEncoder = opus_encoder_create (48000, 2, OPUS_APPLICATION_AUDIO, &error);

    // The old encoder goes even when creation failed, so encoder is then null and process refuses
    // frames instead of using stale settings.
    if (encoder != nullptr)
        opus_encoder_destroy (encoder);

    encoder = newEncoder;

    if (error != OPUS_OK || encoder == nullptr)
        return false;

    OpusDecoder* newDecoder = opus_decoder_create (48000, 2, &error);

    if (decoder != nullptr)
        opus_decoder_destroy (decoder);

    decoder = newDecoder;

    if (error != OPUS_OK || decoder == nullptr)
        return false;

    if (opus_encoder_ctl (encoder, OPUS_SET_BITRATE (opus_int32 (kbps) * 1000)) != OPUS_OK)
        return false;

    return opus_encoder_ctl (encoder, OPUS_SET_VBR (0)) == OPUS_OK;
}

bool OpusCodec::process (const float* frames, int count, CodecChainNext next)
{
    if (count <= 0)
        return count == 0;

    if (encoder == nullptr || decoder == nullptr || frames == nullptr)
        return false;

    for (int done = 0; done < count;)
    {
        // Takes only what the block has room for: with fill at 900 and 200 frames given, 60
        // complete the block and 140 start the next.
        const int n = std::min (blockFrames - int (fill), count - done);
        std::memcpy (inputBlock + 2 * fill, frames + 2 * done, size_t (n) * 2 * sizeof (float));
        fill += uint32_t (n);
        done += n;

        if (fill < uint32_t (blockFrames))
            continue;

        // Emptied before coding, so a block that fails below is dropped and the next call starts a
        // new one.
        fill = 0;
        const opus_int32 length = opus_encode_float (encoder, inputBlock, blockFrames, packet, maxPacketBytes);

        // A negative length is a libopus error code.
        if (length < 1)
            return false;

        if (opus_decode_float (decoder, packet, length, outputBlock, blockFrames, 0) != blockFrames)
            return false;

        if (! next (outputBlock, blockFrames))
            return false;
    }

    return true;
}

bool OpusCodec::reset() noexcept
{
    fill = 0;

    if (encoder == nullptr || decoder == nullptr)
        return false;

    if (opus_encoder_ctl (encoder, OPUS_RESET_STATE) != OPUS_OK)
        return false;

    return opus_decoder_ctl (decoder, OPUS_RESET_STATE) == OPUS_OK;
}

} // namespace cw
