/*
 * Carries out the Media Foundation calls of the MfRuntime interface on Linux, with libavcodec
 * doing the AAC work. The runtime answers the folder, file, registry, module and COM calls as if
 * mfplat.dll were installed; getProcAddress hands out local functions that create media types,
 * samples and buffers. coCreateInstance builds an encoder or decoder transform, which opens its
 * own handle on the library and owns its codec objects. A transform needs an input type, then an
 * output type, then alternates ProcessInput and ProcessOutput, holding at most one finished packet
 * or frame between calls. Startup and live-object counts are process-wide, the COM count is per
 * thread.
 */
#include "MfLinuxRuntime.h"

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavcodec/version.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>
#include <utility>
#include <vector>

#ifndef MORVANIX_SYSTEM_LIBRARY_DIR
 // The build may set another folder. It must be absolute, since AvLibrary::open refuses a path
 // that does not begin with a slash.
 #define MORVANIX_SYSTEM_LIBRARY_DIR "/usr/lib"
#endif

// Two steps are needed: with # applied directly, the name LIBAVCODEC_VERSION_MAJOR would become
// the text instead of its number.
#define MORVANIX_STRINGIFY2(x) #x
#define MORVANIX_STRINGIFY(x) MORVANIX_STRINGIFY2(x)

namespace cw
{

namespace
{
    constexpr uint32_t aacFrameFrames = 1024;
    constexpr uint32_t streamBufferBytes = 4096;    // cbSize of both transforms: one AAC-LC frame of 16-bit stereo
    constexpr uint32_t encoderStageFrames = 4096;   // PCM the encoder holds before it refuses input
    // Limit for one decoder input. The decoder's fixed copy buffer has this size plus libavcodec's
    // padding.
    constexpr uint32_t largestPacket = 8192;
    constexpr int64_t hundredNanosecondsPerSecond = 10000000;

    // Our contexts' messages sit two levels lower (warnings and the
    // encoder's closing statistics become verbose), leaving errors visible.
    // Per context: the process-wide log level and callback stay the host's.
    constexpr int contextLogOffset = AV_LOG_VERBOSE - AV_LOG_WARNING;

    std::atomic<int> mfStartups { 0 };      // MFStartup less MFShutdown, process-wide
    std::atomic<int> liveCount { 0 };       // layer objects alive, process-wide
    // Per thread, as COM itself is: a transform can only be created on a thread that has called
    // coInitializeEx.
    thread_local int comInitialisations = 0;

    //==========================================================================
    // libavcodec's functions, resolved one by one from the opened file.
    struct AvApi
    {
        // These signatures must match the libavcodec headers: resolve() casts the untyped result
        // of dlsym to them, so the compiler cannot notice a difference.
        const AVCodec* (*findEncoderByName) (const char*);
        const AVCodec* (*findDecoderByName) (const char*);
        AVCodecContext* (*allocContext) (const AVCodec*);
        void (*freeContext) (AVCodecContext**);
        int (*open2) (AVCodecContext*, const AVCodec*, AVDictionary**);
        int (*sendFrame) (AVCodecContext*, const AVFrame*);
        int (*receivePacket) (AVCodecContext*, AVPacket*);
        int (*sendPacket) (AVCodecContext*, const AVPacket*);
        int (*receiveFrame) (AVCodecContext*, AVFrame*);
        void (*flushBuffers) (AVCodecContext*);
        AVPacket* (*packetAlloc)();
        void (*packetFree) (AVPacket**);
        void (*packetUnref) (AVPacket*);
        AVFrame* (*frameAlloc)();
        void (*frameFree) (AVFrame**);
        int (*frameGetBuffer) (AVFrame*, int);
        int (*frameMakeWritable) (AVFrame*);
        void (*frameUnref) (AVFrame*);
        void (*channelLayoutDefault) (AVChannelLayout*, int);
        int (*channelLayoutCopy) (AVChannelLayout*, const AVChannelLayout*);
        void* (*mallocz) (size_t);
    };

    // Owns one dlopen handle and the functions found through it. Not copyable, because two copies
    // would close the same handle twice.
    struct AvLibrary
    {
        void* handle = nullptr;
        AvApi api {};

        AvLibrary() = default;
        AvLibrary (const AvLibrary&) = delete;
        AvLibrary& operator= (const AvLibrary&) = delete;
        ~AvLibrary() { close(); }

        template <typename F>
        bool resolve (F& function, const char* name) noexcept
        {
            function = reinterpret_cast<F> (dlsym (handle, name));
            return function != nullptr;
        }

        // By absolute path only, never a search path; every function must
        // be there, or nothing stays open. Kept mapped after the last close
        // (RTLD_NODELETE): libavcodec and the libraries it pulls in are
        // neither cheap nor clean to unload and map again on every reset.
        bool open (const std::string& path) noexcept
        {
            if (path.empty() || path[0] != '/')
                return false;

            // RTLD_NOW makes an unresolvable symbol fail here and not at some first call while
            // encoding. RTLD_LOCAL keeps these symbols out of the lookup of libraries the host
            // loads later.
            handle = dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);

            if (handle == nullptr)
                return false;

            // The chain stops at the first name not found, and close() then clears the pointers
            // already set. After true, callers use every pointer without a check.
            const bool all = resolve (api.findEncoderByName, "avcodec_find_encoder_by_name")
                          && resolve (api.findDecoderByName, "avcodec_find_decoder_by_name")
                          && resolve (api.allocContext, "avcodec_alloc_context3")
                          && resolve (api.freeContext, "avcodec_free_context")
                          && resolve (api.open2, "avcodec_open2")
                          && resolve (api.sendFrame, "avcodec_send_frame")
                          && resolve (api.receivePacket, "avcodec_receive_packet")
                          && resolve (api.sendPacket, "avcodec_send_packet")
                          && resolve (api.receiveFrame, "avcodec_receive_frame")
                          && resolve (api.flushBuffers, "avcodec_flush_buffers")
                          && resolve (api.packetAlloc, "av_packet_alloc")
                          && resolve (api.packetFree, "av_packet_free")
                          && resolve (api.packetUnref, "av_packet_unref")
                          && resolve (api.frameAlloc, "av_frame_alloc")
                          && resolve (api.frameFree, "av_frame_free")
                          && resolve (api.frameGetBuffer, "av_frame_get_buffer")
                          && resolve (api.frameMakeWritable, "av_frame_make_writable")
                          && resolve (api.frameUnref, "av_frame_unref")
                          && resolve (api.channelLayoutDefault, "av_channel_layout_default")
                          && resolve (api.channelLayoutCopy, "av_channel_layout_copy")
                          && resolve (api.mallocz, "av_mallocz");

            if (! all)
                close();

            return all;
        }

        void close() noexcept
        {
            if (handle != nullptr)
                dlclose (handle);

            handle = nullptr;
            // Cleared together with the handle, so no pointer into a closed library remains. A
            // null handle is what closeCodec in the transforms tests before it calls through api.
            api = {};
        }
    };

    // "mfplat.dll" as loaded: the library and its functions.
    struct LoadedModule
    {
        AvLibrary library;
    };

    // Allocation failure as a null result: the entry points answer
    // E_OUTOFMEMORY rather than throw.
    template <typename T, typename... Args>
    T* make (Args&&... args) noexcept
    {
        try
        {
            return new T (std::forward<Args> (args)...);
        }
        catch (const std::bad_alloc&)
        {
            return nullptr;
        }
    }

    //==========================================================================
    template <typename Interface>
    class RefCounted : public Interface
    {
    public:
        RefCounted() noexcept { liveCount.fetch_add (1, std::memory_order_relaxed); }
        RefCounted (const RefCounted&) = delete;
        RefCounted& operator= (const RefCounted&) = delete;

        uint32_t AddRef() override { return refs.fetch_add (1, std::memory_order_relaxed) + 1; }

