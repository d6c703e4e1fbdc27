/*
 * Encodes sine tones with LAME, cuts the result into single MPEG-1 Layer III frames and feeds them
 * to mp3dec_decode_frame one call at a time. makeStream joins tone, encode and cutIntoFrames, and
 * the tests assert cutWhole before using a stream, so a failed encode or a bad cut stops them
 * there. The decoder record carries state between frames, so frames go in stream order after a
 * successful mp3dec_init, and another mp3dec_init starts over. A refusal returns 0 and zeroes the
 * info; one that was fed bytes also blocks later frames until the next init.
 */
#include "platform/Mp3FrameDecoder.h"

#include "tests/support/CountingNew.h"

#include <gtest/gtest.h>
#include <lame.h>

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace
{

using cw::mp3dec_decode_frame;
using cw::mp3dec_frame_info_t;
using cw::mp3dec_init;
using cw::mp3dec_t;

constexpr double pi = 3.14159265358979323846;
// Decoded stereo is interleaved, so one frame fills 2 * 1152 = 2304 floats, the size of the pcm
// buffers below.
constexpr int frameSamples = 1152;   // per channel
constexpr float amplitude = 0.5f;

// Place of one frame inside Mp3Stream::bytes. Being an offset and not a pointer, it stays right
// when the stream is moved or copied together with its bytes.
struct FrameSpan
{
    size_t offset = 0;
    int length = 0;
};

// A CBR stream as the MP3 preview makes it: LAME with no tags, cut into
// frames by their headers the way the preview does.
struct Mp3Stream
{
    int rate = 0;
    int kbps = 0;
    std::vector<float> input;   // what was encoded, interleaved when stereo
    std::vector<uint8_t> bytes;
    std::vector<FrameSpan> frames;

    // Borrowed from bytes, so the stream must outlive the pointer. The index is not checked;
    // callers keep i below frames.size().
    const uint8_t* frame (size_t i) const { return bytes.data() + frames[i].offset; }
    int length (size_t i) const { return frames[i].length; }

    // Frames are cut back to back from offset 0, so their lengths add up to the byte count exactly
    // when no byte was left over. A failed encode gives no bytes and no frames, which also counts
    // as not whole.
    bool cutWhole() const
    {
        size_t total = 0;

        for (const auto& f : frames)
            total += size_t (f.length);

        return ! frames.empty() && total == bytes.size();
    }
};

// 440 Hz on the left, 660 Hz on the right (interleaved); mono is the left.
std::vector<float> tone (int rate, int frames, int channels)
{
    std::vector<float> v (size_t (channels * frames));

    for (int n = 0; n < frames; ++n)
        for (int c = 0; c < channels; ++c)
            v[size_t (channels * n + c)] = amplitude * float (std::sin (2.0 * pi * (c == 0 ? 440.0 : 660.0) * n / rate));

    return v;
}

// Feeds LAME 256 frames at a time and appends whatever it returns, which may be nothing while it
// is still gathering a frame. Any LAME error yields an empty vector, which the caller later sees
// as a failed cutWhole.
std::vector<uint8_t> encode (int rate, int kbps, int channels, const std::vector<float>& input)
{
    lame_global_flags* lame = lame_init();

    if (lame == nullptr)
        return {};

    // An ID3 tag in front would stop cutIntoFrames at its first byte, and the info frame that
    // bWriteVbrTag controls would add a frame holding no audio. Both are turned off so that the
    // stream is audio frames from byte 0.
    lame_set_write_id3tag_automatic (lame, 0);
    lame_set_num_channels (lame, channels);
    lame_set_in_samplerate (lame, rate);
    lame_set_out_samplerate (lame, rate);
    lame_set_mode (lame, channels == 2 ? JOINT_STEREO : MONO);
    // The cutter works out frame lengths from one fixed bit rate, so the stream has to be constant
    // bit rate.
    lame_set_VBR (lame, vbr_off);
    lame_set_brate (lame, kbps);
    lame_set_bWriteVbrTag (lame, 0);
    lame_set_quality (lame, 3);

    std::vector<uint8_t> out;

    if (lame_init_params (lame) < 0)
    {
        lame_close (lame);
        return {};
    }

    constexpr int run = 256;
    // LAME's stated worst case is 1.25 bytes per sample plus 7200, here 320 + 7200 = 7520 bytes.
    // The 7200 also covers the flush, which reuses this buffer.
    std::vector<unsigned char> buffer (run * 5 / 4 + 7200);
    const int frames = int (input.size()) / channels;

    for (int at = 0; at < frames; at += run)
    {
        const int count = std::min (run, frames - at);
        const float* from = input.data() + channels * at;
        // The mono call still takes two channel pointers, so the same samples are passed for both.
        // Floats are expected in the range -1 to 1, which the 0.5 amplitude keeps to.
        const int n = channels == 2
            ? lame_encode_buffer_interleaved_ieee_float (lame, from, count, buffer.data(), int (buffer.size()))
            : lame_encode_buffer_ieee_float (lame, from, from, count, buffer.data(), int (buffer.size()));

        if (n < 0)
        {
            lame_close (lame);
            return {};
        }

        out.insert (out.end(), buffer.begin(), buffer.begin() + n);
    }

    // The encoder still holds delayed samples; the flush pads and emits them as the last frames.
    // Closing comes before the error check so that both outcomes release the encoder.
    const int n = lame_encode_flush (lame, buffer.data(), int (buffer.size()));
    lame_close (lame);

    if (n < 0)
        return {};

    out.insert (out.end(), buffer.begin(), buffer.begin() + n);
    return out;
}

// MPEG-1 Layer III frames only, each kbps * 144000 / rate bytes plus its padding byte.
std::vector<FrameSpan> cutIntoFrames (const std::vector<uint8_t>& bytes, int rate, int kbps)
{
    std::vector<FrameSpan> frames;
    size_t at = 0;

    // The size test comes first so that the header bytes are never read past the end. The mask
    // ignores the lowest bit, which only tells whether a CRC follows, so FA and FB are both taken.
    while (at + 4 <= bytes.size() && bytes[at] == 0xFF && (bytes[at + 1] & 0xFE) == 0xFA)
    {
        // At 44100 Hz and 128 kbps, 18432000 / 44100 truncates to 417, and a set padding bit makes
        // it 418. At 48000 Hz the division is exact: 384 bytes.
        const int length = kbps * 144000 / rate + ((bytes[at + 2] >> 1) & 1);

        // A frame running past the end is left out, which makes cutWhole false.
        if (at + size_t (length) > bytes.size())
            break;

        frames.push_back ({ at, length });
        at += size_t (length);
    }

    return frames;
}

// The order matters: encode needs the finished input, and the cut needs the bytes together with
// the same rate and bit rate that LAME was given.
Mp3Stream makeStream (int rate, int kbps, double seconds, int channels = 2)
{
    Mp3Stream s;
    s.rate = rate;
    s.kbps = kbps;
    s.input = tone (rate, int (seconds * rate), channels);
    s.bytes = encode (rate, kbps, channels, s.input);
    s.frames = cutIntoFrames (s.bytes, rate, kbps);
    return s;
}

// Every frame in order; empty as soon as one does not decode.
std::vector<float> decodeAll (mp3dec_t& decoder, const Mp3Stream& s)
{
    // Sized for two channels whatever the stream has, with frame i written at float 2304 * i. The
    // decoder goes on from its present state, so callers initialise it just before.
    std::vector<float> out (s.frames.size() * 2 * frameSamples);

    for (size_t i = 0; i < s.frames.size(); ++i)
    {
        mp3dec_frame_info_t info;

        if (mp3dec_decode_frame (decoder, s.frame (i), s.length (i), out.data() + i * 2 * frameSamples, info) != frameSamples)
            return {};
    }

    return out;
}

bool isZero (const mp3dec_frame_info_t& i)
{
    return i.frame_bytes == 0 && i.frame_offset == 0 && i.channels == 0 && i.hz == 0 && i.layer == 0 && i.bitrate_kbps == 0;
}

// Non-zero in all six fields, so a call that leaves the info untouched cannot pass for one that
// zeroed it or filled it in.
mp3dec_frame_info_t junkInfo()
{
    return { 7, 7, 7, 7, 7, 7 };
}

// Best normalised correlation of one decoded channel with the input over
// some 4096 frames in the middle, at any delay up to two frames (LAME's
// encoder delay plus the decoder's).
double bestCorrelation (const std::vector<float>& decoded, const std::vector<float>& input, int channel)
{
    // With the largest lag the last decoded frame read is 1152 + 4095 + 2304 = 7551, so the stream
    // must decode to at least seven MP3 frames (8064). Both vectors are indexed as interleaved
    // stereo.
    constexpr size_t start = frameSamples;
    constexpr size_t window = 4096;
    double best = -1.0;

    for (size_t lag = 0; lag <= 2 * frameSamples; ++lag)
    {
        double xy = 0.0, xx = 0.0, yy = 0.0;

        for (size_t n = start; n < start + window; ++n)
        {
            const double x = input[2 * n + size_t (channel)];
            const double y = decoded[2 * (n + lag) + size_t (channel)];
            xy += x * y;
            xx += x * x;
            yy += y * y;
        }

        // Silence at some lag would divide by zero, so it is passed over; if every lag is silent,
        // the result stays at -1 and fails the check.
        if (yy > 0.0)
            best = std::max (best, xy / std::sqrt (xx * yy));
    }

    return best;
}

TEST (Mp3FrameDecoder, DecodesEveryFrameOfACbrStream)
{
    struct Row { int rate, kbps; };
    // The 44100 Hz rows bring in padded frames of varying length, while the 48000 Hz rows have
    // fixed lengths of 384, 960 and 192 bytes.
    const Row rows[] = { { 44100, 128 }, { 44100, 320 }, { 48000, 128 }, { 48000, 320 }, { 48000, 64 } };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (testing::Message() << r.rate << " Hz, " << r.kbps << " kbps");
        const auto s = makeStream (r.rate, r.kbps, 0.4);
        ASSERT_TRUE (s.cutWhole());

        mp3dec_t decoder;
        ASSERT_TRUE (mp3dec_init (decoder, r.rate));
        std::vector<float> out (s.frames.size() * 2 * frameSamples);

        for (size_t i = 0; i < s.frames.size(); ++i)
        {
            // Refilled for every frame, so values left from the previous one cannot satisfy the
            // checks below.
            auto info = junkInfo();
            ASSERT_EQ (mp3dec_decode_frame (decoder, s.frame (i), s.length (i), out.data() + i * 2 * frameSamples, info), frameSamples) << "frame " << i;
            EXPECT_EQ (info.frame_bytes, s.length (i)) << "frame " << i;
            EXPECT_EQ (info.frame_offset, 0);
            EXPECT_EQ (info.channels, 2);
            EXPECT_EQ (info.hz, r.rate);
            EXPECT_EQ (info.layer, 3);
            EXPECT_EQ (info.bitrate_kbps, r.kbps);
        }

        // Each tone comes through on its own channel, at its level, and with
        // no glitch anywhere in the window.
        EXPECT_GT (bestCorrelation (out, s.input, 0), 0.995);
        EXPECT_GT (bestCorrelation (out, s.input, 1), 0.995);

        // Three MP3 frames are dropped at each end, where encoder delay and flush padding would
        // pull the level down. The factor 2 turns frames into interleaved floats.
        const size_t from = 2 * 3 * frameSamples, to = out.size() - 2 * 3 * frameSamples;
        double sum = 0.0;

        for (size_t n = from; n < to; ++n)
            sum += double (out[n]) * out[n];

        // Correlation ignores gain, so the level is checked apart from it. A sine of amplitude 0.5
        // has an RMS of about 0.354; 0.5 dB allows roughly 6 percent either way, taken over both
        // channels together.
        const double db = 20.0 * std::log10 (std::sqrt (sum / double (to - from)) / (amplitude / std::sqrt (2.0)));
        EXPECT_NEAR (db, 0.0, 0.5);
    }
}

