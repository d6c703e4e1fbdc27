#pragma once

#include "codec/CodecChainNext.h"
#include "platform/MfRuntime.h"

#include <cstdint>

namespace cw
{

// The codec object of the AAC-LC presets: the system's AAC encoder and AAC
// decoder transforms, driven synchronously. Frames at the codec rate are
// gathered into blocks of 1024 16-bit stereo frames; each full block goes
// through the encoder, every AAC packet through the decoder, and every
// decoded frame on to the next stage. Owned by one codec instance; every
// call runs on the codec worker thread, which joins COM's multithreaded
// apartment while the object lives.
class MfAacCodec
{
public:
    static constexpr uint32_t blockFrames = 1024;
    static constexpr uint32_t blockBytes = blockFrames * 4;
    static constexpr int maxRunFrames = 256;
    static constexpr int maxDrainPasses = 16;
    static constexpr uint32_t decoderTypesLooked = 32;

    using AvailabilityQuery = bool (*)() noexcept;

    // runtime: the system calls; available: the process's availability
    // answer. Tests pass fakes for both. Loads nothing.
    explicit MfAacCodec (MfRuntime& runtime = mediaFoundationRuntime(),
                         AvailabilityQuery available = defaultAvailability()) noexcept;
    ~MfAacCodec();
    MfAacCodec (const MfAacCodec&) = delete;
    MfAacCodec& operator= (const MfAacCodec&) = delete;

    // codecRate 44100 or 48000, kbps 96, 128, 160 or 192; any other pair is
    // refused before anything is touched. True when both transforms exist,
    // are configured and stream. [worker thread] allocates, loads the runtime
    bool open (uint32_t codecRate, uint32_t kbps);

    // Drops both transforms (flush, end streaming, release) and the staged
    // frames; the rate, bit rate and runtime stay. [worker thread]
    void flush() noexcept;

    // A fresh, streaming pair for the stored rate and bit rate; after a
    // failure the transforms made stay for the caller's flush.
    // [worker thread] allocates
    bool createTransforms();

    // Undoes everything open did: flush, MFShutdown, FreeLibrary,
    // CoUninitialize, each only if done. Run once, by the destructor.
    // [worker thread]
    void shutdown() noexcept;

    // The codec stage: count (at most 256) interleaved stereo frames at the
    // codec rate, already screened and clamped (non-finite values are
    // refused here too). Full blocks are encoded, decoded and handed on in
    // pieces of at most 256 frames. [worker thread] no locks; the layer's
    // samples and buffers live for one block
    bool process (const float* frames, int count, CodecChainNext next);

    uint32_t getCodecRate() const noexcept      { return codecRate; }
    uint32_t getKbps() const noexcept           { return kbps; }
    uint32_t getBlockFill() const noexcept      { return blockFill; }
    uint64_t getFramesSubmitted() const noexcept { return framesSubmitted; }
    bool hasTransforms() const noexcept         { return encoder != nullptr && decoder != nullptr; }

    // Sample time of frame n at `rate`, in 100 ns: floor(n x 10^7 / rate)
    // without overflow. [any thread] pure
    static int64_t sampleTime (uint64_t n, uint32_t rate) noexcept;

    // The sample value of x (within -1..1): 32767 above 32767/32768, else
    // round(x x 32768) with halves away from zero. [any thread] pure
    static int16_t toPcm16 (float x) noexcept;

private:
    static AvailabilityQuery defaultAvailability() noexcept;

    bool loadRuntime();
    bool pickDecoderOutputType();
    bool buildType (IMFMediaType** type, bool encoderInput);
    bool encodeBlock (CodecChainNext next);
    bool makeSample (MfRef<IMFSample>& sample, uint32_t bytes, const void* data);
    bool drain (IMFTransform* transform, bool isEncoder, CodecChainNext next);
    bool deliverDecoded (IMFSample* sample, CodecChainNext next);

    MfRuntime& runtime;
    AvailabilityQuery available;

    bool comInitialised = false;
    bool mfStarted = false;
    MfRuntime::ModuleHandle mfplat = nullptr;
    MFStartupFunction MFStartup = nullptr;
    MFShutdownFunction MFShutdown = nullptr;
    MFCreateMediaTypeFunction MFCreateMediaType = nullptr;
    MFCreateSampleFunction MFCreateSample = nullptr;
    MFCreateAlignedMemoryBufferFunction MFCreateAlignedMemoryBuffer = nullptr;
    IMFTransform* encoder = nullptr;   // one owned reference
    IMFTransform* decoder = nullptr;   // one owned reference
    int16_t block[2 * blockFrames] {};
    uint32_t codecRate = 0;
    uint32_t kbps = 0;
    uint32_t blockFill = 0;
    uint64_t framesSubmitted = 0;
};

} // namespace cw
