/*
 * Plays back scripted answers for the Media Foundation calls a codec makes, and records what it
 * was asked. The runtime class hands out plain entry points and COM-style objects, which reach its
 * script, log and call counters through the static current pointer. Data enters through a
 * transform's ProcessInput, where encoder blocks are logged, and leaves through ProcessOutput,
 * which takes its answers from a queue. Objects are reference counted and tallied in live, so a
 * leaked reference shows as a count that does not return to its earlier value. A second, smaller
 * runtime answers only folder, file and registry queries.
 */
#include "FakeMediaFoundation.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <memory>

namespace fakemf
{

FakeMediaFoundation* FakeMediaFoundation::current = nullptr;
// Belongs to no single fake: neither constructing nor destroying a FakeMediaFoundation resets it,
// so objects left over from one fake still count under the next.
int FakeMediaFoundation::live = 0;

namespace
{
    // Needs a current fake, as the pointer is not checked here. Code that may run after the fake
    // is gone has to test current first, as Buffer does.
    FakeMediaFoundation& fake() { return *FakeMediaFoundation::current; }

    // Counts the call even when no failure is asked for. With failAt 2 the calls give false, true,
    // false, so a failure happens once and later calls succeed again. A failAt of 0 does not
    // match, since the first call already brings the counter to 1.
    bool nth (int& counter, int failAt) { return ++counter == failAt; }

    // Supplies the reference counting for the fake COM objects. An object starts with one
    // reference, owned by whoever created it, and deletes itself when the last is released. The
    // destructor is protected, so outside code has to go through Release. The count is a plain
    // integer, so an object must not be shared between threads without a lock.
    template <typename Interface>
    class Counted : public Interface
    {
    public:
        Counted() { ++FakeMediaFoundation::live; }
        uint32_t AddRef() override { return ++refs; }
        uint32_t Release() override
        {
            // Kept in a local because refs no longer exists once the object has deleted itself.
            const uint32_t left = --refs;
            if (left == 0)
                delete this;
            return left;
        }

    protected:
        virtual ~Counted() { --FakeMediaFoundation::live; }

    private:
        uint32_t refs = 1;
    };

    class Collection final : public Counted<IMFCollection> {};

    // A buffer may outlive the fake that was current when it was made, so methods that use the
    // script test current and otherwise just succeed. The capacity is bytes.size() and stays
    // fixed, while length is the part in use and starts at 0.
    class Buffer final : public Counted<IMFMediaBuffer>
    {
    public:
        explicit Buffer (uint32_t max) : bytes (max) {}

        HRESULT Lock (uint8_t** data, uint32_t* maxLength, uint32_t* currentLength) override
        {
            if (FakeMediaFoundation::current != nullptr && nth (fake().locks, fake().failLock))
                return E_FAIL;
            *data = bytes.data();
            if (maxLength != nullptr) *maxLength = uint32_t (bytes.size());
            if (currentLength != nullptr) *currentLength = length;
            return S_OK;
        }

        HRESULT Unlock() override
        {
            if (FakeMediaFoundation::current == nullptr)
                return S_OK;
            // Logged before the scripted failure is decided, so a failing Unlock is counted as
            // well.
            ++fake().log.unlocks;
            return nth (fake().unlockCalls, fake().failUnlock) ? E_FAIL : S_OK;
        }

        HRESULT GetCurrentLength (uint32_t* out) override { *out = length; return S_OK; }

        HRESULT SetCurrentLength (uint32_t l) override
        {
            // The call is counted before the range check, so a length beyond the capacity also
            // uses up a turn of failSetLength.
            if (FakeMediaFoundation::current != nullptr && nth (fake().setLengths, fake().failSetLength))
                return E_FAIL;
            if (l > bytes.size()) return E_INVALIDARG;
            length = l;
            return S_OK;
        }

        HRESULT GetMaxLength (uint32_t* out) override { *out = uint32_t (bytes.size()); return S_OK; }

        std::vector<uint8_t> bytes;
        uint32_t length = 0;
    };