// A restart after any of these must leave no trace: the stream then decodes
// bit for bit as on a record that never saw anything.
TEST (Mp3FrameDecoder, RestartDecodesAsAFreshRecord)
{
    const auto s44 = makeStream (44100, 128, 0.3);
    const auto s48 = makeStream (48000, 128, 0.3);
    ASSERT_TRUE (s44.cutWhole());
    ASSERT_TRUE (s48.cutWhole());

    mp3dec_t fresh;
    ASSERT_TRUE (mp3dec_init (fresh, 44100));
    const auto expected = decodeAll (fresh, s44);
    // decodeAll returns nothing on a refusal, and comparing against an empty reference would prove
    // nothing.
    ASSERT_FALSE (expected.empty());

    // The record is initialised at rate and fed that many whole frames of the stream. A non-zero
    // shortBy then sends the next frame with that many bytes missing, and a stream at another rate
    // than the record's sends its frame 0, which must be refused.
    struct Row { const char* name; int rate; const Mp3Stream* stream; size_t frames; int shortBy; };
    const Row rows[] = {
        { "nothing fed",                44100, &s44, 0,                 0 },
        { "the whole stream",           44100, &s44, s44.frames.size(), 0 },
        { "half the stream",            44100, &s44, s44.frames.size() / 2, 0 },
        { "half, then a short frame",   44100, &s44, s44.frames.size() / 2, 100 },
        { "another rate's stream",      48000, &s48, s48.frames.size() / 2, 0 },
        { "a frame at the wrong rate",  48000, &s44, 0,                 0 },
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.name);
        mp3dec_t decoder;
        ASSERT_TRUE (mp3dec_init (decoder, r.rate));
        std::vector<float> pcm (2 * frameSamples);
        mp3dec_frame_info_t info;

        for (size_t i = 0; i < r.frames; ++i)
            ASSERT_EQ (mp3dec_decode_frame (decoder, r.stream->frame (i), r.stream->length (i), pcm.data(), info), frameSamples);

        if (r.shortBy > 0)
        {
            EXPECT_EQ (mp3dec_decode_frame (decoder, r.stream->frame (r.frames), r.stream->length (r.frames) - r.shortBy, pcm.data(), info), 0);
        }

        if (r.stream->rate != r.rate)
        {
            EXPECT_EQ (mp3dec_decode_frame (decoder, r.stream->frame (0), r.stream->length (0), pcm.data(), info), 0);
        }

        ASSERT_TRUE (mp3dec_init (decoder, 44100));
        const auto out = decodeAll (decoder, s44);
        // The size goes first: a refusal during the second decode gives an empty vector, and
        // memcmp must not read past it. memcmp then compares bits, so even a zero of the other
        // sign would count as a difference.
        ASSERT_EQ (out.size(), expected.size());
        EXPECT_EQ (std::memcmp (out.data(), expected.data(), out.size() * sizeof (float)), 0);
    }
}