        uint32_t Release() override
        {
            // acq_rel puts the other threads' last writes to the object before the delete. The
            // result is kept in a local, because the object may be gone by the return.
            const uint32_t left = refs.fetch_sub (1, std::memory_order_acq_rel) - 1;

            if (left == 0)
                delete this;

            return left;
        }

    protected:
        // Protected, so that an object ends only through Release, and virtual, so that `delete
        // this` reaches the derived destructor, where buffers and codecs are freed.
        virtual ~RefCounted() { liveCount.fetch_sub (1, std::memory_order_relaxed); }

    private:
        // Starts at 1: the creator holds the first reference and hands it on without another
        // AddRef.
        std::atomic<uint32_t> refs { 1 };
    };

    // An attribute list in which a key occurs once and has one kind at a time. Reading a key as
    // another kind gives MF_E_ATTRIBUTENOTFOUND, just as for a key that is absent.
    class MediaType final : public RefCounted<IMFMediaType>
    {
    public:
        HRESULT GetGUID (const GUID& key, GUID* value) override
        {
            const Attribute* a = find (key, Kind::guid);
            if (value == nullptr) return E_POINTER;
            if (a == nullptr) return MF_E_ATTRIBUTENOTFOUND;
            *value = a->guid;
            return S_OK;
        }

        HRESULT SetGUID (const GUID& key, const GUID& value) override
        {
            Attribute& a = slot (key, Kind::guid);
            a.guid = value;
            return S_OK;
        }

        HRESULT GetUINT32 (const GUID& key, uint32_t* value) override
        {
            const Attribute* a = find (key, Kind::u32);
            if (value == nullptr) return E_POINTER;
            if (a == nullptr) return MF_E_ATTRIBUTENOTFOUND;
            *value = a->u32;
            return S_OK;
        }

        HRESULT SetUINT32 (const GUID& key, uint32_t value) override
        {
            slot (key, Kind::u32).u32 = value;
            return S_OK;
        }

        HRESULT GetBlobSize (const GUID& key, uint32_t* size) override
        {
            const Attribute* a = find (key, Kind::blob);
            if (size == nullptr) return E_POINTER;
            if (a == nullptr) return MF_E_ATTRIBUTENOTFOUND;
            *size = uint32_t (a->blob.size());
            return S_OK;
        }

        HRESULT GetBlob (const GUID& key, uint8_t* buffer, uint32_t capacity, uint32_t* size) override
        {
            const Attribute* a = find (key, Kind::blob);
            if (buffer == nullptr) return E_POINTER;
            if (a == nullptr) return MF_E_ATTRIBUTENOTFOUND;
            // Tested before the copy, so a buffer that is too small stays untouched and `size` is
            // not written.
            if (a->blob.size() > capacity) return MF_E_BUFFERTOOSMALL;
            std::copy (a->blob.begin(), a->blob.end(), buffer);
            if (size != nullptr) *size = uint32_t (a->blob.size());
            return S_OK;
        }

        HRESULT SetBlob (const GUID& key, const uint8_t* data, uint32_t size) override
        {
            // A null pointer is allowed with size 0 and stores an empty blob, which later reads
            // find as present with length 0.
            if (data == nullptr && size != 0) return E_POINTER;
            slot (key, Kind::blob).blob.assign (data, data + size);
            return S_OK;
        }

    private:
        enum class Kind { u32, guid, blob };

        struct Attribute
        {
            GUID key;
            Kind kind;
            uint32_t u32 = 0;
            GUID guid {};
            std::vector<uint8_t> blob;
        };

        const Attribute* find (const GUID& key, Kind kind) const noexcept
        {
            // Keys are unique, so the first match settles the answer, also when its kind is the
            // wrong one.
            for (const auto& a : attributes)
                if (a.key == key)
                    return a.kind == kind ? &a : nullptr;

            return nullptr;
        }

        // Finds the key's entry or appends one, and gives it `kind`. Setting a key again
        // overwrites it: a channel count set after makeAudioType's 2 replaces that 2. Use the
        // reference at once, because the next append may move the vector's elements.
        Attribute& slot (const GUID& key, Kind kind)
        {
            for (auto& a : attributes)
            {
                if (a.key == key)
                {
                    a.kind = kind;
                    return a;
                }
            }

            attributes.push_back ({ key, kind });
            return attributes.back();
        }

        std::vector<Attribute> attributes;
    };

    // A byte buffer of fixed size. `capacity` is the length asked for, not the rounded allocation,
    // and `length` is 0 until SetCurrentLength tells how many bytes are valid.
    class MemoryBuffer final : public RefCounted<IMFMediaBuffer>
    {
    public:
        // alignmentMask + 1 is a power of two.
        static MemoryBuffer* create (uint32_t maxLength, uint32_t alignmentMask) noexcept
        {
            // aligned_alloc wants a size that is a multiple of the alignment, so the length is
            // rounded up: with an alignment of 16, 100 bytes become (100 + 15) / 16 * 16 = 112. A
            // length of 0 counts as 1, so that a null result can only mean failure.
            const size_t alignment = std::max<size_t> (size_t (alignmentMask) + 1, alignof (std::max_align_t));
            const size_t bytes = (std::max<size_t> (maxLength, 1) + alignment - 1) / alignment * alignment;
            void* memory = std::aligned_alloc (alignment, bytes);

            if (memory == nullptr)
                return nullptr;

            auto* buffer = make<MemoryBuffer> (static_cast<uint8_t*> (memory), maxLength);

            // The object takes over the memory only once it exists; until then nobody else would
            // free it.
            if (buffer == nullptr)
                std::free (memory);

            return buffer;
        }

        HRESULT Lock (uint8_t** out, uint32_t* maxLength, uint32_t* currentLength) override
        {
            // Hands out the pointer and keeps no one else out. The memory never moves, so the
            // pointer stays valid as long as the buffer lives, and Unlock has nothing to undo.
            if (out == nullptr) return E_POINTER;
            *out = data;
            if (maxLength != nullptr) *maxLength = capacity;
            if (currentLength != nullptr) *currentLength = length;
            return S_OK;
        }

        HRESULT Unlock() override { return S_OK; }

        HRESULT GetCurrentLength (uint32_t* out) override
        {
            if (out == nullptr) return E_POINTER;
            *out = length;
            return S_OK;
        }

        HRESULT SetCurrentLength (uint32_t newLength) override
        {
            // The valid part cannot be longer than the buffer. A refused value leaves the old
            // length in place.
            if (newLength > capacity) return E_INVALIDARG;
            length = newLength;
            return S_OK;
        }

        HRESULT GetMaxLength (uint32_t* out) override
        {
            if (out == nullptr) return E_POINTER;
            *out = capacity;
            return S_OK;
        }

        MemoryBuffer (uint8_t* memory, uint32_t maxLength) noexcept : data (memory), capacity (maxLength) {}

    private:
        ~MemoryBuffer() override { std::free (data); }

        uint8_t* data;
        uint32_t capacity;
        uint32_t length = 0;
    };

    // A time, a duration and up to four buffers in the order they were added, each held by a
    // reference of the sample's own.
    class Sample final : public RefCounted<IMFSample>
    {
    public:
        HRESULT SetSampleTime (int64_t t) override { time = t; return S_OK; }
        HRESULT SetSampleDuration (int64_t d) override { duration = d; return S_OK; }

        HRESULT GetSampleTime (int64_t* t) override
        {
            if (t == nullptr) return E_POINTER;
            *t = time;
            return S_OK;
        }

        HRESULT GetSampleDuration (int64_t* d) override
        {
            if (d == nullptr) return E_POINTER;
            *d = duration;
            return S_OK;
        }

        HRESULT AddBuffer (IMFMediaBuffer* buffer) override
        {
            if (buffer == nullptr) return E_POINTER;
            if (count == maxBuffers) return E_OUTOFMEMORY;
            // This reference is the sample's; the caller keeps its own and still has to release
            // it.
            buffer->AddRef();
            buffers[count++].reset (buffer);
            return S_OK;
        }