    class Sample final : public Counted<IMFSample>
    {
    public:
        HRESULT SetSampleTime (int64_t t) override { time = t; return S_OK; }
        HRESULT GetSampleTime (int64_t* t) override { *t = time; return S_OK; }
        HRESULT SetSampleDuration (int64_t d) override { duration = d; return S_OK; }
        HRESULT GetSampleDuration (int64_t* d) override { *d = duration; return S_OK; }

        // Holds one buffer at most: adding another replaces the first, and GetBufferCount reports
        // 0 or 1. The caller keeps its own reference, so the sample needs one of its own.
        HRESULT AddBuffer (IMFMediaBuffer* b) override
        {
            if (nth (fake().addBuffers, fake().failAddBuffer))
                return E_FAIL;
            b->AddRef();
            buffer.reset (b);
            return S_OK;
        }

        HRESULT GetBufferCount (uint32_t* n) override { *n = buffer ? 1 : 0; return S_OK; }

        HRESULT GetBufferByIndex (uint32_t index, IMFMediaBuffer** out) override
        {
            if (index != 0 || ! buffer) return E_INVALIDARG;
            buffer->AddRef();
            *out = buffer.get();
            return S_OK;
        }

        HRESULT ConvertToContiguousBuffer (IMFMediaBuffer** out) override { return GetBufferByIndex (0, out); }

        HRESULT GetTotalLength (uint32_t* out) override
        {
            *out = 0;
            return buffer ? buffer->GetCurrentLength (out) : S_OK;
        }

        // The cast holds only for buffers created in this file. The result is null while no buffer
        // has been added, and the transform uses it unchecked.
        Buffer* first() const { return static_cast<Buffer*> (buffer.get()); }

        MfRef<IMFMediaBuffer> buffer;
        int64_t time = 0, duration = 0;
    };

    class MediaType final : public Counted<IMFMediaType>
    {
    public:
        // isGuid says which of guid and u32 is meaningful; the getters skip an entry of the other
        // kind.
        struct Value { GUID key; bool isGuid; GUID guid; uint32_t u32; };

        HRESULT GetGUID (const GUID& key, GUID* value) override
        {
            for (const auto& v : values)
                if (v.key == key && v.isGuid) { *value = v.guid; return S_OK; }
            return MF_E_ATTRIBUTENOTFOUND;
        }

        HRESULT SetGUID (const GUID& key, const GUID& value) override
        {
            // The counter is shared with fakeCreateMediaType. With failTypeCall 3 and a single
            // type, creation is call 1, the first Set is call 2 and the second Set fails.
            if (countCalls && nth (fake().typeCalls, fake().failTypeCall)) return E_FAIL;
            values.push_back ({ key, true, value, 0 });
            return S_OK;
        }

        HRESULT GetUINT32 (const GUID& key, uint32_t* value) override
        {
            // When the key is missing, *value is left as it was. SetInputType and SetOutputType
            // ignore the result and so keep their previous number.
            for (const auto& v : values)
                if (v.key == key && ! v.isGuid) { *value = v.u32; return S_OK; }
            return MF_E_ATTRIBUTENOTFOUND;
        }

        HRESULT SetUINT32 (const GUID& key, uint32_t value) override
        {
            if (countCalls && nth (fake().typeCalls, fake().failTypeCall)) return E_FAIL;
            for (auto& v : values)
                if (v.key == key) { v.u32 = value; return S_OK; }
            values.push_back ({ key, false, {}, value });
            return S_OK;
        }

        HRESULT GetBlobSize (const GUID&, uint32_t*) override { return MF_E_ATTRIBUTENOTFOUND; }
        HRESULT GetBlob (const GUID&, uint8_t*, uint32_t, uint32_t*) override { return MF_E_ATTRIBUTENOTFOUND; }
        HRESULT SetBlob (const GUID&, const uint8_t*, uint32_t) override { return S_OK; }

        std::vector<Value> values;
        bool countCalls = true;
    };