TEST (Mp3FrameDecoder, RefusesWhatIsNotOneWholeFrameAtTheStreamRate)
{
    const auto s44 = makeStream (44100, 128, 0.2);
    const auto s48 = makeStream (48000, 128, 0.2);
    const auto mono = makeStream (44100, 128, 0.2, 1);
    ASSERT_TRUE (s44.cutWhole());
    ASSERT_TRUE (s48.cutWhole());
    ASSERT_TRUE (mono.cutWhole());

    const uint8_t* f0 = s44.frame (0);
    const int l0 = s44.length (0);

    // Copies are needed here because the extra bytes must sit directly beside the frame, and in
    // the stream its neighbours are other frames.
    std::vector<uint8_t> leadingByte { 0x00 };
    leadingByte.insert (leadingByte.end(), f0, f0 + l0);

    std::vector<uint8_t> trailingBytes (f0, f0 + l0);
    trailingBytes.insert (trailingBytes.end(), { 0x00, 0x00 });

    std::vector<uint8_t> noise (size_t (l0), 0);
    uint32_t seed = 12345;

    for (auto& b : noise)
    {
        // A fixed seed gives the same bytes on each run. The top byte is used because the low bits
        // of such a generator repeat after short cycles.
        seed = seed * 1664525u + 1013904223u;
        b = uint8_t (seed >> 24);
    }

    const std::vector<uint8_t> zeros (size_t (l0), 0);

    struct Row
    {
        const char* name;
        // When false, the record is used just as default-constructed, and rate and ready play no
        // part.
        bool initialise;
        int rate;
        bool ready;     // what mp3dec_init answers
        const uint8_t* mp3;
        int bytes;
        bool toPcm;
    };
    const Row rows[] = {
        { "44.1 kHz frame, 48 kHz stream", true,  48000, true,  f0, l0, true },
        { "48 kHz frame, 44.1 kHz stream", true,  44100, true,  s48.frame (0), s48.length (0), true },
        { "mono frame",                    true,  44100, true,  mono.frame (0), mono.length (0), true },
        { "one byte short",                true,  44100, true,  f0, l0 - 1, true },
        { "header only",                   true,  44100, true,  f0, 4, true },
        { "two frames at once",            true,  44100, true,  f0, l0 + s44.length (1), true },
        { "a byte before the frame",       true,  44100, true,  leadingByte.data(), int (leadingByte.size()), true },
        { "two bytes after the frame",     true,  44100, true,  trailingBytes.data(), int (trailingBytes.size()), true },
        { "noise",                         true,  44100, true,  noise.data(), int (noise.size()), true },
        { "zeros",                         true,  44100, true,  zeros.data(), int (zeros.size()), true },
        { "no bytes",                      true,  44100, true,  nullptr, l0, true },
        { "zero bytes",                    true,  44100, true,  f0, 0, true },
        { "negative bytes",                true,  44100, true,  f0, -1, true },
        { "no output",                     true,  44100, true,  f0, l0, false },
        { "never initialised",             false, 0,     false, f0, l0, true },
        { "initialised at 0 Hz",           true,  0,     false, f0, l0, true },
        { "initialised at 12345 Hz",       true,  12345, false, f0, l0, true },
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.name);
        mp3dec_t decoder;

        if (r.initialise)
        {
            EXPECT_EQ (mp3dec_init (decoder, r.rate), r.ready);
        }

        std::vector<float> pcm (2 * frameSamples);
        auto info = junkInfo();
        EXPECT_EQ (mp3dec_decode_frame (decoder, r.mp3, r.bytes, r.toPcm ? pcm.data() : nullptr, info), 0);
        EXPECT_TRUE (isZero (info));
    }

    // A restart that fails leaves a working record refusing as well.
    for (int rate : { 0, 12345 })
    {
        SCOPED_TRACE (rate);
        mp3dec_t decoder;
        ASSERT_TRUE (mp3dec_init (decoder, 44100));
        // The earlier successful init must not survive the failed one, or the frame below would
        // still decode.
        EXPECT_FALSE (mp3dec_init (decoder, rate));

        std::vector<float> pcm (2 * frameSamples);
        auto info = junkInfo();
        EXPECT_EQ (mp3dec_decode_frame (decoder, f0, l0, pcm.data(), info), 0);
        EXPECT_TRUE (isZero (info));
    }
}