        HRESULT GetBufferCount (uint32_t* out) override
        {
            if (out == nullptr) return E_POINTER;
            *out = count;
            return S_OK;
        }

        HRESULT GetBufferByIndex (uint32_t index, IMFMediaBuffer** out) override
        {
            if (out == nullptr) return E_POINTER;
            if (index >= count) return E_INVALIDARG;
            buffers[index]->AddRef();
            *out = buffers[index].get();
            return S_OK;
        }

        // Several buffers are copied into one that replaces them for good: buffers of 4 and 12
        // bytes become one of 16, and GetBufferCount then gives 1. A single buffer is returned as
        // it is, without a copy. *out carries a reference the caller must release; a sample
        // without buffers gives E_FAIL.
        HRESULT ConvertToContiguousBuffer (IMFMediaBuffer** out) override
        {
            if (out == nullptr) return E_POINTER;
            if (count == 0) return E_FAIL;

            if (count > 1)
            {
                uint32_t total = 0;
                if (mfFailed (GetTotalLength (&total))) return E_FAIL;
                MfRef<IMFMediaBuffer> joined (MemoryBuffer::create (total, 0));
                if (! joined) return E_OUTOFMEMORY;
                uint8_t* to = nullptr;
                joined->Lock (&to, nullptr, nullptr);

                for (uint32_t i = 0; i < count; ++i)
                {
                    uint8_t* from = nullptr;
                    uint32_t length = 0;
                    if (mfFailed (buffers[i]->Lock (&from, nullptr, &length))) return E_FAIL;
                    std::memcpy (to, from, length);
                    to += length;
                    buffers[i]->Unlock();
                    buffers[i].reset();
                }

                joined->Unlock();
                // A new buffer has length 0, so without this the joined data would read as empty.
                joined->SetCurrentLength (total);
                buffers[0] = std::move (joined);
                count = 1;
            }

            buffers[0]->AddRef();
            *out = buffers[0].get();
            return S_OK;
        }

        HRESULT GetTotalLength (uint32_t* out) override
        {
            if (out == nullptr) return E_POINTER;
            uint32_t total = 0;

            for (uint32_t i = 0; i < count; ++i)
            {
                uint32_t length = 0;
                if (mfFailed (buffers[i]->GetCurrentLength (&length))) return E_FAIL;
                total += length;
            }

            *out = total;
            return S_OK;
        }

    private:
        static constexpr uint32_t maxBuffers = 4;
        MfRef<IMFMediaBuffer> buffers[maxBuffers];
        uint32_t count = 0;
        int64_t time = 0;
        int64_t duration = 0;
    };

    //==========================================================================
    bool readU32 (IMFMediaType* type, const GUID& key, uint32_t& value) noexcept
    {
        // On false, MediaType has left `value` as it was, which is why callers give it a starting
        // value.
        return ! mfFailed (type->GetUINT32 (key, &value));
    }

    bool hasU32 (IMFMediaType* type, const GUID& key, uint32_t expected) noexcept
    {
        uint32_t value = 0;
        return readU32 (type, key, value) && value == expected;
    }

    bool hasGuid (IMFMediaType* type, const GUID& key, const GUID& expected) noexcept
    {
        GUID value {};
        return ! mfFailed (type->GetGUID (key, &value)) && value == expected;
    }

    bool isCodecRate (uint32_t rate) noexcept { return rate == 44100 || rate == 48000; }

    // Builds a stereo type that the caller owns with one reference, or gives null when the object
    // cannot be allocated. An alignment of 0 leaves that attribute out, as for AAC, whose packets
    // have no fixed size.
    IMFMediaType* makeAudioType (const GUID& subtype, uint32_t rate, uint32_t bits, uint32_t bytesPerSecond, uint32_t alignment)
    {
        auto* type = make<MediaType>();

        if (type == nullptr)
            return nullptr;

        type->SetGUID (MF_MT_MAJOR_TYPE, MFMediaType_Audio);
        type->SetGUID (MF_MT_SUBTYPE, subtype);
        type->SetUINT32 (MF_MT_AUDIO_SAMPLES_PER_SECOND, rate);
        type->SetUINT32 (MF_MT_AUDIO_BITS_PER_SAMPLE, bits);
        type->SetUINT32 (MF_MT_AUDIO_NUM_CHANNELS, 2);
        type->SetUINT32 (MF_MT_AUDIO_AVG_BYTES_PER_SECOND, bytesPerSecond);

        if (alignment != 0)
            type->SetUINT32 (MF_MT_AUDIO_BLOCK_ALIGNMENT, alignment);

        return type;
    }

    // The first buffer of an offered output sample, locked for writing.
    struct OutputTarget
    {
        MfRef<IMFMediaBuffer> buffer;
        uint8_t* data = nullptr;
        uint32_t capacity = 0;

        // After S_OK, finish() must follow, on the error paths too, to unlock the buffer and
        // record how much was written. Only the first buffer of the sample is used.
        HRESULT lock (IMFSample* sample) noexcept
        {
            if (sample == nullptr)
                return E_INVALIDARG;

            if (mfFailed (sample->GetBufferByIndex (0, buffer.put())))
                return E_INVALIDARG;

            return buffer->Lock (&data, &capacity, nullptr);
        }

        HRESULT finish (uint32_t length) noexcept
        {
            buffer->Unlock();
            return buffer->SetCurrentLength (length);
        }
    };

    // Whole seconds and the rest are scaled apart, so that frames * 10000000 cannot overflow on a
    // long stream. At a rate of 48000, 72000 frames give 10000000 + 5000000, and 1024 frames give
    // 213333, rounded down. The rate must not be 0.
    int64_t toHundredNanoseconds (int64_t frames, uint32_t rate) noexcept
    {
        return (frames / rate) * hundredNanosecondsPerSecond + ((frames % rate) * hundredNanosecondsPerSecond) / rate;
    }

    // The entry check of both ProcessOutput methods: exactly one output buffer, for stream 0. The
    // status fields are cleared here, so they also read 0 when a later step of the call fails.
    HRESULT checkOutputCall (uint32_t count, MFT_OUTPUT_DATA_BUFFER* buffers, uint32_t* status) noexcept
    {
        if (count != 1 || buffers == nullptr)
            return E_INVALIDARG;

        if (buffers[0].dwStreamID != 0)
            return MF_E_INVALIDSTREAMNUMBER;

        if (status != nullptr)
            *status = 0;

        buffers[0].dwStatus = 0;
        return S_OK;
    }

    //==========================================================================
    // The AAC encoder: 16-bit stereo PCM in, one raw AAC-LC packet per
    // ProcessOutput. Input is staged and sent to the codec 1024 frames at a
    // time; while an encoded packet waits to be collected, input is refused.
    class AacEncoderTransform final : public RefCounted<IMFTransform>
    {
    public:
        // Must succeed before a type is set, because openCodec calls through library.api without a
        // check.
        bool load (const std::string& path) noexcept { return library.open (path); }

        HRESULT GetOutputStreamInfo (uint32_t stream, MFT_OUTPUT_STREAM_INFO* info) override
        {
            // Flags of 0 leave the output sample to the caller, and ProcessOutput refuses a call
            // without one. The 4096 bytes are far more than a packet needs at the accepted bit
            // rates.
            if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
            if (info == nullptr) return E_POINTER;
            *info = { 0, streamBufferBytes, 0 };
            return S_OK;
        }

        // There is no list to choose from: the caller builds the output type itself, to the
        // conditions in SetOutputType.
        HRESULT GetOutputAvailableType (uint32_t stream, uint32_t, IMFMediaType**) override
        {
            return stream != 0 ? MF_E_INVALIDSTREAMNUMBER : MF_E_NO_MORE_TYPES;
        }