    // Returns a new type whose single reference passes to the caller.
    MediaType* pcmType (uint32_t rate, uint32_t channels, uint32_t bits)
    {
        auto* t = new MediaType();
        // Must come before the setters, or types built by the fake itself would use up turns of
        // failTypeCall.
        t->countCalls = false;
        t->SetGUID (MF_MT_MAJOR_TYPE, MFMediaType_Audio);
        t->SetGUID (MF_MT_SUBTYPE, MFAudioFormat_PCM);
        t->SetUINT32 (MF_MT_AUDIO_SAMPLES_PER_SECOND, rate);
        t->SetUINT32 (MF_MT_AUDIO_NUM_CHANNELS, channels);
        t->SetUINT32 (MF_MT_AUDIO_BITS_PER_SAMPLE, bits);
        return t;
    }

    // Serves as encoder or decoder, depending on the flag given at creation. The script is looked
    // up again on each call, so a test can change it while the transform is in use.
    class Transform final : public Counted<IMFTransform>
    {
    public:
        explicit Transform (bool isEncoder) : encoder (isEncoder) {}

        TransformScript& script() { return encoder ? fake().encoder : fake().decoder; }

        HRESULT GetOutputStreamInfo (uint32_t, MFT_OUTPUT_STREAM_INFO* info) override
        {
            if (mfFailed (script().streamInfo)) return script().streamInfo;
            info->dwFlags = script().flags;
            info->cbSize = script().cbSize;
            return S_OK;
        }

        // Ill-fitting types (the wrong rate, mono, float-sized) up to the
        // fitting index, which has the input's rate.
        HRESULT GetOutputAvailableType (uint32_t, uint32_t index, IMFMediaType** type) override
        {
            ++fake().log.availableTypeCalls;
            // With decoderFitIndex 4, indices 0 to 3 give 32-bit, mono, a rate one too high and
            // 32-bit again; 4 fits and 5 ends the list. A negative value ends it at index 0. The
            // rate comes from SetInputType, so that call has to come first.
            if (int (index) > fake().decoderFitIndex) return MF_E_NO_MORE_TYPES;
            if (int (index) == fake().decoderFitIndex) *type = pcmType (rate, 2, 16);
            else *type = index % 3 == 0 ? pcmType (rate, 2, 32) : index % 3 == 1 ? pcmType (rate, 1, 16) : pcmType (rate + 1, 2, 16);
            return S_OK;
        }

        HRESULT SetInputType (uint32_t, IMFMediaType* type, uint32_t) override
        {
            if (mfFailed (script().setInput)) return script().setInput;
            type->GetUINT32 (MF_MT_AUDIO_SAMPLES_PER_SECOND, &rate);
            return S_OK;
        }

        HRESULT SetOutputType (uint32_t, IMFMediaType* type, uint32_t) override
        {
            if (mfFailed (script().setOutput)) return script().setOutput;
            type->GetUINT32 (MF_MT_AUDIO_AVG_BYTES_PER_SECOND, &bytesPerSecond);
            type->AddRef();
            outputType.reset (type);   // kept, as a transform does
            return S_OK;
        }

        HRESULT GetOutputCurrentType (uint32_t, IMFMediaType** type) override
        {
            if (mfFailed (script().getCurrent)) return script().getCurrent;
            auto* t = new MediaType();
            t->countCalls = false;
            t->SetGUID (MF_MT_SUBTYPE, MFAudioFormat_AAC);
            t->SetUINT32 (MF_MT_AUDIO_SAMPLES_PER_SECOND, rate);
            // A non-zero reportedBytes overrides the stored rate, which lets a test have the
            // encoder report something other than what was set.
            t->SetUINT32 (MF_MT_AUDIO_AVG_BYTES_PER_SECOND, fake().reportedBytes != 0 ? fake().reportedBytes : bytesPerSecond);
            *type = t;
            return S_OK;
        }

        HRESULT ProcessMessage (uint32_t message, uintptr_t) override
        {
            // Other messages succeed without being counted, so they do not shift the position
            // failMessage refers to.
            if (message == MFT_MESSAGE_NOTIFY_BEGIN_STREAMING || message == MFT_MESSAGE_NOTIFY_START_OF_STREAM)
                if (nth (fake().messages, fake().failMessage))
                    return E_FAIL;
            return S_OK;
        }