// Bytes fed into a refusal may be left in mpg123's feed; decoding on would
// glue them to the next frame. A call that fed nothing leaves the stream be.
TEST (Mp3FrameDecoder, AfterARefusedFrameNothingDecodesUntilRestarted)
{
    const auto s = makeStream (44100, 128, 0.2);
    ASSERT_TRUE (s.cutWhole());

    // nextDecodes tells whether the intact frame 1 is accepted straight after the refused call. It
    // is true for the two rows where no byte could be fed: a null pointer and a zero length.
    struct Row { const char* name; const uint8_t* mp3; int bytes; bool nextDecodes; };
    const Row rows[] = {
        { "one byte short",     s.frame (1), s.length (1) - 1,         false },
        { "half a frame",       s.frame (1), s.length (1) / 2,         false },
        { "two frames at once", s.frame (1), s.length (1) + s.length (2), false },
        { "no bytes",           nullptr,     s.length (1),             true },
        { "zero bytes",         s.frame (1), 0,                        true },
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.name);
        mp3dec_t decoder;
        ASSERT_TRUE (mp3dec_init (decoder, 44100));
        std::vector<float> pcm (2 * frameSamples);
        mp3dec_frame_info_t info;
        ASSERT_EQ (mp3dec_decode_frame (decoder, s.frame (0), s.length (0), pcm.data(), info), frameSamples);
        ASSERT_EQ (mp3dec_decode_frame (decoder, r.mp3, r.bytes, pcm.data(), info), 0);

        const int next = mp3dec_decode_frame (decoder, s.frame (1), s.length (1), pcm.data(), info);
        EXPECT_EQ (next, r.nextDecodes ? frameSamples : 0);
        EXPECT_EQ (isZero (info), ! r.nextDecodes);

        // A new init lifts the block, and the stream can start again from frame 0.
        ASSERT_TRUE (mp3dec_init (decoder, 44100));
        EXPECT_EQ (mp3dec_decode_frame (decoder, s.frame (0), s.length (0), pcm.data(), info), frameSamples);
    }
}

