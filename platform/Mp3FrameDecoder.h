#pragma once

#include <cstdint>

namespace cw
{

// The MP3 frame decoder the MP3 preview hands each complete frame to: one
// decoder record per stream, restarted by mp3dec_init, decoding one whole
// MPEG-1 Layer III frame per call into 1152 interleaved stereo floats.
// On Linux it is libmpg123 in feed mode. Used on the codec worker thread
// only; records are never shared, so no lock is taken.

// What mp3dec_decode_frame found in the frame it was given; all zero when
// it decoded nothing.
struct mp3dec_frame_info_t
{
    int frame_bytes = 0;    // bytes of the frame, header included
    int frame_offset = 0;   // bytes skipped before it: 0 when it began at byte 0 and was taken whole
    int channels = 0;
    int hz = 0;
    int layer = 0;
    int bitrate_kbps = 0;
};

// One stream's decoder state. The first mp3dec_init creates the library
// handle; destruction releases it.
class mp3dec_t
{
public:
    mp3dec_t() noexcept = default;
    ~mp3dec_t();
    mp3dec_t (const mp3dec_t&) = delete;
    mp3dec_t& operator= (const mp3dec_t&) = delete;

private:
    friend bool mp3dec_init (mp3dec_t&, int) noexcept;
    friend int mp3dec_decode_frame (mp3dec_t&, const uint8_t*, int, float*, mp3dec_frame_info_t&) noexcept;

    void* handle = nullptr;   // the library's decoder handle
    int sampleRate = 0;       // the one output rate accepted (Hz)
    bool formatSeen = false;  // the stream's format has been confirmed
};

// Restarts the stream, which is to carry stereo frames at sampleRate (Hz):
// whatever was fed before is dropped. False when the decoder cannot be set
// up (then no frame decodes). [worker thread] may allocate
bool mp3dec_init (mp3dec_t& decoder, int sampleRate) noexcept;

// Decodes the one frame of `bytes` bytes at mp3 into pcm (1152 interleaved
// stereo floats) and returns the samples per channel: 1152, or 0 with info
// zeroed when the frame did not decode as one whole stereo frame at the
// stream's rate. [worker thread] no allocation once the stream has warmed up
int mp3dec_decode_frame (mp3dec_t& decoder, const uint8_t* mp3, int bytes, float* pcm, mp3dec_frame_info_t& info) noexcept;

} // namespace cw