        HRESULT ProcessInput (uint32_t, IMFSample* sample, uint32_t) override
        {
            auto& log = fake().log;
            // Input is logged before the scripted result is returned, so a rejected input still
            // appears in the counts and, for the encoder, in the times and last block.
            ++(encoder ? log.encoderInputs : log.decoderInputs);

            if (encoder)
            {
                int64_t t = 0, d = 0;
                sample->GetSampleTime (&t);
                sample->GetSampleDuration (&d);
                log.times.push_back (t);
                log.durations.push_back (d);
                auto* b = static_cast<Sample*> (sample)->first();
                // length is in bytes and the log holds 16-bit values, so 4096 bytes become 2048
                // entries.
                log.lastBlock.assign (reinterpret_cast<const int16_t*> (b->bytes.data()),
                                      reinterpret_cast<const int16_t*> (b->bytes.data()) + b->length / 2);
            }

            return script().processInput;
        }

        HRESULT ProcessOutput (uint32_t, uint32_t, MFT_OUTPUT_DATA_BUFFER* buffers, uint32_t* status) override
        {
            auto& queue = script().outputs;

            // Recorded before the queue is examined, so a call that only gets "need more input"
            // also leaves an entry.
            if (buffers[0].pSample != nullptr)
            {
                uint32_t max = 0;
                static_cast<Sample*> (buffers[0].pSample)->first()->GetMaxLength (&max);
                fake().log.offeredBytes.push_back (max);
            }

            if (queue.empty())
                return MF_E_TRANSFORM_NEED_MORE_INPUT;

            // Copied because pop_front destroys the queued element. The answer is used up from
            // here on, even if the call then fails.
            const Output o = queue.front();
            queue.pop_front();
            *status = 0;
            buffers[0].dwStatus = o.status;

            if (o.events)
                buffers[0].pEvents = new Collection();

            // The pointer is dropped without a Release, so the caller must still hold its own
            // reference to the sample it offered.
            if (o.clearSample)
                buffers[0].pSample = nullptr;

            // Runs after the clearing step, so with both flags set the transform's own sample is
            // what comes back. Its one reference goes to the caller. At least one byte is
            // allocated, even for a length of 0.
            if (o.provideSample)
            {
                auto* own = new Sample();
                own->buffer.reset (new Buffer (std::max<uint32_t> (o.length, 1)));
                buffers[0].pSample = own;
            }

            // A scripted failure leaves the sample's contents alone, though the status and events
            // above have already been set.
            if (! mfFailed (o.result) && buffers[0].pSample != nullptr)
            {
                auto* b = static_cast<Sample*> (buffers[0].pSample)->first();

                // An answer of 4096 bytes needs a buffer of at least 4096; a smaller one is
                // reported before anything is written.
                if (o.length > b->bytes.size())
                    return MF_E_BUFFERTOOSMALL;

                auto* s = reinterpret_cast<int16_t*> (b->bytes.data());
                std::fill (s, s + o.length / 2, o.fill);
                b->length = o.length;
            }

            return o.result;
        }

        bool encoder;
        uint32_t rate = 0;
        uint32_t bytesPerSecond = 0;
        MfRef<IMFMediaType> outputType;
    };

    HRESULT fakeStartup (uint32_t version, uint32_t flags)
    {
        // Counts attempts, including those refused for a wrong version or flags.
        ++fake().log.startups;
        return version == MF_VERSION && flags == MFSTARTUP_LITE ? fake().startupResult : E_INVALIDARG;
    }

    HRESULT fakeShutdown() { ++fake().log.shutdowns; return S_OK; }

    HRESULT fakeCreateMediaType (IMFMediaType** type)
    {
        if (nth (fake().typeCalls, fake().failTypeCall)) return E_FAIL;
        *type = new MediaType();
        return S_OK;
    }

    HRESULT fakeCreateSample (IMFSample** sample)
    {
        *sample = new Sample();
        return S_OK;
    }

    HRESULT fakeCreateBuffer (uint32_t max, uint32_t alignment, IMFMediaBuffer** buffer)
    {
        if (alignment != MF_512_BYTE_ALIGNMENT) return E_INVALIDARG;
        *buffer = new Buffer (max);
        return S_OK;
    }