        HRESULT SetInputType (uint32_t stream, IMFMediaType* type, uint32_t) override
        {
            if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
            if (type == nullptr) return E_POINTER;

            uint32_t r = 0;

            // Byte rate and alignment must agree with the format: at 48000 they are 48000 * 4 =
            // 192000 bytes a second and 4 bytes a frame. A refused type leaves the present codec
            // and rate as they were.
            if (! hasGuid (type, MF_MT_MAJOR_TYPE, MFMediaType_Audio) || ! hasGuid (type, MF_MT_SUBTYPE, MFAudioFormat_PCM)
                || ! readU32 (type, MF_MT_AUDIO_SAMPLES_PER_SECOND, r) || ! isCodecRate (r)
                || ! hasU32 (type, MF_MT_AUDIO_BITS_PER_SAMPLE, 16) || ! hasU32 (type, MF_MT_AUDIO_NUM_CHANNELS, 2)
                || ! hasU32 (type, MF_MT_AUDIO_AVG_BYTES_PER_SECOND, r * 4) || ! hasU32 (type, MF_MT_AUDIO_BLOCK_ALIGNMENT, 4))
                return MF_E_INVALIDMEDIATYPE;

            // An open codec was made for the old rate. Without a context, the data calls answer
            // MF_E_TRANSFORM_TYPE_NOT_SET until SetOutputType opens a new one.
            closeCodec();
            rate = r;
            return S_OK;
        }

        HRESULT SetOutputType (uint32_t stream, IMFMediaType* type, uint32_t) override
        {
            if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
            if (type == nullptr) return E_POINTER;
            // The input type has to come first: it sets the rate that the output type must match
            // and that the codec is opened with.
            if (rate == 0) return MF_E_TRANSFORM_TYPE_NOT_SET;

            uint32_t bytes = 0;

            if (! hasGuid (type, MF_MT_MAJOR_TYPE, MFMediaType_Audio) || ! hasGuid (type, MF_MT_SUBTYPE, MFAudioFormat_AAC)
                || ! hasU32 (type, MF_MT_AUDIO_SAMPLES_PER_SECOND, rate)
                || ! hasU32 (type, MF_MT_AUDIO_BITS_PER_SAMPLE, 16) || ! hasU32 (type, MF_MT_AUDIO_NUM_CHANNELS, 2)
                || ! readU32 (type, MF_MT_AUDIO_AVG_BYTES_PER_SECOND, bytes)
                || (bytes != 12000 && bytes != 16000 && bytes != 20000 && bytes != 24000)
                || ! hasU32 (type, MF_MT_AAC_PAYLOAD_TYPE, 0))
                return MF_E_INVALIDMEDIATYPE;

            // 12000, 16000, 20000 or 24000 bytes a second, which openCodec turns into 96, 128, 160
            // or 192 kbit/s.
            bytesPerSecond = bytes;
            return openCodec() ? S_OK : E_FAIL;
        }

        HRESULT GetOutputCurrentType (uint32_t stream, IMFMediaType** type) override
        {
            if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
            if (type == nullptr) return E_POINTER;
            // The type includes extradata that the encoder fills in when it is opened, so there is
            // no current type before that.
            if (context == nullptr) return MF_E_TRANSFORM_TYPE_NOT_SET;

            MfRef<IMFMediaType> current (makeAudioType (MFAudioFormat_AAC, rate, 16, bytesPerSecond, 0));

            if (! current)
                return E_OUTOFMEMORY;

            current->SetUINT32 (MF_MT_AAC_PAYLOAD_TYPE, 0);

            // The AudioSpecificConfig, for the decoder.
            if (context->extradata != nullptr && context->extradata_size > 0)
                current->SetBlob (MF_MT_USER_DATA, context->extradata, uint32_t (context->extradata_size));

            *type = current.detach();
            return S_OK;
        }

        // Only a flush has an effect. Any other message is accepted and changes nothing, so a
        // staged rest of less than 1024 frames stays staged.
        HRESULT ProcessMessage (uint32_t message, uintptr_t) override
        {
            if (context == nullptr) return MF_E_TRANSFORM_TYPE_NOT_SET;

            if (message == MFT_MESSAGE_COMMAND_FLUSH)
            {
                // The staged PCM and a packet not yet collected both belong to the audio before
                // the flush.
                stagedFrames = 0;
                dropPacket();

                // libavcodec's AAC encoder cannot be flushed: it is opened
                // afresh before the next input instead.
                if ((context->codec->capabilities & AV_CODEC_CAP_ENCODER_FLUSH) != 0)
                    library.api.flushBuffers (context);
                else
                    reopenBeforeInput = true;
            }

            return S_OK;
        }

        HRESULT ProcessInput (uint32_t stream, IMFSample* sample, uint32_t) override
        {
            if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
            if (sample == nullptr) return E_POINTER;
            if (context == nullptr) return MF_E_TRANSFORM_TYPE_NOT_SET;
            // `packet` is the only place for output, so nothing more is encoded until
            // ProcessOutput has emptied it.
            if (packetWaiting) return MF_E_NOTACCEPTING;

            // Done here and not in the flush, so several flushes in a row open the codec once.
            // openCodec also starts the time stamps at 0 again. If it fails, the context is null
            // and the caller must set the output type anew.
            if (reopenBeforeInput && ! openCodec())
                return E_FAIL;

            MfRef<IMFMediaBuffer> buffer;

            if (mfFailed (sample->ConvertToContiguousBuffer (buffer.put())))
                return E_FAIL;

            uint8_t* data = nullptr;
            uint32_t length = 0;

            if (mfFailed (buffer->Lock (&data, nullptr, &length)))
                return E_FAIL;

            // A frame is two 16-bit samples, so 4096 bytes are 1024 frames.
            const uint32_t frames = length / 4;
            HRESULT hr = S_OK;

            // A sample is taken whole or not at all: with 1000 frames staged, 3200 more would make
            // 4200, past 4096, and nothing is copied. A successful encodeStaged leaves at most
            // 1023 frames when no packet waits, so samples of up to 3073 frames then fit.
            if (length % 4 != 0)
                hr = E_INVALIDARG;
            else if (stagedFrames + frames > encoderStageFrames)
                hr = MF_E_NOTACCEPTING;
            else
                std::memcpy (staged + 2 * size_t (stagedFrames), data, length);

            buffer->Unlock();

            if (mfFailed (hr))
                return hr;

            stagedFrames += frames;
            return encodeStaged();
        }

        HRESULT ProcessOutput (uint32_t, uint32_t count, MFT_OUTPUT_DATA_BUFFER* buffers, uint32_t* status) override
        {
            if (HRESULT hr = checkOutputCall (count, buffers, status); mfFailed (hr)) return hr;
            if (context == nullptr) return MF_E_TRANSFORM_TYPE_NOT_SET;

            // No packet is held, so the codec is asked once more before the caller is told to send
            // input.
            if (! packetWaiting)
            {
                if (HRESULT hr = collectPacket(); mfFailed (hr)) return hr;
                if (! packetWaiting) return MF_E_TRANSFORM_NEED_MORE_INPUT;
            }

            OutputTarget target;

            if (HRESULT hr = target.lock (buffers[0].pSample); mfFailed (hr))
                return hr;

            // The packet stays where it is, so the caller can return with a larger buffer and lose
            // nothing. Length 0 marks the offered buffer as empty.
            if (uint32_t (packet->size) > target.capacity)
            {
                target.finish (0);
                return MF_E_BUFFERTOOSMALL;
            }

            std::memcpy (target.data, packet->data, size_t (packet->size));

            if (mfFailed (target.finish (uint32_t (packet->size))))
                return E_FAIL;

            // pts counts PCM frames, because openCodec sets time_base to 1 / rate. A packet that
            // gives no duration counts as 1024 frames.
            buffers[0].pSample->SetSampleTime (toHundredNanoseconds (packet->pts, rate));
            buffers[0].pSample->SetSampleDuration (toHundredNanoseconds (packet->duration > 0 ? packet->duration : aacFrameFrames, rate));
            dropPacket();

            // `packet` is free again, so a further packet is fetched, and encoding goes on with
            // blocks left staged when the last packet stopped encodeStaged. Without this they
            // would lie there until the next ProcessInput.
            if (HRESULT hr = collectPacket(); mfFailed (hr)) return hr;
            return encodeStaged();
        }

