// Speed of the MP3, Opus and AAC-LC previews at 48 kHz on noise-like input,
// as ratios measured in one run:
//  - instance/<codec>/48000: CodecInstance::process on runs of 256 frames,
//    audio seconds per CPU second, set in the summary against
//  - bare/<codec>/48000: the library calls alone on the same audio: LAME's
//    encode with the frame decoder on every whole frame, in runs of 256; or
//    opus_encode_float and opus_decode_float per 960 frames; or libavcodec's
//    AAC encoder and decoder per 1024 frames (planar float in, packets
//    decoded at once).
//  - concurrent/mp3-128/48000/instances:N: N instances coding MP3 at once,
//    one per thread, as N plug-in instances would; LAME's set-up and
//    encoding are serialised by one mutex. The rate there is audio seconds
//    of all instances per wall second, and the summary sets 4 against 1.
//  - create/<codec>/192000: CodecInstance::create against the ring's
//    headroom and the start-up backlog.
//
// Run: build/<preset>/bench/library_codec_bench

#include "codec/CodecInstance.h"
#include "platform/Mp3FrameDecoder.h"

#include "AudioRateSummary.h"
#include "BenchAudio.h"

#include <benchmark/benchmark.h>

#include <lame.h>
#include <opus.h>

// These are C headers without linkage guards of their own; included plainly, their functions would
// get C++ names and fail to link.
extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace
{

using namespace benchsupport;

enum class Library { mp3, opus, aac };

// preset selects the codec for CodecInstance::create, kbps sets the bare library's bitrate. Both
// must describe the same coding, or the summary compares unlike work.
struct Row { const char* label; int preset; int kbps; Library library; };

// The labels become part of the benchmark names. Preset 71 is also written out in concurrentMp3,
// whose benchmark names say mp3-128, so a change to that row must be made there too.
const Row rows[] = {
    { "mp3-320", 66, 320, Library::mp3 }, { "mp3-128", 71, 128, Library::mp3 }, { "mp3-64", 75, 64, Library::mp3 },
    { "opus-256", 83, 256, Library::opus }, { "opus-128", 86, 128, Library::opus },
    { "opus-48", 89, 48, Library::opus }, { "opus-32", 90, 32, Library::opus },
    { "aac-192", 78, 192, Library::aac }, { "aac-128", 80, 128, Library::aac }, { "aac-96", 81, 96, Library::aac },
};

// Creation happens before timeRuns, so only process is measured. One instance codes the same 100
// ms over and over and keeps its state between iterations. At 48 kHz that is 4800 frames: 18 runs
// of 256 and a last one of 192.
void instanceRun (benchmark::State& state, int preset, uint32_t rate)
{
    FlushDenormals ftz;
    auto instance = cw::CodecInstance::create (preset, rate);

    if (instance == nullptr)
    {
        state.SkipWithError ("create failed");
        return;
    }

    timeRuns (state, makeInput (rate, Signal::noise), rate,
              [&] (const float* in, int n, float* out) { return instance->process (in, n, out); });
}

// LAME and the frame decoder with nothing of ours around them: the bytes
// are split at each frame's header.
void bareMp3 (benchmark::State& state, int kbps)
{
    FlushDenormals ftz;
    lame_global_flags* lame = lame_init();
    // Together with the VBR tag switched off below, this keeps everything but audio frames out of
    // the output. The splitting loop needs that, since it takes byte 0 for a frame header from the
    // start.
    lame_set_write_id3tag_automatic (lame, 0);
    lame_set_num_channels (lame, 2);
    lame_set_in_samplerate (lame, 48000);
    // Left unset, LAME may choose a lower output rate at low bitrates, and the frame length
    // computed for 48000 Hz would no longer fit.
    lame_set_out_samplerate (lame, 48000);
    lame_set_mode (lame, JOINT_STEREO);
    // A constant bitrate gives every frame the same length apart from padding, so one precomputed
    // length serves the whole stream.
    lame_set_VBR (lame, vbr_off);
    lame_set_brate (lame, kbps);
    lame_set_bWriteVbrTag (lame, 0);
    lame_set_quality (lame, 3);

    cw::mp3dec_t decoder;

    if (lame_init_params (lame) != 0 || ! cw::mp3dec_init (decoder, 48000))
    {
        state.SkipWithError ("set-up failed");
        lame_close (lame);
        return;
    }

    std::vector<uint8_t> bytes (16384);
    // Bytes at the front of the buffer that are not decoded yet. After each run less than one
    // frame is left, so most of the 16384 bytes are free for the next encode call.
    size_t pending = 0;
    std::vector<float> pcm (2 * 1152), scratch (2 * runFrames);
    // An MPEG-1 Layer III frame carries 1152 samples, or 144 * bitrate / rate bytes: 128 kbps
    // gives 128 * 144000 / 48000 = 384, 320 kbps gives 960.
    const auto frameBytes = size_t (kbps) * 144000 / 48000;

    timeRuns (state, makeInput (48000, Signal::noise), 48000, [&] (const float* in, int n, float*)
    {
        std::memcpy (scratch.data(), in, size_t (n) * 2 * sizeof (float));
        // Appends after the pending bytes. Zero is a normal result while LAME gathers a full
        // frame, as a run of 256 is shorter than 1152; only a negative value is an error.
        const int made = lame_encode_buffer_interleaved_ieee_float (lame, scratch.data(), n, bytes.data() + pending,
                                                                    int (bytes.size() - pending));

        if (made < 0)
            return false;

        pending += size_t (made);

        // A frame header is four bytes long, so its padding bit can be read once that many are
        // there. One encode call may yield no whole frame or several.
        while (pending >= 4)
        {
            // Bit 0x02 of the third header byte marks a padded frame, which is one byte longer.
            const size_t length = frameBytes + ((bytes[2] & 0x02) != 0 ? 1 : 0);

            if (pending < length)
                break;

            cw::mp3dec_frame_info_t info;

            // A whole frame decodes to 1152 samples per channel. Anything else ends the run with
            // false, which timeRuns reports as an error.
            if (cw::mp3dec_decode_frame (decoder, bytes.data(), int (length), pcm.data(), info) != 1152)
                return false;

            // Moves the next header to byte 0, where the loop expects it. The ranges can overlap,
            // hence memmove.
            std::memmove (bytes.data(), bytes.data() + length, pending - length);
            pending -= length;
        }

        return true;
    });

    lame_close (lame);
}

// Both codecs are set up before the timed loop and keep their state across iterations. Set-up
// failure only marks the benchmark as skipped and falls through to the common clean-up at the end.
void bareOpus (benchmark::State& state, int kbps)
{
    FlushDenormals ftz;
    int error = 0;
    OpusEncoder* encoder = opus_encoder_create (48000, 2, OPUS_APPLICATION_AUDIO, &error);
    OpusDecoder* decoder = opus_decoder_create (48000, 2, &error);

    // error is overwritten by the second create call, so the pointers are what tell whether both
    // succeeded. VBR is turned off to hold the bitrate constant.
    if (encoder == nullptr || decoder == nullptr
        || opus_encoder_ctl (encoder, OPUS_SET_BITRATE (kbps * 1000)) != OPUS_OK
        || opus_encoder_ctl (encoder, OPUS_SET_VBR (0)) != OPUS_OK)
    {
        state.SkipWithError ("set-up failed");
    }
    else
    {
        const auto audio = makeInput (48000, Signal::noise);
        // 4800 frames make exactly five blocks of 960 frames, 20 ms each, with nothing left over.
        const int blocks = int (audio.size() / 2) / 960;
        std::vector<float> out (2 * 960);
        unsigned char packet[1500];

        for (auto _ : state)
        {
            for (int b = 0; b < blocks; ++b)
            {
                const int length = opus_encode_float (encoder, audio.data() + 2 * 960 * b, 960, packet, 1500);

                // A negative length is an Opus error code. The decoder returns samples per
                // channel, so a good packet gives back 960.
                if (length < 1 || opus_decode_float (decoder, packet, length, out.data(), 960, 0) != 960)
                    state.SkipWithError ("coding failed");
            }

            benchmark::DoNotOptimize (out.data());
        }

        state.counters["audio_s_per_cpu_s"] = benchmark::Counter (double (state.iterations()) * blocks * 960 / 48000.0,
                                                                  benchmark::Counter::kIsRate);
    }

    // Each is checked by itself because one may exist when the other could not be created.
    if (decoder != nullptr)
        opus_decoder_destroy (decoder);

    if (encoder != nullptr)
        opus_encoder_destroy (encoder);
}

// libavcodec's own AAC encoder and decoder, linked directly.
void bareAac (benchmark::State& state, int kbps)
{
    FlushDenormals ftz;
    const AVCodec* encoderCodec = avcodec_find_encoder (AV_CODEC_ID_AAC);
    const AVCodec* decoderCodec = avcodec_find_decoder (AV_CODEC_ID_AAC);
    AVCodecContext* encoder = encoderCodec != nullptr ? avcodec_alloc_context3 (encoderCodec) : nullptr;
    AVCodecContext* decoder = decoderCodec != nullptr ? avcodec_alloc_context3 (decoderCodec) : nullptr;
    AVFrame* input = av_frame_alloc();
    AVFrame* output = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    bool ready = encoder != nullptr && decoder != nullptr && input != nullptr && output != nullptr && packet != nullptr;

    if (ready)
    {
        // These fields must be set before avcodec_open2, which reads them. FLTP is planar float,
        // one plane per channel, which is why the input is split below.
        encoder->sample_rate = 48000;
        encoder->sample_fmt = AV_SAMPLE_FMT_FLTP;
        encoder->bit_rate = int64_t (kbps) * 1000;
        encoder->profile = FF_PROFILE_AAC_LOW;
        encoder->log_level_offset = 16;   // keeps its statistics off the bench's output
        av_channel_layout_default (&encoder->ch_layout, 2);
        ready = avcodec_open2 (encoder, encoderCodec, nullptr) == 0;
    }

    if (ready)
    {
        decoder->sample_rate = 48000;
        av_channel_layout_default (&decoder->ch_layout, 2);
        // The encoder's packets are raw AAC without ADTS headers, so the decoder learns the
        // stream's configuration from extradata, which exists once the encoder is open. The zeroed
        // padding is there because libavcodec may read past the end. The decoder's context owns
        // the buffer and frees it, so it must come from av_malloc's family.
        decoder->extradata = static_cast<uint8_t*> (av_mallocz (size_t (encoder->extradata_size) + AV_INPUT_BUFFER_PADDING_SIZE));
        decoder->extradata_size = encoder->extradata_size;

        if (decoder->extradata != nullptr && encoder->extradata != nullptr)
            std::memcpy (decoder->extradata, encoder->extradata, size_t (encoder->extradata_size));

        // Sample count, format and channel layout must be known before av_frame_get_buffer, which
        // sizes the planes from them.
        input->nb_samples = 1024;
        input->format = AV_SAMPLE_FMT_FLTP;
        input->sample_rate = 48000;
        ready = avcodec_open2 (decoder, decoderCodec, nullptr) == 0
             && av_channel_layout_copy (&input->ch_layout, &encoder->ch_layout) == 0
             && av_frame_get_buffer (input, 0) == 0;
    }

    if (! ready)
    {
        state.SkipWithError ("set-up failed");
    }
    else
    {
        const auto audio = makeInput (48000, Signal::noise);
        // 4800 / 1024 gives four blocks. The last 704 frames are not coded, and the rate below
        // counts only the 4096 that are.
        const int blocks = int (audio.size() / 2) / 1024;
        float sum = 0.0f;

        for (auto _ : state)
        {
            for (int b = 0; b < blocks; ++b)
            {
                // The encoder may still hold a reference to the previous block's buffer. This
                // gives the frame a buffer of its own in that case, so that writing does not
                // change audio the encoder has yet to use.
                if (av_frame_make_writable (input) < 0)
                    state.SkipWithError ("frame busy");

                auto* left = reinterpret_cast<float*> (input->data[0]);
                auto* right = reinterpret_cast<float*> (input->data[1]);

                for (int i = 0; i < 1024; ++i)
                {
                    // Splits interleaved stereo into planes: block 1 starts at audio[2048] for the
                    // left and audio[2049] for the right.
                    left[i] = audio[size_t (2 * (1024 * b + i))];
                    right[i] = audio[size_t (2 * (1024 * b + i) + 1)];
                }

                if (avcodec_send_frame (encoder, input) < 0)
                    state.SkipWithError ("encode failed");

                // The encoder buffers ahead, so a block may give no packet at first; the loop ends
                // when it wants more input.
                while (avcodec_receive_packet (encoder, packet) == 0)
                {
                    if (avcodec_send_packet (decoder, packet) < 0)
                        state.SkipWithError ("decode failed");

                    // The decoder has taken what it needs by now; the packet is released so it can
                    // be filled again.
                    av_packet_unref (packet);

                    while (avcodec_receive_frame (decoder, output) == 0)
                    {
                        // Reading one sample per frame and passing the sum to DoNotOptimize ties
                        // the decoded output to a visible result.
                        sum += reinterpret_cast<const float*> (output->data[0])[0];
                        av_frame_unref (output);
                    }
                }
            }

            benchmark::DoNotOptimize (sum);
        }

        state.counters["audio_s_per_cpu_s"] = benchmark::Counter (double (state.iterations()) * blocks * 1024 / 48000.0,
                                                                  benchmark::Counter::kIsRate);
    }

    // These take a pointer to a null pointer without harm, so they also serve when set-up stopped
    // halfway.
    av_packet_free (&packet);
    av_frame_free (&output);
    av_frame_free (&input);
    avcodec_free_context (&decoder);
    avcodec_free_context (&encoder);
}

// `count` instances, each coding the same 100 ms on its own thread per
// iteration; audio seconds of all of them per wall second.
void concurrentMp3 (benchmark::State& state, int count)
{
    FlushDenormals ftz;
    std::vector<std::unique_ptr<cw::CodecInstance>> instances;

    // A failed creation leaves a null entry here; the worker thread finds it and sets failed.
    for (int i = 0; i < count; ++i)
        instances.push_back (cw::CodecInstance::create (71, 48000));

    const auto audio = makeInput (48000, Signal::noise);
    const int frames = int (audio.size() / 2);
    std::atomic<bool> failed { false };

    for (auto _ : state)
    {
        // Threads are started and joined in every iteration, so that cost is part of the measured
        // wall time.
        std::vector<std::thread> threads;

        for (auto& instance : instances)
        {
            // The instance is captured as a raw pointer by value, since the loop variable is gone
            // before the thread ends. The references to audio and failed hold because all threads
            // are joined within the iteration.
            threads.emplace_back ([&audio, &failed, frames, instance = instance.get()]
            {
                // The floating-point control register belongs to each thread, so the mode is set
                // here as well as in the caller.
                FlushDenormals threadFtz;
                std::vector<float> out (2 * runFrames);

                for (int start = 0; start < frames; start += runFrames)
                    if (instance == nullptr || ! instance->process (audio.data() + 2 * start, std::min (runFrames, frames - start), out.data()))
                        failed = true;
            });
        }

        for (auto& t : threads)
            t.join();
    }

    // Workers only set the flag; the benchmark state is touched by this thread alone, after the
    // joins.
    if (failed)
        state.SkipWithError ("a run failed");

    // Four instances code 4 * 4800 / 48000 = 0.4 s of audio per iteration. Registered with
    // UseRealTime, the rate divides by wall time and not by this thread's CPU time, which would
    // miss the workers.
    state.counters["audio_s_per_cpu_s"] = benchmark::Counter (double (state.iterations()) * count * frames / 48000.0,
                                                              benchmark::Counter::kIsRate);
}

// Gives for example "instance/mp3-320/48000". Registration and summary both build names here,
// because the summary finds results by exact name.
std::string name (const char* kind, const Row& r, uint32_t rate)
{
    return std::string (kind) + "/" + r.label + "/" + std::to_string (rate);
}

void registerAll()
{
    for (const auto& r : rows)
    {
        benchmark::RegisterBenchmark (name ("instance", r, 48000).c_str(),
                                      [r] (benchmark::State& s) { instanceRun (s, r.preset, 48000); })
            ->Unit (benchmark::kMicrosecond);

        benchmark::RegisterBenchmark (name ("bare", r, 48000).c_str(), [r] (benchmark::State& s)
        {
            switch (r.library)
            {
                case Library::mp3:  bareMp3 (s, r.kbps); break;
                case Library::opus: bareOpus (s, r.kbps); break;
                case Library::aac:  bareAac (s, r.kbps); break;
            }
        })->Unit (benchmark::kMicrosecond);

        // The ring holds a fixed number of frames, so a high rate leaves the least time: 32512
        // frames last about 0.17 s at 192 kHz against 0.68 s at 48 kHz.
        benchmark::RegisterBenchmark (name ("create", r, 192000).c_str(),
                                      [r] (benchmark::State& s) { createInstance (s, r.preset, 192000); })
            ->Unit (benchmark::kMillisecond);
    }

    // Wall time: the rate is audio per wall second over all instances.
    for (const int count : { 1, 4 })
        benchmark::RegisterBenchmark (("concurrent/mp3-128/48000/instances:" + std::to_string (count)).c_str(),
                                      [count] (benchmark::State& s) { concurrentMp3 (s, count); })
            ->Unit (benchmark::kMicrosecond)
            ->UseRealTime();
}

// The pairs hold bare pointers, so the strings must outlive this call. UseRealTime adds
// "/real_time" to the reported name, which the concurrent pair therefore has to spell out.
benchsupport::ChainPairs summaryPairs()
{
    // Static keeps the names alive until the summary is printed. A deque leaves its elements in
    // place on push_back; a vector would move them as it grows and leave earlier c_str pointers
    // dangling.
    static std::deque<std::string> names;
    benchsupport::ChainPairs pairs;

    for (const auto& r : rows)
    {
        names.push_back (name ("instance", r, 48000));
        const char* chain = names.back().c_str();
        names.push_back (name ("bare", r, 48000));
        pairs.emplace_back (chain, names.back().c_str());
    }

    // Shown against one thread; the summary's "overhead" is then how much
    // of the 4x the mutex costs (negative: the four together are faster).
    pairs.emplace_back ("concurrent/mp3-128/48000/instances:4/real_time", "concurrent/mp3-128/48000/instances:1/real_time");
    return pairs;
}

} // namespace

int main (int argc, char** argv)
{
    // With a filter on the command line, a chain that did not run is left out of the summary, and
    // one whose baseline did not run shows dashes.
    return benchsupport::runWithSummary (argc, argv, registerAll, summaryPairs());
}
