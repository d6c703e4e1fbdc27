/*
 * Runs stereo audio through a codec and back at the DAW rate. runChain nests the stages as
 * callables: input resampler, encodeDecode, output resampler, then a sink, and a false from a
 * stage ends the call. Creation opens the codec, then sends a test burst through that same chain
 * into a measuring sink. The result sets the latency and sizes the output FIFO, so the probe has
 * to succeed before process can run; from then on liveSink fills the FIFO and process drains it.
 */
#include "CodecInstance.h"

#include "TelephonyCodec.h"
#include "../plugin/CodecPresets.h"
#include "../platform/MediaFoundationAac.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace cw
{

// encodeDecode hands row.kind to TelephonyCodec as a plain integer, so without these checks a
// renumbered enumerator would silently select another coder.
static_assert (TelephonyCodec::ima4Kind == int32_t (CodecKind::ima4));
static_assert (TelephonyCodec::muLawKind == int32_t (CodecKind::g711MuLaw));
static_assert (TelephonyCodec::aLawKind == int32_t (CodecKind::g711ALaw));

namespace
{
    constexpr uint32_t minDawRate = 8000;
    constexpr uint32_t maxDawRate = 192000;

    // Kinds without a fixed rate run at 48000 when the DAW rate is a multiple of it and at 44100
    // otherwise: 96000 gives 48000, 88200 gives 44100, and so does 32000.
    uint32_t codecRateFor (const CodecPreset& row, uint32_t dawRate) noexcept
    {
        switch (row.kind)
        {
            case CodecKind::linearPcm:  return uint32_t (row.rateHz);
            case CodecKind::opus:       return 48000;
            case CodecKind::g711MuLaw:
            case CodecKind::g711ALaw:   return 8000;
            default:                    return dawRate % 48000 == 0 ? 48000 : 44100;
        }
    }
}

CodecInstance::CodecInstance (int index, uint32_t rate) noexcept
    : presetIndex (index), dawRate (rate)
{
}

CodecInstance::~CodecInstance() = default;

std::unique_ptr<CodecInstance> CodecInstance::createUnprobed (int index, uint32_t rate)
{
    if (index < 1 || index > maxPresetIndex || rate < minDawRate || rate > maxDawRate)
        return nullptr;

    // A PCM row is refused when its rate lies above the DAW rate, such as a 48000 row at 44100.
    if (isPcmPreset (index) && uint32_t (codecPresets[index].rateHz) > rate)
        return nullptr;

    std::unique_ptr<CodecInstance> instance (new CodecInstance (index, rate));

    if (! instance->initialise())
        return nullptr;

    return instance;
}

// createUnprobed leaves the FIFO with capacity 0; measureLatency gives it its size, so an instance
// whose probe fails is discarded.
std::unique_ptr<CodecInstance> CodecInstance::create (int index, uint32_t rate)
{
    auto instance = createUnprobed (index, rate);

    if (instance == nullptr || ! instance->measureLatency())
        return nullptr;

    return instance;
}

bool CodecInstance::initialise()
{
    const CodecPreset& row = codecPresets[presetIndex];

    switch (row.kind)
    {
        case CodecKind::linearPcm:
        case CodecKind::mp3:
        case CodecKind::opus:
        case CodecKind::ima4:
        case CodecKind::g711MuLaw:
        case CodecKind::g711ALaw:
            break;
        case CodecKind::aacLc:
            // Only where the system's AAC transforms are present, and only
            // the four bit rates the preview runs (the others serve the iOS
            // output alone).
            if (! isMediaFoundationAacAvailable())
                return false;

            if (row.kbps != 96 && row.kbps != 128 && row.kbps != 160 && row.kbps != 192)
                return false;

            break;
        default:
            return false;
    }

    const uint32_t codecRate = codecRateFor (row, dawRate);

    if (! inputResampler.configure (dawRate, codecRate) || ! outputResampler.configure (codecRate, dawRate))
        return false;

    if (row.kind == CodecKind::mp3)
    {
        mp3Codec = std::make_unique<LameMp3Codec> (int (codecRate), row.kbps);
        return mp3Codec->open();
    }

    if (row.kind == CodecKind::opus)
    {
        opusCodec = std::make_unique<OpusCodec>();
        return opusCodec->open (row.kbps);
    }

    if (row.kind == CodecKind::aacLc)
    {
        aacCodec = std::make_unique<MfAacCodec>();
        return aacCodec->open (codecRate, uint32_t (row.kbps));
    }

    return true;
}

// Built back to front, because each stage needs the one after it. The lambdas live in this stack
// frame and are handed on by reference, so no stage may keep its next beyond the call.
bool CodecInstance::runChain (const float* frames, int count, CodecChainNext sink)
{
    auto outputStage = [this, sink] (const float* decoded, int n)
    {
        return outputResampler.process (decoded, n, sink);
    };

    auto codecStage = [this, &outputStage] (const float* block, int n)
    {
        if (stageOverride != nullptr)
            return stageOverride (stageContext, outputStage, block, n);

        return encodeDecode (codecPresets[presetIndex], *this, outputStage, block, n);
    };

    return inputResampler.process (frames, count, codecStage);
}

// Phrased as conditions that must hold, so a NaN energy fails its comparison and is refused. At r
// = 48000 the gap may reach 12000 frames and the latency 19200.
bool CodecInstance::probeAccepts (const ProbeResult& result, uint32_t r) noexcept
{
    return ! result.chainFailed
        && result.energy >= 0.01
        && result.largestGap <= r / 4
        && std::isfinite (result.latency)
        && result.latency >= 0.0
        && result.latency <= 0.4 * double (r);
}

// Finds the delay from the energy centroid of a returned tone burst. At 48000 the burst is centred
// on frame 3000 and stays within 480 frames either side, and the loop feeds 94 blocks, 24064
// frames.
bool CodecInstance::measureLatency()
{
    const uint32_t r = dawRate;
    const int64_t centre = r / 16;
    const int64_t halfWidth = r / 100;
    const double pi = 3.14159265358979323846;

    probe = {};

    // Sums the burst's energy and its position among the returned frames;
    // refuses a chain that hands back far more than it was given.
    auto probeSink = [this, r] (const float* frames, int n)
    {
        for (int k = 0; k < n; ++k)
        {
            const float left = frames[2 * k];
            const float right = frames[2 * k + 1];
            const double e = double (left * left + right * right);
            probe.energy += e;
            // framesReturned still excludes this call's frames, so adding k gives the position in
            // the whole returned stream.
            probe.weightedEnergy += e * double (uint64_t (probe.framesReturned) + uint64_t (k));
        }

        probe.framesReturned += uint32_t (n);
        // framesFed is raised after the block has passed, so the 256 allows for the block in
        // flight.
        return uint64_t (probe.framesReturned) <= uint64_t (probe.framesFed) + r / 4 + 256;
    };

    float block[2 * maxRunFrames];

    do
    {
        for (int i = 0; i < maxRunFrames; ++i)
        {
            const int64_t g = int64_t (probe.framesFed) + i - centre;
            float x = 0.0f;

            if (std::llabs (g) < halfWidth)
                x = float (std::sin (double (g) * 5780.53048260522 / double (r)) * 0.19
                           * (1.0 + std::cos (pi * double (g) / double (halfWidth))));

            block[2 * i] = x;
            block[2 * i + 1] = x;
        }

        if (! runChain (block, maxRunFrames, probeSink))
        {
            probe.chainFailed = true;
            return false;
        }

        probe.framesFed += maxRunFrames;

        // The guard keeps the unsigned subtraction from wrapping when more has come back than went
        // in.
        if (probe.framesFed > probe.framesReturned)
            probe.largestGap = std::max (probe.largestGap, probe.framesFed - probe.framesReturned);
    }
    while (probe.framesFed < r / 2);

    // Checked here as well as below: without the burst there is no centroid.
    if (probe.energy < 0.01 || probe.largestGap > r / 4)
        return false;

    // The silence covers the largest shortfall seen plus a margin, and itself delays the audio. At
    // 48000, with a gap of 1200 and a centroid at 4000, prefill is 1200 + 480 + 512 = 2192 and
    // latency is 4000 + 2192 - 3000 = 3192.
    const uint32_t prefill = probe.largestGap + r / 100 + 512;
    probe.latency = probe.weightedEnergy / probe.energy + double (prefill) - double (centre);

    if (! probeAccepts (probe, r))
        return false;

    // The FIFO needs its size before reset, which writes the prefill into it and also clears the
    // burst out of the resamplers and the codec.
    fifoPrefill = prefill;
    latency = probe.latency;
    fifoCapacity = r / 3 + fifoPrefill + 256;
    fifo.resize (size_t (2) * fifoCapacity, 0.0f);

    return reset();
}

bool CodecInstance::liveSink (const float* frames, int n) noexcept
{
    // Checked before writing, so unread frames are not overwritten. Before a probe the capacity is
    // 0, so frames are turned away here and the modulo below is not reached.
    if (uint64_t (fifoFill) + uint64_t (n) > fifoCapacity)
        return false;

    for (int k = 0; k < n; ++k)
    {
        const float left = frames[2 * k];
        const float right = frames[2 * k + 1];

        if (! std::isfinite (left) || ! std::isfinite (right))
            return false;

        const uint32_t index = uint32_t ((uint64_t (fifoReadIndex) + fifoFill + uint32_t (k)) % fifoCapacity);
        fifo[2 * size_t (index)] = left;
        fifo[2 * size_t (index) + 1] = right;
    }

    fifoFill += uint32_t (n);
    return true;
}

bool CodecInstance::process (const float* in, int n, float* out)
{
    if (n < 0 || n > maxRunFrames)
        return false;

    if (resetPending && ! reset())
        return false;

    auto sink = [this] (const float* frames, int count) { return liveSink (frames, count); };

    if (! runChain (in, n, sink))
        return false;

    // Each failure returns before out is touched, so a caller that gets false still has its old
    // contents.
    if (fifoFill < uint32_t (n))
        return false;

    for (int k = 0; k < n; ++k)
    {
        out[2 * k] = fifo[2 * size_t (fifoReadIndex)];
        out[2 * k + 1] = fifo[2 * size_t (fifoReadIndex) + 1];
        fifoReadIndex = fifoReadIndex + 1 == fifoCapacity ? 0 : fifoReadIndex + 1;
    }

    fifoFill -= uint32_t (n);
    return true;
}

bool CodecInstance::reset()
{
    fifoReadIndex = 0;
    fifoFill = fifoPrefill;
    // Zeroing the prefill is enough, since later slots are written before they are read.
    std::fill_n (fifo.begin(), std::min (fifo.size(), size_t (2) * fifoPrefill), 0.0f);
    resetPending = false;
    inputResampler.reset();
    outputResampler.reset();
    ima4.reset();

    // Both transforms afresh, sample times from 0 again.
    if (aacCodec != nullptr)
    {
        aacCodec->flush();

        if (aacCodec->getCodecRate() == 0 || ! aacCodec->createTransforms())
        {
            aacCodec->flush();
            return false;
        }
    }

    if (opusCodec != nullptr && ! opusCodec->reset())
        return false;

    // Re-creates an encoder that has been used, and empties the stream.
    if (mp3Codec != nullptr)
        return mp3Codec->open();

    return true;
}

// row and instance have to belong together: the row decides the conditioning, but the codec object
// held by the instance decides the coder.
bool CodecInstance::encodeDecode (const CodecPreset& row, CodecInstance& instance, CodecChainNext next,
                                  const float* frames, int count)
{
    if (count < 0 || count > maxRunFrames || (frames == nullptr && count > 0))
        return false;

    float conditioned[2 * maxRunFrames];
    const bool pcm = row.rateHz != 0;
    const float m = pcm && row.bits != 32 ? std::ldexp (1.0f, row.bits - 1) : 0.0f;

    for (int i = 0; i < 2 * count; ++i)
    {
        const float x = frames[i];

        // std::min and std::max as used below would let a NaN through, so it is caught before
        // clamping.
        if (! std::isfinite (x))
            return false;

        // At 16 bits m is 32768: 1.0 rounds to 32768, is clipped to 32767 and leaves as
        // 32767/32768, while -1.0 is kept exactly. In a PCM row m = 0 marks 32-bit samples, which
        // pass unchanged.
        if (! pcm)
            conditioned[i] = std::min (std::max (x, -1.0f), 1.0f);
        else if (m != 0.0f)
            conditioned[i] = std::min (std::max (std::round (x * m), -m), m - 1.0f) / m;
        else
            conditioned[i] = x;
    }

    if (pcm)
        return next (conditioned, count);

    if (auto* mp3 = instance.mp3Codec.get())
    {
        if (! mp3->encode (conditioned, count))
            return false;

        // Every whole MP3 frame buffered goes on, in pieces of at most 256.
        for (;;)
        {
            const float* decoded = nullptr;
            // n goes in as the most frames wanted and comes back as the number decoded, where 0
            // ends the loop.
            int n = maxRunFrames;

            if (! mp3->decode (decoded, n))
                return false;

            if (n == 0)
                return true;

            if (! next (decoded, n))
                return false;
        }
    }

    if (auto* opus = instance.opusCodec.get())
        return opus->process (conditioned, count, next);

    if (auto* aac = instance.aacCodec.get())
        return aac->process (conditioned, count, next);

    return TelephonyCodec::process (instance.ima4, int32_t (row.kind), conditioned, count, next);
}

} // namespace cw