    private:
        ~AacEncoderTransform() override { closeCodec(); }

        // Opens the encoder from `rate` and `bytesPerSecond` and makes the one frame and one
        // packet that are used again for every block. Any failure closes everything, so a non-null
        // context means that frame and packet exist too.
        bool openCodec() noexcept
        {
            closeCodec();
            const AvApi& av = library.api;
            const AVCodec* codec = av.findEncoderByName ("aac");

            if (codec == nullptr || (context = av.allocContext (codec)) == nullptr)
                return false;

            // libavcodec adds this to the level of each message of the context. It is set before
            // open2, so that messages from opening are covered as well.
            context->log_level_offset = contextLogOffset;
            context->sample_fmt = AV_SAMPLE_FMT_FLTP;
            context->sample_rate = int (rate);
            av.channelLayoutDefault (&context->ch_layout, 2);
            context->bit_rate = int64_t (bytesPerSecond) * 8;
            context->profile = FF_PROFILE_AAC_LOW;
            context->time_base = { 1, int (rate) };

            // The staging, the pts steps and the conversion loop all count in blocks of 1024; a
            // codec with another frame size cannot be fed by them.
            if (av.open2 (context, codec, nullptr) < 0 || context->frame_size != int (aacFrameFrames))
                return fail();

            frame = av.frameAlloc();
            packet = av.packetAlloc();

            if (frame == nullptr || packet == nullptr)
                return fail();

            // frameGetBuffer sizes the planes from the format, the sample count and the channel
            // layout, so all three must be set before it.
            frame->nb_samples = int (aacFrameFrames);
            frame->format = AV_SAMPLE_FMT_FLTP;
            frame->sample_rate = int (rate);

            if (av.channelLayoutCopy (&frame->ch_layout, &context->ch_layout) < 0 || av.frameGetBuffer (frame, 0) < 0)
                return fail();

            // A new codec starts a new time line, and PCM staged for the one before must not run
            // into it.
            nextPts = 0;
            stagedFrames = 0;
            reopenBeforeInput = false;
            return true;
        }

        bool fail() noexcept
        {
            closeCodec();
            return false;
        }

        // May be called at any time, also twice, because libavcodec's free functions set the
        // pointers they are given to null. The handle test matters for a transform whose library
        // did not load: its destructor comes here while the function pointers are null.
        void closeCodec() noexcept
        {
            if (library.handle == nullptr)
                return;

            if (packet != nullptr) library.api.packetFree (&packet);
            if (frame != nullptr) library.api.frameFree (&frame);
            if (context != nullptr) library.api.freeContext (&context);
            packetWaiting = false;
        }

        // Unref lets go of the packet's data but keeps the AVPacket itself for the next
        // collectPacket.
        void dropPacket() noexcept
        {
            if (packetWaiting)
                library.api.packetUnref (packet);

            packetWaiting = false;
        }

        // Asks the codec for one packet. Neither "more input needed" nor the end of the stream is
        // an error: the result is S_OK with packetWaiting still false, so callers look at both.
        // Call it only while no packet waits, because avcodec_receive_packet first drops what
        // `packet` holds.
        HRESULT collectPacket() noexcept
        {
            const int result = library.api.receivePacket (context, packet);

            if (result == 0)
                packetWaiting = true;
            else if (result != AVERROR (EAGAIN) && result != AVERROR_EOF)
                return E_FAIL;

            return S_OK;
        }

        // Sends whole frames of 1024 while no packet waits.
        HRESULT encodeStaged() noexcept
        {
            const AvApi& av = library.api;

            // Ends at the first packet. With 2500 frames staged and a packet after the first
            // block, 1476 frames stay, and ProcessOutput continues with them after delivery. If no
            // packet comes, a second block is sent and 452 stay.
            while (! packetWaiting && stagedFrames >= aacFrameFrames)
            {
                // The encoder may still hold a reference to the samples of the block before.
                // Writing over them would change audio it has not finished with; this call moves
                // the frame to a buffer of its own when needed.
                if (av.frameMakeWritable (frame) < 0)
                    return E_FAIL;

                auto* left = reinterpret_cast<float*> (frame->data[0]);
                auto* right = reinterpret_cast<float*> (frame->data[1]);

                for (uint32_t i = 0; i < aacFrameFrames; ++i)
                {
                    // From interleaved 16-bit to one float plane per channel: -32768 becomes -1.0
                    // and 32767 a little less than 1.0.
                    left[i] = float (staged[2 * i]) * (1.0f / 32768.0f);
                    right[i] = float (staged[2 * i + 1]) * (1.0f / 32768.0f);
                }

                frame->pts = nextPts;
                nextPts += aacFrameFrames;
                stagedFrames -= aacFrameFrames;
                // The ranges can overlap, hence memmove: of 2500 staged frames the last 1476 move
                // down by 1024.
                std::memmove (staged, staged + 2 * aacFrameFrames, size_t (stagedFrames) * 2 * sizeof (int16_t));

                if (av.sendFrame (context, frame) < 0)
                    return E_FAIL;

                if (HRESULT hr = collectPacket(); mfFailed (hr))
                    return hr;
            }

            return S_OK;
        }

        AvLibrary library;   // first: closed after the codec objects
        AVCodecContext* context = nullptr;
        AVFrame* frame = nullptr;
        AVPacket* packet = nullptr;
        // This and the byte rate are kept outside the codec, since opening it again after a flush
        // needs both.
        uint32_t rate = 0;
        uint32_t bytesPerSecond = 0;
        bool packetWaiting = false;
        bool reopenBeforeInput = false;
        // The pts of the next block: 0, 1024, 2048 and so on from the opening of the codec.
        int64_t nextPts = 0;
        uint32_t stagedFrames = 0;
        int16_t staged[2 * encoderStageFrames] {};
    };

    //==========================================================================
    // The AAC decoder: raw AAC-LC packets in (with the encoder's
    // AudioSpecificConfig on the input type), one decoded frame per
    // ProcessOutput as rounded, clamped 16-bit stereo.
    class AacDecoderTransform final : public RefCounted<IMFTransform>
    {
    public:
        bool load (const std::string& path) noexcept { return library.open (path); }

        HRESULT GetOutputStreamInfo (uint32_t stream, MFT_OUTPUT_STREAM_INFO* info) override
        {
            if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
            if (info == nullptr) return E_POINTER;
            *info = { 0, streamBufferBytes, 0 };
            return S_OK;
        }

        // Float first, then 16-bit PCM, at the stream's present rate and
        // channel count.
        HRESULT GetOutputAvailableType (uint32_t stream, uint32_t index, IMFMediaType** type) override
        {
            if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
            if (type == nullptr) return E_POINTER;
            if (context == nullptr) return MF_E_TRANSFORM_TYPE_NOT_SET;
            if (index > 1) return MF_E_NO_MORE_TYPES;

            // After a stream change, streamRate and streamChannels already hold the values of the
            // new frame, so the caller finds the new format here and passes it to SetOutputType.
            const bool pcm = index == 1;
            const uint32_t bytesPerFrame = streamChannels * (pcm ? 2 : 4);
            IMFMediaType* offered = makeAudioType (pcm ? MFAudioFormat_PCM : MFAudioFormat_Float, streamRate, pcm ? 16 : 32,
                                                   streamRate * bytesPerFrame, bytesPerFrame);

            if (offered == nullptr)
                return E_OUTOFMEMORY;

            // makeAudioType has written 2 channels; the stream's own count takes their place.
            // Stereo PCM has 4 bytes a frame, so 192000 a second at 48000.
            offered->SetUINT32 (MF_MT_AUDIO_NUM_CHANNELS, streamChannels);
            *type = offered;
            return S_OK;
        }

