// Speed of the MP3 and Opus previews at 48 kHz on noise-like input, as ratios
// measured in one run:
//  - instance/<codec>/48000: CodecInstance::process on runs of 256 frames,
//    audio seconds per CPU second, set in the summary against
//  - bare/<codec>/48000: the library calls alone on the same audio: LAME's
//    encode with the frame decoder on every whole frame, in runs of 256; or
//    opus_encode_float and opus_decode_float per 960 frames.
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

struct Row { const char* label; int preset; int kbps; bool mp3; };

const Row rows[] = {
    { "mp3-320", 66, 320, true }, { "mp3-128", 71, 128, true }, { "mp3-64", 75, 64, true },
    { "opus-256", 83, 256, false }, { "opus-128", 86, 128, false },
    { "opus-48", 89, 48, false }, { "opus-32", 90, 32, false },
};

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
    lame_set_write_id3tag_automatic (lame, 0);
    lame_set_num_channels (lame, 2);
    lame_set_in_samplerate (lame, 48000);
    lame_set_out_samplerate (lame, 48000);
    lame_set_mode (lame, JOINT_STEREO);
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
    size_t pending = 0;
    std::vector<float> pcm (2 * 1152), scratch (2 * runFrames);
    const auto frameBytes = size_t (kbps) * 144000 / 48000;

    timeRuns (state, makeInput (48000, Signal::noise), 48000, [&] (const float* in, int n, float*)
    {
        std::memcpy (scratch.data(), in, size_t (n) * 2 * sizeof (float));
        const int made = lame_encode_buffer_interleaved_ieee_float (lame, scratch.data(), n, bytes.data() + pending,
                                                                    int (bytes.size() - pending));

        if (made < 0)
            return false;

        pending += size_t (made);

        while (pending >= 4)
        {
            const size_t length = frameBytes + ((bytes[2] & 0x02) != 0 ? 1 : 0);

            if (pending < length)
                break;

            cw::mp3dec_frame_info_t info;

            if (cw::mp3dec_decode_frame (decoder, bytes.data(), int (length), pcm.data(), info) != 1152)
                return false;

            std::memmove (bytes.data(), bytes.data() + length, pending - length);
            pending -= length;
        }

        return true;
    });

    lame_close (lame);
}

void bareOpus (benchmark::State& state, int kbps)
{
    FlushDenormals ftz;
    int error = 0;
    OpusEncoder* encoder = opus_encoder_create (48000, 2, OPUS_APPLICATION_AUDIO, &error);
    OpusDecoder* decoder = opus_decoder_create (48000, 2, &error);

    if (encoder == nullptr || decoder == nullptr
        || opus_encoder_ctl (encoder, OPUS_SET_BITRATE (kbps * 1000)) != OPUS_OK
        || opus_encoder_ctl (encoder, OPUS_SET_VBR (0)) != OPUS_OK)
    {
        state.SkipWithError ("set-up failed");
    }
    else
    {
        const auto audio = makeInput (48000, Signal::noise);
        const int blocks = int (audio.size() / 2) / 960;
        std::vector<float> out (2 * 960);
        unsigned char packet[1500];

        for (auto _ : state)
        {
            for (int b = 0; b < blocks; ++b)
            {
                const int length = opus_encode_float (encoder, audio.data() + 2 * 960 * b, 960, packet, 1500);

                if (length < 1 || opus_decode_float (decoder, packet, length, out.data(), 960, 0) != 960)
                    state.SkipWithError ("coding failed");
            }

            benchmark::DoNotOptimize (out.data());
        }

        state.counters["audio_s_per_cpu_s"] = benchmark::Counter (double (state.iterations()) * blocks * 960 / 48000.0,
                                                                  benchmark::Counter::kIsRate);
    }

    if (decoder != nullptr)
        opus_decoder_destroy (decoder);

    if (encoder != nullptr)
        opus_encoder_destroy (encoder);
}

// `count` instances, each coding the same 100 ms on its own thread per
// iteration; audio seconds of all of them per wall second.
void concurrentMp3 (benchmark::State& state, int count)
{
    FlushDenormals ftz;
    std::vector<std::unique_ptr<cw::CodecInstance>> instances;

    for (int i = 0; i < count; ++i)
        instances.push_back (cw::CodecInstance::create (71, 48000));

    const auto audio = makeInput (48000, Signal::noise);
    const int frames = int (audio.size() / 2);
    std::atomic<bool> failed { false };

    for (auto _ : state)
    {
        std::vector<std::thread> threads;

        for (auto& instance : instances)
        {
            threads.emplace_back ([&audio, &failed, frames, instance = instance.get()]
            {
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

    if (failed)
        state.SkipWithError ("a run failed");

    state.counters["audio_s_per_cpu_s"] = benchmark::Counter (double (state.iterations()) * count * frames / 48000.0,
                                                              benchmark::Counter::kIsRate);
}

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

        if (r.mp3)
            benchmark::RegisterBenchmark (name ("bare", r, 48000).c_str(), [r] (benchmark::State& s) { bareMp3 (s, r.kbps); })
                ->Unit (benchmark::kMicrosecond);
        else
            benchmark::RegisterBenchmark (name ("bare", r, 48000).c_str(), [r] (benchmark::State& s) { bareOpus (s, r.kbps); })
                ->Unit (benchmark::kMicrosecond);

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

benchsupport::ChainPairs summaryPairs()
{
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
    return benchsupport::runWithSummary (argc, argv, registerAll, summaryPairs());
}