    // Only its address matters: it gives loadLibraryExW a non-null handle to return.
    int moduleToken = 0;
}

FakeMediaFoundation::FakeMediaFoundation() { current = this; }
// Clears the pointer without checking whose it is, so two fakes must not overlap in lifetime.
FakeMediaFoundation::~FakeMediaFoundation() { current = nullptr; }

HRESULT FakeMediaFoundation::coInitializeEx (uint32_t) { ++log.coInit; return coInitResult; }
void FakeMediaFoundation::coUninitialize() { ++log.coUninit; }

HRESULT FakeMediaFoundation::coCreateInstance (const GUID& classId, uint32_t, const GUID& interfaceId, void** object)
{
    // Counts requests, including those refused below.
    ++log.creates;
    const bool isEncoder = classId == CLSID_AACMFTEncoder;

    // Past this check, a class that is not the encoder must be the decoder, which is why isEncoder
    // alone can select the script.
    if (interfaceId != IID_IMFTransform || (! isEncoder && classId != CLSID_MSAACDecMFT))
        return E_NOINTERFACE;

    if (mfFailed ((isEncoder ? encoder : decoder).create))
        return (isEncoder ? encoder : decoder).create;

    *object = static_cast<IMFTransform*> (new Transform (isEncoder));
    return S_OK;
}

MfRuntime::ModuleHandle FakeMediaFoundation::loadLibraryExW (const wchar_t* name, uint32_t flags)
{
    if (loadFails || std::wcscmp (name, L"mfplat.dll") != 0 || flags != LOAD_LIBRARY_SEARCH_SYSTEM32)
        return nullptr;

    // Only successful loads are counted, so loads can be compared directly with frees.
    ++log.loads;
    return &moduleToken;
}

void* FakeMediaFoundation::getProcAddress (ModuleHandle, const char* name)
{
    if (missingEntry == name)
        return nullptr;

    const std::string n = name;
    // The functions travel as untyped pointers, so the caller must cast each back to its exact
    // signature.
    if (n == "MFStartup") return reinterpret_cast<void*> (&fakeStartup);
    if (n == "MFShutdown") return reinterpret_cast<void*> (&fakeShutdown);
    if (n == "MFCreateMediaType") return reinterpret_cast<void*> (&fakeCreateMediaType);
    if (n == "MFCreateSample") return reinterpret_cast<void*> (&fakeCreateSample);
    if (n == "MFCreateAlignedMemoryBuffer") return reinterpret_cast<void*> (&fakeCreateBuffer);
    return nullptr;
}

void FakeMediaFoundation::freeLibrary (ModuleHandle) { ++log.frees; }

//==============================================================================
uint32_t FakeSystem::getSystemDirectoryW (wchar_t* buffer, uint32_t size)
{
    ++folderCalls;
    const auto length = uint32_t (folder.size());

    // Follows the Win32 convention: if the buffer is too small, the result is the size needed
    // including the terminator; otherwise it is the length without it. The default folder has 19
    // characters, so size 19 returns 20 and writes nothing, while size 20 returns 19.
    if (length + 1 > size)
        return length + 1;

    std::wmemcpy (buffer, folder.c_str(), length + 1);
    return length;
}

uint32_t FakeSystem::getFileAttributesW (const wchar_t* path)
{
    statted.push_back (path);
    // A caller testing for existence only needs a value that differs from INVALID_FILE_ATTRIBUTES.
    return fileThere ? 0x20u : INVALID_FILE_ATTRIBUTES;
}

long FakeSystem::regOpenKeyExW (const wchar_t* subKey, uint32_t, RegistryKey* key)
{
    // Recorded before matching, so refused keys are listed too. The match is exact, including
    // case.
    opened.push_back (subKey);
    const std::wstring k = subKey;
    const bool isEncoder = k == L"CLSID\\{93AF0C51-2275-45D2-A35B-F2BA21CAED00}\\InprocServer32";
    const bool isDecoder = k == L"CLSID\\{32D186A7-218F-4C75-8876-DD77273A8999}\\InprocServer32";

    if ((isEncoder && encoderKey) || (isDecoder && decoderKey))
    {
        *key = this;
        return 0;
    }

    return 2;
}

} // namespace fakemf
