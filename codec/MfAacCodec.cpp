/*
 * Runs stereo audio through the Media Foundation AAC encoder and straight on through the decoder,
 * passing the decoded frames to a callback. open loads the runtime and builds both transforms;
 * process collects 16-bit frames into a block, and each full block goes through encodeBlock, drain
 * for the encoder, a nested drain for the decoder and deliverDecoded, all within the same call. A
 * failure at any of these stages comes back as false from process. flush drops the transforms but
 * keeps the runtime loaded, while shutdown undoes that as well.
 */
#include "MfAacCodec.h"

#include "platform/MediaFoundationAac.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace cw
{

namespace
{
    // drain offers a transform at least this much room, even when it reports a smaller need or
    // none.
    constexpr uint32_t minOutputBufferBytes = 8192;
    // makeSample refuses anything larger, so a transform asking for a bigger output buffer makes
    // drain fail.
    constexpr uint32_t maxSampleBytes = 65536;
    constexpr int64_t ticksPerSecond = 10000000;   // 100 ns units

    bool succeeded (HRESULT hr) noexcept { return ! mfFailed (hr); }

    bool isCodecRate (uint32_t rate) noexcept { return rate == 44100 || rate == 48000; }

    bool isPreviewKbps (uint32_t kbps) noexcept { return kbps == 96 || kbps == 128 || kbps == 160 || kbps == 192; }
}

// Nothing is loaded until open. The runtime is held by reference and used again by the destructor,
// so it must outlive this object.
MfAacCodec::MfAacCodec (MfRuntime& r, AvailabilityQuery query) noexcept
    : runtime (r), available (query)
{
}

MfAacCodec::~MfAacCodec()
{
    // CoUninitialize has to run on the thread that called CoInitializeEx, so an object that has
    // been opened must be destroyed or shut down on that same thread.
    shutdown();
}

MfAacCodec::AvailabilityQuery MfAacCodec::defaultAvailability() noexcept
{
    return &isMediaFoundationAacAvailable;
}

int64_t MfAacCodec::sampleTime (uint64_t n, uint32_t rate) noexcept
{
    // Whole seconds and the remainder are scaled separately, which keeps n * 10000000 from
    // overflowing for large n. At 44100 Hz, 1024 frames give 232199 ticks and 2048 give 464399,
    // both rounded down.
    return int64_t ((n / rate) * uint64_t (ticksPerSecond) + ((n % rate) * uint64_t (ticksPerSecond)) / rate);
}

int16_t MfAacCodec::toPcm16 (float x) noexcept
{
    // 1.0 would scale to 32768, one more than int16_t holds, whereas -1.0 gives -32768, which
    // fits. x must not be NaN, as the conversion would then be undefined; process rejects such
    // samples beforehand.
    if (x > 32767.0f / 32768.0f)
        return 32767;

    return int16_t (std::roundf (std::max (x, -1.0f) * 32768.0f));
}

bool MfAacCodec::open (uint32_t rate, uint32_t bitRate)
{
    // The old transforms go first, so after any failed open process returns false instead of
    // continuing with the previous stream.
    flush();
    codecRate = 0;
    kbps = 0;

    // Checked first: a refused pair touches neither COM nor the probe.
    if (! isCodecRate (rate) || ! isPreviewKbps (bitRate))
        return false;

    if (! available() || ! loadRuntime())
        return false;

    codecRate = rate;
    kbps = bitRate;
    flush();

    if (createTransforms())
        return true;

    // The runtime stays loaded; shutdown undoes it.
    flush();
    return false;
}

// Each completed step is remembered in its own member, so a call after a failure resumes at the
// step that failed, and shutdown undoes just what succeeded.
bool MfAacCodec::loadRuntime()
{
    if (mfStarted)
        return true;

    if (! comInitialised)
    {
        // S_FALSE (already initialised on this thread) counts: it is
        // balanced by one CoUninitialize all the same.
        comInitialised = runtime.coInitializeEx (COINIT_MULTITHREADED) >= 0;

        // A failure code, such as the one for a thread already in a single-threaded apartment,
        // must not be balanced by CoUninitialize; comInitialised stays false for it.
        if (! comInitialised)
            return false;
    }

    if (mfplat == nullptr)
    {
        mfplat = runtime.loadLibraryExW (L"mfplat.dll", LOAD_LIBRARY_SEARCH_SYSTEM32);

        if (mfplat == nullptr)
            return false;
    }

    auto fetch = [this] (auto& entry, const char* name)
    {
        // decltype of a reference parameter is itself a reference type, so the reference is
        // stripped to obtain the member's function pointer type for the cast.
        entry = reinterpret_cast<std::remove_reference_t<decltype (entry)>> (runtime.getProcAddress (mfplat, name));
        return entry != nullptr;
    };

    if (! fetch (MFStartup, "MFStartup") || ! fetch (MFShutdown, "MFShutdown")
        || ! fetch (MFCreateMediaType, "MFCreateMediaType") || ! fetch (MFCreateSample, "MFCreateSample")
        || ! fetch (MFCreateAlignedMemoryBuffer, "MFCreateAlignedMemoryBuffer"))
        return false;

    // MFShutdown is owed only for a successful MFStartup, which is what mfStarted records.
    mfStarted = MFStartup (MF_VERSION, MFSTARTUP_LITE) >= 0;
    return mfStarted;
}

bool MfAacCodec::buildType (IMFMediaType** type, bool encoderInput)
{
    if (! succeeded (MFCreateMediaType (type)) || *type == nullptr)
        return false;

    // The new type already belongs to the caller's holder, so a setter failing below needs no
    // release here.
    IMFMediaType* t = *type;

    // Byte rates follow from the format: PCM has 4 bytes per stereo frame, 176400 a second at
    // 44100 Hz, and AAC has kbps * 125, 16000 a second at 128 kbps.
    return succeeded (t->SetGUID (MF_MT_MAJOR_TYPE, MFMediaType_Audio))
        && succeeded (t->SetGUID (MF_MT_SUBTYPE, encoderInput ? MFAudioFormat_PCM : MFAudioFormat_AAC))
        && succeeded (t->SetUINT32 (MF_MT_AUDIO_SAMPLES_PER_SECOND, codecRate))
        && succeeded (t->SetUINT32 (MF_MT_AUDIO_BITS_PER_SAMPLE, 16))
        && succeeded (t->SetUINT32 (MF_MT_AUDIO_NUM_CHANNELS, 2))
        && succeeded (t->SetUINT32 (MF_MT_AUDIO_AVG_BYTES_PER_SECOND, encoderInput ? codecRate * 4 : kbps * 125))
        && (encoderInput ? succeeded (t->SetUINT32 (MF_MT_AUDIO_BLOCK_ALIGNMENT, 4))
                         : succeeded (t->SetUINT32 (MF_MT_AAC_PAYLOAD_TYPE, 0)));   // raw AAC frames
}

bool MfAacCodec::createTransforms()
{
    auto create = [this] (const GUID& classId, IMFTransform*& transform)
    {
        if (transform != nullptr)
            transform->Release();

        void* object = nullptr;
        const HRESULT hr = runtime.coCreateInstance (classId, CLSCTX_INPROC_SERVER, IID_IMFTransform, &object);
        // Stored before the result is checked, so whatever was created is in the member, where the
        // flush in open releases it if a later step fails.
        transform = static_cast<IMFTransform*> (object);
        return succeeded (hr) && transform != nullptr;
    };

    if (! create (CLSID_AACMFTEncoder, encoder) || ! create (CLSID_MSAACDecMFT, decoder))
        return false;

    // Released whatever the outcome.
    MfRef<IMFMediaType> inputType, outputType, current;

    if (! buildType (inputType.put(), true) || ! buildType (outputType.put(), false))
        return false;

    if (! succeeded (encoder->SetInputType (0, inputType.get(), 0))
        || ! succeeded (encoder->SetOutputType (0, outputType.get(), 0)))
        return false;

    // Read back from the type the encoder actually holds: a bit rate other than the requested one
    // makes open fail instead of being previewed under the wrong preset.
    uint32_t bytesPerSecond = 0;

    if (! succeeded (encoder->GetOutputCurrentType (0, current.put())) || ! current
        || ! succeeded (current->GetUINT32 (MF_MT_AUDIO_AVG_BYTES_PER_SECOND, &bytesPerSecond))
        || bytesPerSecond != kbps * 125)
        return false;

    // The decoder's input type is the encoder's own output type, with
    // whatever codec configuration the encoder put on it.
    if (! succeeded (decoder->SetInputType (0, current.get(), 0)) || ! pickDecoderOutputType())
        return false;

    return succeeded (encoder->ProcessMessage (MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0))
        && succeeded (encoder->ProcessMessage (MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0))
        && succeeded (decoder->ProcessMessage (MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0))
        && succeeded (decoder->ProcessMessage (MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0));
}

// Takes the first offered type that is 16-bit stereo PCM at codecRate, the layout deliverDecoded
// assumes with its 4 bytes per frame. Running past the decoder's last type makes
// GetOutputAvailableType fail, which ends the search. It is used at set-up and again when the
// decoder announces a stream change.
bool MfAacCodec::pickDecoderOutputType()
{
    for (uint32_t index = 0; index < decoderTypesLooked; ++index)
    {
        // Released whether taken or not: the decoder keeps its own
        // reference to the type it was set to.
        MfRef<IMFMediaType> type;

        if (! succeeded (decoder->GetOutputAvailableType (0, index, type.put())) || ! type)
            return false;

        GUID subtype {};
        uint32_t channels = 0, rate = 0, bits = 0;

        const bool fits = succeeded (type->GetGUID (MF_MT_SUBTYPE, &subtype)) && subtype == MFAudioFormat_PCM
                       && succeeded (type->GetUINT32 (MF_MT_AUDIO_NUM_CHANNELS, &channels)) && channels == 2
                       && succeeded (type->GetUINT32 (MF_MT_AUDIO_SAMPLES_PER_SECOND, &rate)) && rate == codecRate
                       && succeeded (type->GetUINT32 (MF_MT_AUDIO_BITS_PER_SAMPLE, &bits)) && bits == 16;

        if (fits && succeeded (decoder->SetOutputType (0, type.get(), 0)))
            return true;
    }

    return false;
}

void MfAacCodec::flush() noexcept
{
    // Frames of an unfinished block are lost, and time stamps start from 0 again. As the
    // transforms are released below, process refuses to run until open has made new ones.
    blockFill = 0;
    framesSubmitted = 0;

    // No drain and no end of stream: what the transforms hold is dropped.
    for (IMFTransform** transform : { &decoder, &encoder })
    {
        if (*transform == nullptr)
            continue;

        (*transform)->ProcessMessage (MFT_MESSAGE_COMMAND_FLUSH, 0);
        (*transform)->ProcessMessage (MFT_MESSAGE_NOTIFY_END_STREAMING, 0);
        (*transform)->Release();
        *transform = nullptr;
    }
}

void MfAacCodec::shutdown() noexcept
{
    // The order is the reverse of loading: transforms are released while Media Foundation and COM
    // are still up, MFShutdown is called while its DLL is still mapped, and COM goes last. Each
    // flag is cleared on the way, so a second call, such as the destructor's, does nothing.
    flush();

    if (mfStarted)
        MFShutdown();

    mfStarted = false;

    if (mfplat != nullptr)
        runtime.freeLibrary (mfplat);

    mfplat = nullptr;

    if (comInitialised)
        runtime.coUninitialize();

    comInitialised = false;
}

//==============================================================================
bool MfAacCodec::process (const float* frames, int count, CodecChainNext next)
{
    // A null frames pointer is accepted when count is 0.
    if (encoder == nullptr || decoder == nullptr || count < 0 || count > maxRunFrames
        || (frames == nullptr && count != 0))
        return false;

    // A block may span several calls because blockFill persists, so one call can reach next
    // several times or not at all.
    for (int i = 0; i < count; ++i)
    {
        const float left = frames[2 * i];
        const float right = frames[2 * i + 1];

        if (! std::isfinite (left) || ! std::isfinite (right))
            return false;

        block[2 * blockFill] = toPcm16 (left);
        block[2 * blockFill + 1] = toPcm16 (right);

        if (++blockFill == blockFrames)
        {
            // Reset before encoding, so that after a failure the next frame is still written
            // inside block.
            blockFill = 0;

            if (! encodeBlock (next))
                return false;
        }
    }

    return true;
}

bool MfAacCodec::encodeBlock (CodecChainNext next)
{
    MfRef<IMFSample> input;

    if (! makeSample (input, blockBytes, block))
        return false;

    const int64_t time = sampleTime (framesSubmitted, codecRate);
    // The duration is the difference of two rounded times rather than a rounded constant, so each
    // sample ends exactly where the next begins and rounding errors do not add up.
    const int64_t duration = sampleTime (framesSubmitted + blockFrames, codecRate) - time;

    if (! succeeded (input->SetSampleTime (time)) || ! succeeded (input->SetSampleDuration (duration)))
        return false;

    if (! succeeded (encoder->ProcessInput (0, input.get(), 0)))
        return false;

    framesSubmitted += blockFrames;
    // Emptying the encoder until it asks for input lets it accept the next block; a transform with
    // output waiting may refuse ProcessInput.
    return drain (encoder, true, next);
}

bool MfAacCodec::makeSample (MfRef<IMFSample>& sample, uint32_t bytes, const void* data)
{
    if (bytes < 1 || bytes > maxSampleBytes)
        return false;

    if (! succeeded (MFCreateSample (sample.put())) || ! sample)
        return false;

    // Held here on every path; after AddBuffer the sample holds the only
    // other reference.
    MfRef<IMFMediaBuffer> buffer;

    if (! succeeded (MFCreateAlignedMemoryBuffer (bytes, MF_512_BYTE_ALIGNMENT, buffer.put())) || ! buffer)
        return false;

    // Without data the buffer stays empty, for a transform to write its output into.
    if (data != nullptr)
    {
        uint8_t* target = nullptr;

        if (! succeeded (buffer->Lock (&target, nullptr, nullptr)))
            return false;

        std::memcpy (target, data, bytes);

        // Writing through the locked pointer does not change the buffer's current length, which
        // starts at 0; without this call the encoder would see an empty sample.
        if (! succeeded (buffer->Unlock()) || ! succeeded (buffer->SetCurrentLength (bytes)))
            return false;
    }

    return succeeded (sample->AddBuffer (buffer.get()));
}

// Pulls output until the transform asks for more input, the one way to return true. For the
// encoder, each packet is fed to the decoder and the decoder drained by a nested call, which goes
// no deeper because decoded samples go to deliverDecoded. Passes are bounded, so a transform that
// never asks for input cannot hang the worker.
bool MfAacCodec::drain (IMFTransform* transform, bool isEncoder, CodecChainNext next)
{
    for (int pass = 0; pass < maxDrainPasses; ++pass)
    {
        MFT_OUTPUT_STREAM_INFO info {};

        if (! succeeded (transform->GetOutputStreamInfo (0, &info)))
            return false;

        MfRef<IMFSample> offered;

        // A transform that provides its own samples must be handed a null pSample; otherwise the
        // caller has to supply a buffer of at least cbSize bytes.
        if ((info.dwFlags & MFT_OUTPUT_STREAM_PROVIDES_SAMPLES) == 0
            && ! makeSample (offered, std::max (info.cbSize, minOutputBufferBytes), nullptr))
            return false;

        MFT_OUTPUT_DATA_BUFFER output {};
        output.dwStreamID = 0;
        output.pSample = offered.get();
        uint32_t status = 0;
        const HRESULT hr = transform->ProcessOutput (0, 1, &output, &status);

        // Events handed back by ProcessOutput are the caller's to release, whatever the result.
        if (output.pEvents != nullptr)
            output.pEvents->Release();

        // The pass's sample: the offered one, or the one the transform gave.
        MfRef<IMFSample> sample;

        // An unchanged pointer is still owned by offered and is moved, so that it is not released
        // twice. This happens before hr is looked at, so the early returns below release the
        // sample too.
        if (output.pSample != offered.get())
            sample.reset (output.pSample);
        else
            sample = std::move (offered);

        if (hr == MF_E_TRANSFORM_NEED_MORE_INPUT)
            return true;

        if (hr == MF_E_TRANSFORM_STREAM_CHANGE)
        {
            // The decoder needs a new output type before it goes on; the retry then uses up one of
            // the passes. The same answer from the encoder counts as a failure, since the decoder
            // was set up from its type.
            if (isEncoder || ! pickDecoderOutputType())
                return false;

            continue;
        }

        if (mfFailed (hr))
            return false;

        // Success without a sample is not the end of the output, so the transform is asked again.
        if ((output.dwStatus & MFT_OUTPUT_DATA_BUFFER_NO_SAMPLE) == MFT_OUTPUT_DATA_BUFFER_NO_SAMPLE)
            continue;

        if (! sample)
            return false;

        if (isEncoder)
        {
            uint32_t length = 0;

            if (! succeeded (sample->GetTotalLength (&length)))
                return false;

            if (length == 0)
                continue;

            // The decoder is drained after each packet, before the encoder is asked for another,
            // so it is ready to take the next one.
            if (! succeeded (decoder->ProcessInput (0, sample.get(), 0)) || ! drain (decoder, false, next))
                return false;
        }
        else if (! deliverDecoded (sample.get(), next))
        {
            return false;
        }
    }

    // The transform kept producing without asking for input.
    return false;
}

bool MfAacCodec::deliverDecoded (IMFSample* sample, CodecChainNext next)
{
    MfRef<IMFMediaBuffer> contiguous;

    // A sample may consist of several buffers; joined into one, a single Lock reaches all the
    // bytes.
    if (! succeeded (sample->ConvertToContiguousBuffer (contiguous.put())) || ! contiguous)
        return false;

    uint8_t* data = nullptr;
    uint32_t length = 0;

    if (! succeeded (contiguous->Lock (&data, nullptr, &length)))
        return false;

    // Copying the frames out lets the decoder's buffer be unlocked before next runs.
    int16_t pcm[2 * blockFrames];
    // Frames are 4 bytes, so any other remainder means a broken frame; the upper limit keeps the
    // copy within pcm.
    const bool whole = length % 4 == 0 && length <= blockBytes;

    if (whole && length != 0)
        std::memcpy (pcm, data, length);

    // Unlocked whatever the length.
    if (! succeeded (contiguous->Unlock()) || ! whole)
        return false;

    const uint32_t frames = length / 4;
    float piece[2 * maxRunFrames];

    // The last piece may be shorter, and an empty sample succeeds without calling next.
    for (uint32_t start = 0; start < frames; start += uint32_t (maxRunFrames))
    {
        const uint32_t n = std::min (frames - start, uint32_t (maxRunFrames));

        // Dividing by 32768 maps -32768 to exactly -1 and 32767 to just below 1.
        for (uint32_t i = 0; i < 2 * n; ++i)
            piece[i] = float (pcm[2 * start + i]) * (1.0f / 32768.0f);

        // A refusal by next ends the run: the false passes up through both drains and encodeBlock
        // to process.
        if (! next (piece, int (n)))
            return false;
    }

    return true;
}

} // namespace cw
