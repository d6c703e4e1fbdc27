#include "Mp3FrameDecoder.h"

#include <mpg123.h>

#include <cstring>
#include <sys/types.h>

namespace cw
{

namespace
{

constexpr int samplesPerFrame = 1152;   // per channel in an MPEG-1 Layer III frame
constexpr int channelCount = 2;
constexpr size_t frameOutputBytes = size_t (samplesPerFrame * channelCount) * sizeof (float);

// NO_READAHEAD: the caller hands over whole frames, so each one is decoded as
// it arrives instead of waiting for the next header to confirm it (without
// it the first frame gives nothing and every later one comes a frame late).
// NO_RESYNC and NO_FRANKENSTEIN: a frame that does not parse, or a format
// change inside the stream, must come back as a refusal, never be skipped
// over. The whole flags word is set so that GAPLESS (which would hold back
// and trim samples) and AUTO_RESAMPLE (which would hide a wrong rate) are off.
constexpr long decoderFlags = MPG123_NO_READAHEAD | MPG123_FORCE_FLOAT | MPG123_QUIET
                            | MPG123_NO_RESYNC | MPG123_NO_FRANKENSTEIN | MPG123_SKIP_ID3V2
                            | MPG123_IGNORE_INFOFRAME;

// Fed one frame at a time, mpg123 keeps its feed buffers in this pool once
// it has them, so a warm stream goes to malloc no more. One buffer holds the
// largest MPEG-1 Layer III frame (1441 bytes: 320 kbps at 32 kHz, padded).
constexpr long feedPoolBuffers = 4;
constexpr long feedBufferBytes = 4096;

bool libraryReady() noexcept
{
    // A no-op since mpg123 1.27, but older libraries need it once before the
    // first handle; the function-local static makes it once per process, and
    // thread-safe.
    static const bool ready = mpg123_init() == MPG123_OK;
    return ready;
}

mpg123_handle* createHandle() noexcept
{
    auto* h = mpg123_new (nullptr, nullptr);

    if (h == nullptr)
        return nullptr;

    if (mpg123_param2 (h, MPG123_FLAGS, decoderFlags, 0.0) != MPG123_OK
        || mpg123_param2 (h, MPG123_FEEDPOOL, feedPoolBuffers, 0.0) != MPG123_OK
        || mpg123_param2 (h, MPG123_FEEDBUFFER, feedBufferBytes, 0.0) != MPG123_OK)
    {
        mpg123_delete (h);
        return nullptr;
    }

    return h;
}

// Interleaved stereo float at exactly sampleRate, or no output at all.
bool acceptOnly (mpg123_handle* h, int sampleRate) noexcept
{
    return mpg123_format_none (h) == MPG123_OK
        && mpg123_format (h, sampleRate, MPG123_STEREO, MPG123_ENC_FLOAT_32) == MPG123_OK;
}

bool isTheStreamsFormat (mpg123_handle* h, int sampleRate) noexcept
{
    long rate = 0;
    int channels = 0;
    int encoding = 0;

    return mpg123_getformat (h, &rate, &channels, &encoding) == MPG123_OK
        && rate == sampleRate
        && channels == channelCount
        && encoding == MPG123_ENC_FLOAT_32;
}

} // namespace

mp3dec_t::~mp3dec_t()
{
    mpg123_delete (static_cast<mpg123_handle*> (handle));
}

bool mp3dec_init (mp3dec_t& decoder, int sampleRate) noexcept
{
    // A rate of 0 marks the record as not ready: it stays so unless every
    // step below succeeds.
    const int previousRate = decoder.sampleRate;
    decoder.sampleRate = 0;
    decoder.formatSeen = false;

    if (sampleRate <= 0 || ! libraryReady())
        return false;

    auto* h = static_cast<mpg123_handle*> (decoder.handle);
    bool freshHandle = false;

    if (h == nullptr)
    {
        h = createHandle();

        if (h == nullptr)
            return false;

        decoder.handle = h;
        freshHandle = true;
    }

    if ((freshHandle || sampleRate != previousRate) && ! acceptOnly (h, sampleRate))
        return false;

    // Opening the feed again drops whatever was fed and decoded before, so
    // the stream restarts exactly as on a new handle.
    if (mpg123_open_feed (h) != MPG123_OK)
        return false;

    decoder.sampleRate = sampleRate;
    return true;
}

int mp3dec_decode_frame (mp3dec_t& decoder, const uint8_t* mp3, int bytes, float* pcm, mp3dec_frame_info_t& info) noexcept
{
    info = {};
    auto* h = static_cast<mpg123_handle*> (decoder.handle);

    if (h == nullptr || decoder.sampleRate <= 0 || mp3 == nullptr || bytes <= 0 || pcm == nullptr)
        return 0;

    // Once bytes are fed, a refusal may leave some of them in mpg123's feed,
    // out of step with the caller's framing: the record then refuses every
    // frame until mp3dec_init restarts the stream, rather than decode a frame
    // made of two.
    auto refuse = [&decoder, &info]() noexcept
    {
        decoder.sampleRate = 0;
        info = {};
        return 0;
    };

    if (mpg123_feed (h, mp3, size_t (bytes)) != MPG123_OK)
        return refuse();

    off_t frameNumber = 0;
    unsigned char* audio = nullptr;
    size_t audioBytes = 0;
    int result = mpg123_decode_frame (h, &frameNumber, &audio, &audioBytes);

    // A fresh handle's first frame announces the format before giving its
    // audio. After a restart at an unchanged format mpg123 keeps the one it
    // had and gives the audio at once, so the format is checked on the
    // stream's first frame either way. A second announcement would be a
    // change of format inside the stream.
    if (result == MPG123_NEW_FORMAT || (result == MPG123_OK && ! decoder.formatSeen))
    {
        if (decoder.formatSeen || ! isTheStreamsFormat (h, decoder.sampleRate))
            return refuse();

        decoder.formatSeen = true;

        if (result == MPG123_NEW_FORMAT)
            result = mpg123_decode_frame (h, &frameNumber, &audio, &audioBytes);
    }

    if (result != MPG123_OK || audio == nullptr || audioBytes != frameOutputBytes)
        return refuse();

    mpg123_frameinfo2 frame {};

    if (mpg123_info2 (h, &frame) != MPG123_OK)
        return refuse();

    // framesize counts the 4-byte header, as frame_bytes does: a frame taken
    // whole is exactly the bytes fed. mpg123 would turn a mono frame into
    // stereo for the format asked for; the stream is stereo, so a mono frame
    // is not one of its frames.
    if (frame.framesize != bytes || frame.rate != decoder.sampleRate || frame.mode == MPG123_M_MONO)
        return refuse();

    // Copied before the check below, which may reuse mpg123's output buffer.
    std::memcpy (pcm, audio, frameOutputBytes);

    // The frame was taken whole, from byte 0, only if nothing is left to parse.
    if (mpg123_decode_frame (h, &frameNumber, &audio, &audioBytes) != MPG123_NEED_MORE)
        return refuse();

    info.frame_bytes = frame.framesize;
    info.frame_offset = 0;
    info.channels = channelCount;
    info.hz = int (frame.rate);
    info.layer = frame.layer;
    info.bitrate_kbps = frame.bitrate;
    return samplesPerFrame;
}

} // namespace cw