        HRESULT SetInputType (uint32_t stream, IMFMediaType* type, uint32_t) override
        {
            if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
            if (type == nullptr) return E_POINTER;

            uint32_t r = 0;
            uint32_t configBytes = 0;
            uint8_t config[64] {};

            // Raw AAC packets have no header that describes them, so the decoder depends on the
            // configuration blob. An empty one is refused, and one of more than 64 bytes makes
            // GetBlob fail.
            if (! hasGuid (type, MF_MT_MAJOR_TYPE, MFMediaType_Audio) || ! hasGuid (type, MF_MT_SUBTYPE, MFAudioFormat_AAC)
                || ! readU32 (type, MF_MT_AUDIO_SAMPLES_PER_SECOND, r) || ! isCodecRate (r)
                || ! hasU32 (type, MF_MT_AUDIO_NUM_CHANNELS, 2)
                || mfFailed (type->GetBlob (MF_MT_USER_DATA, config, sizeof config, &configBytes)) || configBytes == 0)
                return MF_E_INVALIDMEDIATYPE;

            // Opening also sets outputRate to 0, so the output type has to be set again before
            // data is taken.
            return openCodec (r, config, configBytes) ? S_OK : E_FAIL;
        }

        HRESULT SetOutputType (uint32_t stream, IMFMediaType* type, uint32_t) override
        {
            if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
            if (type == nullptr) return E_POINTER;
            if (context == nullptr) return MF_E_TRANSFORM_TYPE_NOT_SET;

            // Only the 16-bit entry of GetOutputAvailableType is accepted, at the stream's present
            // rate and for two channels, because ProcessOutput neither resamples nor mixes.
            if (! hasGuid (type, MF_MT_SUBTYPE, MFAudioFormat_PCM) || ! hasU32 (type, MF_MT_AUDIO_BITS_PER_SAMPLE, 16)
                || ! hasU32 (type, MF_MT_AUDIO_NUM_CHANNELS, 2) || streamChannels != 2
                || ! hasU32 (type, MF_MT_AUDIO_SAMPLES_PER_SECOND, streamRate))
                return MF_E_INVALIDMEDIATYPE;

            // Accepting a type also settles a stream change: the frame that caused it is still
            // waiting, and the next ProcessOutput delivers it.
            outputRate = streamRate;
            streamChanged = false;
            return S_OK;
        }

        HRESULT GetOutputCurrentType (uint32_t stream, IMFMediaType** type) override
        {
            if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
            if (type == nullptr) return E_POINTER;
            if (outputRate == 0) return MF_E_TRANSFORM_TYPE_NOT_SET;
            *type = makeAudioType (MFAudioFormat_PCM, outputRate, 16, outputRate * 4, 4);
            return *type != nullptr ? S_OK : E_OUTOFMEMORY;
        }

        HRESULT ProcessMessage (uint32_t message, uintptr_t) override
        {
            // closeCodec sets outputRate to 0, so a value other than 0 also proves that context,
            // frame and packet exist.
            if (outputRate == 0) return MF_E_TRANSFORM_TYPE_NOT_SET;

            if (message == MFT_MESSAGE_COMMAND_FLUSH)
            {
                // The codec's state and a decoded frame both belong to the audio before the flush.
                // framesOut runs on, so the sample times do not start over.
                library.api.flushBuffers (context);
                library.api.frameUnref (frame);
                frameWaiting = false;
            }

            return S_OK;
        }

        HRESULT ProcessInput (uint32_t stream, IMFSample* sample, uint32_t) override
        {
            if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
            if (sample == nullptr) return E_POINTER;
            if (outputRate == 0) return MF_E_TRANSFORM_TYPE_NOT_SET;

            MfRef<IMFMediaBuffer> buffer;

            if (mfFailed (sample->ConvertToContiguousBuffer (buffer.put())))
                return E_FAIL;

            uint8_t* data = nullptr;
            uint32_t length = 0;

            if (mfFailed (buffer->Lock (&data, nullptr, &length)))
                return E_FAIL;

            const bool fits = length <= largestPacket;

            // Copied, because libavcodec requires padding behind the data, which the caller's
            // buffer need not have.
            if (fits)
                std::memcpy (packetBytes, data, length);

            buffer->Unlock();

            if (! fits)
                return E_INVALIDARG;

            // avcodec_send_packet takes an empty packet as the end of the stream and would refuse
            // the packets after it.
            if (length == 0)
                return S_OK;

            // Zeroed for each packet, since a longer one before it may have left bytes here, and
            // the bitstream reader may read past the end.
            std::memset (packetBytes + length, 0, AV_INPUT_BUFFER_PADDING_SIZE);
            // The packet only borrows packetBytes. As it has no reference-counted buffer,
            // libavcodec copies what it wants to keep, and the fields are cleared after the call
            // so that no borrowed pointer stays behind.
            packet->data = packetBytes;
            packet->size = int (length);
            const int result = library.api.sendPacket (context, packet);
            packet->data = nullptr;
            packet->size = 0;

            // The codec wants its output collected first. It has not taken the packet, so the
            // caller sends the same one again after ProcessOutput.
            if (result == AVERROR (EAGAIN))
                return MF_E_NOTACCEPTING;

            return result < 0 ? E_FAIL : S_OK;
        }

        HRESULT ProcessOutput (uint32_t, uint32_t count, MFT_OUTPUT_DATA_BUFFER* buffers, uint32_t* status) override
        {
            if (HRESULT hr = checkOutputCall (count, buffers, status); mfFailed (hr)) return hr;
            if (outputRate == 0) return MF_E_TRANSFORM_TYPE_NOT_SET;

            // A decoded frame stays in waiting when a call cannot deliver it, for instance without
            // a sample or with too small a buffer. The next call then skips the decoding and tries
            // the same frame again.
            if (! frameWaiting)
            {
                const int result = library.api.receiveFrame (context, frame);

                if (result == AVERROR (EAGAIN) || result == AVERROR_EOF)
                    return MF_E_TRANSFORM_NEED_MORE_INPUT;

                if (result < 0)
                    return E_FAIL;

                frameWaiting = true;

                // The frame does not fit the agreed output, for example 44100 against an
                // outputRate of 48000. The new format is recorded and each ProcessOutput answers
                // MF_E_TRANSFORM_STREAM_CHANGE until SetOutputType accepts a type.
                if (uint32_t (frame->sample_rate) != outputRate || frame->ch_layout.nb_channels != 2)
                {
                    streamRate = uint32_t (frame->sample_rate);
                    streamChannels = uint32_t (std::max (frame->ch_layout.nb_channels, 0));
                    streamChanged = true;
                }
            }

            if (streamChanged)
                return MF_E_TRANSFORM_STREAM_CHANGE;

            const auto frames = uint32_t (frame->nb_samples);

            // A longer frame would need more than the 1024 * 4 = 4096 bytes that
            // GetOutputStreamInfo gives, and the loop below reads float samples only.
            if (frames > aacFrameFrames
                || (frame->format != AV_SAMPLE_FMT_FLTP && frame->format != AV_SAMPLE_FMT_FLT))
                return E_FAIL;

            OutputTarget target;

            if (HRESULT hr = target.lock (buffers[0].pSample); mfFailed (hr))
                return hr;

            if (frames * 4 > target.capacity)
            {
                target.finish (0);
                return MF_E_BUFFERTOOSMALL;
            }

            const bool planar = frame->format == AV_SAMPLE_FMT_FLTP;
            const auto* left = reinterpret_cast<const float*> (frame->data[0]);
            // Interleaved float has both channels in data[0]: right begins one sample after left,
            // and both then advance by 2.
            const auto* right = planar ? reinterpret_cast<const float*> (frame->data[1]) : left + 1;
            const uint32_t step = planar ? 1 : 2;
            auto* out = reinterpret_cast<int16_t*> (target.data);

            for (uint32_t i = 0; i < frames; ++i)
            {
                out[2 * i] = toPcm16 (left[i * step]);
                out[2 * i + 1] = toPcm16 (right[i * step]);
            }

            if (mfFailed (target.finish (frames * 4)))
                return E_FAIL;

            buffers[0].pSample->SetSampleTime (toHundredNanoseconds (framesOut, outputRate));
            // The difference of two rounded times and not one rounded length, so that each sample
            // ends where the next begins. At 48000 the times are 0, 213333, 426666 and 640000,
            // which makes the third duration 213334.
            buffers[0].pSample->SetSampleDuration (toHundredNanoseconds (framesOut + frames, outputRate)
                                                   - toHundredNanoseconds (framesOut, outputRate));
            framesOut += frames;
            library.api.frameUnref (frame);
            frameWaiting = false;
            return S_OK;
        }