// mpg123 allocates with malloc, which the operator new count does not see;
// glibc's in-use byte count shows it growing (under AddressSanitizer it
// stays at zero, and only operator new is checked).
TEST (Mp3FrameDecoder, DecodingAllocatesNothingOnceWarm)
{
    const auto s = makeStream (44100, 320, 1.5);
    ASSERT_TRUE (s.cutWhole());
    // The first frames may make the decoder allocate its buffers, so they run before the counting
    // starts.
    constexpr size_t warmUp = 8;
    ASSERT_GT (s.frames.size(), warmUp + 20);

    mp3dec_t decoder;
    ASSERT_TRUE (mp3dec_init (decoder, 44100));
    std::vector<float> pcm (2 * frameSamples);
    mp3dec_frame_info_t info;

    for (size_t i = 0; i < warmUp; ++i)
        ASSERT_EQ (mp3dec_decode_frame (decoder, s.frame (i), s.length (i), pcm.data(), info), frameSamples);

    // Refusals are counted here and checked after the measurement, since a failing assertion
    // inside the loop could allocate and spoil both counts.
    int refused = 0;
    const long newsBefore = testsupport::allocationsOnThisThread();
    const size_t heapBefore = mallinfo2().uordblks;

    for (size_t i = warmUp; i < s.frames.size(); ++i)
        if (mp3dec_decode_frame (decoder, s.frame (i), s.length (i), pcm.data(), info) != frameSamples)
            ++refused;

    const size_t heapAfter = mallinfo2().uordblks;
    const long newsAfter = testsupport::allocationsOnThisThread();

    EXPECT_EQ (refused, 0);
    EXPECT_EQ (newsAfter - newsBefore, 0);
    // Equality also catches memory released while decoding, not just growth.
    EXPECT_EQ (heapAfter, heapBefore);
}

} // namespace
