#pragma once

#include "codec/CodecChainNext.h"
#include "codec/Ima4Codec.h"
#include "codec/LameMp3Codec.h"
#include "codec/MfAacCodec.h"
#include "codec/OpusCodec.h"
#include "codec/PolyphaseResampler.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace cw
{

struct CodecPreset;

// One configured codec chain for one preset and one DAW rate: the input
// resampler (DAW rate to codec rate), the codec stage, the output resampler
// (back to the DAW rate) and a sink. The live sink is an output FIFO that
// starts every stream with fifoPrefill frames of silence, so each run of n
// frames in gives exactly n frames out, `latency` frames late. Created, used
// and destroyed on the codec worker thread only; never shared.
class CodecInstance
{
public:
    static constexpr int maxRunFrames = 256;

    ~CodecInstance();
    CodecInstance (const CodecInstance&) = delete;
    CodecInstance& operator= (const CodecInstance&) = delete;

    // Builds, initialises and probes an instance; null on any failure (a
    // refused preset or rate, a kind the preview does not run, a codec that
    // does not open, a probe that fails). Exceptions from the codec libraries'
    // set-up (std::bad_alloc, std::system_error) propagate.
    // [worker thread] allocates; may take tens of milliseconds
    static std::unique_ptr<CodecInstance> create (int presetIndex, uint32_t dawRate);

    // in and out: n interleaved stereo frames at the DAW rate, n at most 256;
    // in is never modified. On true out holds exactly n frames. False on any
    // failure of the chain, a FIFO that would overflow or run dry; the
    // instance is not to be used after that.
    // [worker thread] no allocation, no locks
    bool process (const float* in, int n, float* out);

    // Empties the chain and refills the FIFO with fifoPrefill frames of
    // silence. [worker thread] no allocation
    bool reset();

    // The codec stage: screens and conditions `count` frames at the codec
    // rate (at most 256), reduces the bit depth for linear PCM rows and
    // otherwise codes them with the row's codec, handing the decoded frames
    // to next. True when everything went through and every call of next
    // returned true. [worker thread] no allocation, no locks
    static bool encodeDecode (const CodecPreset& row, CodecInstance& instance, CodecChainNext next,
                              const float* frames, int count);

    // The worker reuses the instance for a new tag of the same preset and
    // rate: the next process resets first.
    bool resetPending = false;

    uint32_t getFifoPrefill() const noexcept   { return fifoPrefill; }
    uint32_t getFifoCapacity() const noexcept  { return fifoCapacity; }
    uint32_t getFifoFill() const noexcept      { return fifoFill; }
    uint32_t getCodecRate() const noexcept     { return inputResampler.getOutRate(); }
    double getLatency() const noexcept         { return latency; }
    int getPresetIndex() const noexcept        { return presetIndex; }
    uint32_t getDawRate() const noexcept       { return dawRate; }

    // What the latency probe found, and why it failed when it did.
    struct ProbeResult
    {
        double energy = 0;
        double weightedEnergy = 0;
        uint32_t framesFed = 0;
        uint32_t framesReturned = 0;
        uint32_t largestGap = 0;
        double latency = 0;
        bool chainFailed = false;
    };

    // The probe's acceptance rules on its findings at DAW rate r, as the
    // probe applies them. [any thread] pure
    static bool probeAccepts (const ProbeResult& result, uint32_t r) noexcept;

    // A stand-in for the codec stage, for tests that put the probe and the
    // FIFO on their boundaries: it replaces encodeDecode for this instance.
    // Null restores the real stage. [worker thread]
    using StageOverride = bool (*) (void* context, CodecChainNext next, const float* frames, int count);
    void overrideCodecStage (StageOverride stage, void* context) noexcept  { stageOverride = stage; stageContext = context; }

    // Builds and initialises without probing, for tests that probe by hand.
    static std::unique_ptr<CodecInstance> createUnprobed (int presetIndex, uint32_t dawRate);
    bool measureLatency();
    const ProbeResult& getProbeResult() const noexcept { return probe; }

private:
    CodecInstance (int presetIndex, uint32_t dawRate) noexcept;

    bool initialise();
    bool runChain (const float* frames, int count, CodecChainNext sink);
    bool liveSink (const float* frames, int count) noexcept;

    // Destroyed in reverse order: the FIFO first, then the codec objects
    // (AAC-LC, Opus, MP3), then the resamplers.
    PolyphaseResampler inputResampler;
    PolyphaseResampler outputResampler;
    std::unique_ptr<LameMp3Codec> mp3Codec;     // MP3 rows only
    std::unique_ptr<OpusCodec> opusCodec;       // Opus rows only
    Ima4Codec ima4 {};
    std::unique_ptr<MfAacCodec> aacCodec;       // AAC-LC rows only; shut down when destroyed

    uint32_t fifoPrefill = 0;
    uint32_t fifoCapacity = 0;
    uint32_t fifoReadIndex = 0;
    uint32_t fifoFill = 0;
    double latency = 0;
    std::vector<float> fifo;            // fifoCapacity stereo frames, used as a ring
    int32_t presetIndex = 0;
    uint32_t dawRate = 0;

    ProbeResult probe;
    StageOverride stageOverride = nullptr;
    void* stageContext = nullptr;
};

} // namespace cw