    private:
        ~AacDecoderTransform() override { closeCodec(); }

        static int16_t toPcm16 (float x) noexcept
        {
            // Only NaN differs from itself. It becomes silence, because converting it to int16_t
            // is undefined.
            if (! (x == x))
                return 0;

            // Clamped while still float, before the cast: 1.0 scales to 32768 and becomes 32767,
            // -1.0 gives exactly -32768, and 0.5 gives 16384.
            const float scaled = std::round (x * 32768.0f);
            return int16_t (std::min (std::max (scaled, -32768.0f), 32767.0f));
        }

        // Copies `config`, so the caller's array need not outlive the call. As in the encoder, a
        // failure closes everything, and success means that context, frame and packet all exist.
        bool openCodec (uint32_t r, const uint8_t* config, uint32_t configBytes) noexcept
        {
            closeCodec();
            const AvApi& av = library.api;
            const AVCodec* codec = av.findDecoderByName ("aac");

            if (codec == nullptr || (context = av.allocContext (codec)) == nullptr)
                return false;

            context->log_level_offset = contextLogOffset;
            // Taken from libavutil's allocator, because freeContext releases it with the matching
            // function. mallocz also zeroes the padding that the bitstream reader needs.
            context->extradata = static_cast<uint8_t*> (av.mallocz (configBytes + AV_INPUT_BUFFER_PADDING_SIZE));

            if (context->extradata == nullptr)
                return fail();

            std::memcpy (context->extradata, config, configBytes);
            context->extradata_size = int (configBytes);
            context->sample_rate = int (r);
            av.channelLayoutDefault (&context->ch_layout, 2);

            if (av.open2 (context, codec, nullptr) < 0)
                return fail();

            frame = av.frameAlloc();
            packet = av.packetAlloc();

            if (frame == nullptr || packet == nullptr)
                return fail();

            // Until a decoded frame shows otherwise, the stream is taken to have the input type's
            // rate and two channels.
            streamRate = r;
            streamChannels = 2;
            return true;
        }

        bool fail() noexcept
        {
            closeCodec();
            return false;
        }

        void closeCodec() noexcept
        {
            if (library.handle == nullptr)
                return;

            if (packet != nullptr) library.api.packetFree (&packet);
            if (frame != nullptr) library.api.frameFree (&frame);
            if (context != nullptr) library.api.freeContext (&context);   // frees the extradata too
            outputRate = 0;
            frameWaiting = false;
            streamChanged = false;
            framesOut = 0;
        }

        AvLibrary library;   // first: closed after the codec objects
        AVCodecContext* context = nullptr;
        AVFrame* frame = nullptr;
        AVPacket* packet = nullptr;
        // The stream's format as last seen, while outputRate is the one agreed with the caller.
        // The two can differ from a stream change until the next SetOutputType.
        uint32_t streamRate = 0;
        uint32_t streamChannels = 0;
        uint32_t outputRate = 0;   // 0 until an output type is set
        bool frameWaiting = false;
        bool streamChanged = false;
        // Frames delivered since the codec was opened; the sample times are computed from it.
        int64_t framesOut = 0;
        uint8_t packetBytes[largestPacket + AV_INPUT_BUFFER_PADDING_SIZE] {};
    };

    //==========================================================================
    // The entry points "mfplat.dll" gives by name.
    HRESULT layerStartup (uint32_t version, uint32_t)
    {
        if (version != MF_VERSION)
            return MF_E_BAD_STARTUP_VERSION;

        mfStartups.fetch_add (1, std::memory_order_acq_rel);
        return S_OK;
    }

    // Takes one from the count unless it is already 0. A plain decrement could go below 0 when two
    // threads shut down at a count of 1; here the loser's failed exchange reloads `count`, and the
    // loop ends at 0.
    HRESULT layerShutdown()
    {
        int count = mfStartups.load (std::memory_order_acquire);

        while (count > 0)
            if (mfStartups.compare_exchange_weak (count, count - 1, std::memory_order_acq_rel, std::memory_order_acquire))
                return S_OK;

        return MF_E_PLATFORM_NOT_INITIALIZED;
    }

    // Asked by the creation functions only; objects that already exist keep working after the last
    // shutdown.
    bool started() noexcept { return mfStartups.load (std::memory_order_acquire) > 0; }

    HRESULT layerCreateMediaType (IMFMediaType** type)
    {
        if (type == nullptr) return E_POINTER;
        if (! started()) return MF_E_PLATFORM_NOT_INITIALIZED;
        *type = make<MediaType>();
        return *type != nullptr ? S_OK : E_OUTOFMEMORY;
    }

    HRESULT layerCreateSample (IMFSample** sample)
    {
        if (sample == nullptr) return E_POINTER;
        if (! started()) return MF_E_PLATFORM_NOT_INITIALIZED;
        *sample = make<Sample>();
        return *sample != nullptr ? S_OK : E_OUTOFMEMORY;
    }

    HRESULT layerCreateAlignedMemoryBuffer (uint32_t maxLength, uint32_t alignmentMask, IMFMediaBuffer** buffer)
    {
        if (buffer == nullptr) return E_POINTER;
        if (! started()) return MF_E_PLATFORM_NOT_INITIALIZED;
        // The mask must be one less than a power of two: 15 & 16 is 0 and passes, 12 & 13 is 12
        // and is refused.
        if ((alignmentMask & (alignmentMask + 1)) != 0) return E_INVALIDARG;
        *buffer = MemoryBuffer::create (maxLength, alignmentMask);
        return *buffer != nullptr ? S_OK : E_OUTOFMEMORY;
    }

    bool narrow (const wchar_t* wide, std::string& out)
    {
        out.clear();

        for (; *wide != 0; ++wide)
        {
            // A character outside ASCII is refused and not cut down to some other byte. `out` then
            // holds only the part before it.
            if (*wide < 1 || *wide > 127)
                return false;

            out.push_back (*wide == L'\\' ? '/' : char (*wide));
        }

        return true;
    }

    bool wideEquals (const wchar_t* a, const wchar_t* b) noexcept { return std::wcscmp (a, b) == 0; }

    // The registry as far as the probe reads it: the two transform classes.
    bool registeredClassKey (const wchar_t* subKey) noexcept
    {
        // The text is built just as classRegistered in the probe builds it, and compared with
        // case, so the two formats must stay alike.
        for (const GUID* id : { &CLSID_AACMFTEncoder, &CLSID_MSAACDecMFT })
        {
            wchar_t text[40] {};
            wchar_t key[80] {};
            stringFromGuid2 (*id, text, 40);
            std::swprintf (key, 80, L"CLSID\\%ls\\InprocServer32", text);

            if (wideEquals (key, subKey))
                return true;
        }

        return false;
    }

    int registryKeyToken = 0;   // the one key handle handed out; nothing is read from it
}

//==============================================================================
MfLinuxRuntime::MfLinuxRuntime() : MfLinuxRuntime (defaultFolder()) {}

// libraryPath is built from the member `folder`, because `f` has been moved from by then; `folder`
// must therefore be initialised first.
MfLinuxRuntime::MfLinuxRuntime (std::string f)
    : folder (std::move (f)), libraryPath (folder + "/" + libraryFileName())
{
}

const char* MfLinuxRuntime::libraryFileName() noexcept
{
    // The major number is that of the headers used to compile, because the transforms access
    // fields of AVCodecContext and AVFrame directly and their layout can change with it. A major
    // of 61 gives "libavcodec.so.61".
    return "libavcodec.so." MORVANIX_STRINGIFY (LIBAVCODEC_VERSION_MAJOR);
}

const char* MfLinuxRuntime::defaultFolder() noexcept { return MORVANIX_SYSTEM_LIBRARY_DIR; }

int MfLinuxRuntime::comCountOnThisThread() noexcept { return comInitialisations; }
int MfLinuxRuntime::startupCount() noexcept { return mfStartups.load (std::memory_order_acquire); }
int MfLinuxRuntime::liveObjects() noexcept { return liveCount.load (std::memory_order_acquire); }

HRESULT MfLinuxRuntime::coInitializeEx (uint32_t)
{
    // The first call on a thread gives S_OK and a nested one S_FALSE. Both are counted, so each
    // needs its own coUninitialize.
    return comInitialisations++ == 0 ? S_OK : S_FALSE;
}

void MfLinuxRuntime::coUninitialize()
{
    if (comInitialisations > 0)
        --comInitialisations;
}

// Each transform opens a library handle of its own, so it does not depend on a module from
// loadLibraryExW. On failure *object is null, and a library that cannot be opened is reported as a
// class that is not registered.
HRESULT MfLinuxRuntime::coCreateInstance (const GUID& classId, uint32_t, const GUID& interfaceId, void** object)
{
    if (object == nullptr)
        return E_POINTER;

    *object = nullptr;

    if (comInitialisations == 0)
        return CO_E_NOTINITIALIZED;

    if (classId != CLSID_AACMFTEncoder && classId != CLSID_MSAACDecMFT)
        return REGDB_E_CLASSNOTREG;

    if (interfaceId != IID_IMFTransform)
        return E_NOINTERFACE;

    if (classId == CLSID_AACMFTEncoder)
    {
        // Held by a reference until detach(), so that a failed load releases it. The cast below to
        // IMFTransform* comes before the change to void*, because the caller turns the void* back
        // into that interface.
        MfRef<AacEncoderTransform> encoder (make<AacEncoderTransform>());

        if (! encoder || ! encoder->load (libraryPath))
            return REGDB_E_CLASSNOTREG;

        *object = static_cast<IMFTransform*> (encoder.detach());
        return S_OK;
    }

    MfRef<AacDecoderTransform> decoder (make<AacDecoderTransform>());

    if (! decoder || ! decoder->load (libraryPath))
        return REGDB_E_CLASSNOTREG;

    *object = static_cast<IMFTransform*> (decoder.detach());
    return S_OK;
}

uint32_t MfLinuxRuntime::getSystemDirectoryW (wchar_t* buffer, uint32_t size)
{
    const auto length = uint32_t (folder.size());

    // A buffer that is too small gets the size needed with the terminator, while success gives the
    // length without it. For "/usr/lib", a size of 8 returns 9 and writes nothing, and a size of
    // 260 returns 8.
    if (buffer == nullptr || length + 1 > size)
        return length + 1;

    // By way of unsigned char, so that a byte above 127 does not become a negative wide character
    // where char is signed.
    for (uint32_t i = 0; i < length; ++i)
        buffer[i] = wchar_t (static_cast<unsigned char> (folder[i]));

    buffer[length] = 0;
    return length;
}

uint32_t MfLinuxRuntime::getFileAttributesW (const wchar_t* path)
{
    std::string name;

    if (path == nullptr || ! narrow (path, name))
        return INVALID_FILE_ATTRIBUTES;

    // "mfplat.dll" stands for the library file.
    const std::string runtimeName = "/mfplat.dll";

    // "/usr/lib\mfplat.dll" arrives here as "/usr/lib/mfplat.dll". The last 11 characters are cut,
    // the + 1 keeps the slash, and the library's name follows it.
    if (name.size() >= runtimeName.size() && name.compare (name.size() - runtimeName.size(), runtimeName.size(), runtimeName) == 0)
        name = name.substr (0, name.size() - runtimeName.size() + 1) + libraryFileName();

    struct stat info {};

    if (stat (name.c_str(), &info) != 0)
        return INVALID_FILE_ATTRIBUTES;

    return S_ISDIR (info.st_mode) ? 0x10u : 0x80u;   // directory, or a normal file
}

long MfLinuxRuntime::regOpenKeyExW (const wchar_t* subKey, uint32_t access, RegistryKey* key)
{
    // Both classes count as registered whether or not the library is there. Its presence shows in
    // getFileAttributesW, so the probe needs both answers.
    if (subKey == nullptr || key == nullptr || access != KEY_QUERY_VALUE || ! registeredClassKey (subKey))
        return 2;   // ERROR_FILE_NOT_FOUND

    *key = &registryKeyToken;
    return 0;
}

void MfLinuxRuntime::regCloseKey (RegistryKey) {}

MfRuntime::ModuleHandle MfLinuxRuntime::loadLibraryExW (const wchar_t* name, uint32_t)
{
    if (name == nullptr || ! wideEquals (name, L"mfplat.dll"))
        return nullptr;

    // Opening the library now makes the load fail at once when libavcodec or one of the needed
    // functions cannot be found. The module owns this handle until freeLibrary.
    auto* module = make<LoadedModule>();

    if (module != nullptr && ! module->library.open (libraryPath))
    {
        delete module;
        module = nullptr;
    }

    return module;
}

void* MfLinuxRuntime::getProcAddress (ModuleHandle module, const char* name)
{
    if (module == nullptr || name == nullptr)
        return nullptr;

    struct Entry { const char* name; void* function; };
    // These are the layer's own functions, not libavcodec's, and the same for every module handle.
    // The caller casts the pointer back, so a signature changed above must change there too.
    const Entry entries[] = {
        { "MFStartup", reinterpret_cast<void*> (&layerStartup) },
        { "MFShutdown", reinterpret_cast<void*> (&layerShutdown) },
        { "MFCreateMediaType", reinterpret_cast<void*> (&layerCreateMediaType) },
        { "MFCreateSample", reinterpret_cast<void*> (&layerCreateSample) },
        { "MFCreateAlignedMemoryBuffer", reinterpret_cast<void*> (&layerCreateAlignedMemoryBuffer) },
    };

    for (const auto& e : entries)
        if (std::strcmp (e.name, name) == 0)
            return e.function;

    return nullptr;
}

void MfLinuxRuntime::freeLibrary (ModuleHandle module)
{
    delete static_cast<LoadedModule*> (module);
}

//==============================================================================
namespace
{
    // Not owned; null selects the built-in runtime.
    std::atomic<MfRuntime*> processRuntimeOverride { nullptr };
}

MfRuntime& mediaFoundationRuntime() noexcept
{
    if (MfRuntime* chosen = processRuntimeOverride.load (std::memory_order_acquire))
        return *chosen;

    // Never destroyed: a host may exit with a plug-in instance still alive,
    // whose worker thread can be creating a transform at that moment.
    static MfLinuxRuntime& runtime = *new MfLinuxRuntime();
    return runtime;
}

void useMediaFoundationRuntime (MfRuntime& runtime) noexcept
{
    // Only the address is kept, so the runtime must outlive every later use. Set it before the
    // first isMediaFoundationAacAvailable(), whose stored answer a later change does not reach.
    processRuntimeOverride.store (&runtime, std::memory_order_release);
}

int stringFromGuid2 (const GUID& id, wchar_t* text, int capacity) noexcept
{
    // Two braces, 32 hex digits, four hyphens and the terminator. The returned count includes the
    // terminator, and 0 means that nothing was written.
    constexpr int needed = 39;

    if (text == nullptr || capacity < needed)
        return 0;

    std::swprintf (text, size_t (capacity), L"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                   unsigned (id.data1), unsigned (id.data2), unsigned (id.data3),
                   unsigned (id.data4[0]), unsigned (id.data4[1]), unsigned (id.data4[2]), unsigned (id.data4[3]),
                   unsigned (id.data4[4]), unsigned (id.data4[5]), unsigned (id.data4[6]), unsigned (id.data4[7]));
    return needed;
}

} // namespace cw
