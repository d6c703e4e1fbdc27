/*
 * Lets a caller drive an audio transform through abstract interfaces, with results as signed codes
 * and values handed back through pointers. The entry points declared near the end start the
 * runtime and create media types, samples and buffers. Media types, keyed by GUID, describe a
 * transform's input and output; data then travels as bytes in a buffer, buffers in a sample, and
 * samples through ProcessInput and ProcessOutput. Objects live by their reference counts, which
 * MfRef keeps balanced on early returns. Types have to be set on a transform before samples go
 * through it.
 */
#pragma once

// The Media Foundation vocabulary the AAC-LC codec object speaks: result
// codes, class and attribute ids, and the reference-counted objects with
// the methods it calls. Written here for this program; the Linux layer
// (MfLinuxRuntime) provides objects of these shapes over libavcodec.

#include <cstdint>
#include <cstring>

namespace cw
{

// Negative means failed. Values are those the Windows runtime returns.
using HRESULT = int32_t;

// S_FALSE is 1 and so passes as success: a second coInitializeEx on a thread is not a failure by
// this test.
constexpr bool mfFailed (HRESULT hr) noexcept { return hr < 0; }

// Subtracts 2^32 in 64 bits when the top bit is set, so the final cast is always in range for
// int32_t. For 0x80004005: 2147500037 - 4294967296 = -2147467259, the same 32 bits read as signed.
constexpr HRESULT hresult (uint32_t bits) noexcept { return HRESULT (int64_t (bits) - (int64_t (bits) >= 0x80000000LL ? 0x100000000LL : 0)); }

constexpr HRESULT S_OK                             = 0;
constexpr HRESULT S_FALSE                          = 1;
constexpr HRESULT E_FAIL                           = hresult (0x80004005u);
constexpr HRESULT E_POINTER                        = hresult (0x80004003u);
constexpr HRESULT E_INVALIDARG                     = hresult (0x80070057u);
constexpr HRESULT E_OUTOFMEMORY                    = hresult (0x8007000Eu);
constexpr HRESULT E_NOINTERFACE                    = hresult (0x80004002u);
constexpr HRESULT CO_E_NOTINITIALIZED              = hresult (0x800401F0u);
constexpr HRESULT REGDB_E_CLASSNOTREG              = hresult (0x80040154u);
constexpr HRESULT MF_E_PLATFORM_NOT_INITIALIZED    = hresult (0xC00D36B0u);
constexpr HRESULT MF_E_BUFFERTOOSMALL              = hresult (0xC00D36B1u);
constexpr HRESULT MF_E_INVALIDSTREAMNUMBER         = hresult (0xC00D36B3u);
constexpr HRESULT MF_E_INVALIDMEDIATYPE            = hresult (0xC00D36B4u);
constexpr HRESULT MF_E_NOTACCEPTING                = hresult (0xC00D36B5u);
constexpr HRESULT MF_E_NO_MORE_TYPES               = hresult (0xC00D36B9u);
constexpr HRESULT MF_E_BAD_STARTUP_VERSION         = hresult (0xC00D36E3u);
constexpr HRESULT MF_E_ATTRIBUTENOTFOUND           = hresult (0xC00D36E6u);
constexpr HRESULT MF_E_TRANSFORM_TYPE_NOT_SET      = hresult (0xC00D6D60u);
constexpr HRESULT MF_E_TRANSFORM_STREAM_CHANGE     = hresult (0xC00D6D61u);
constexpr HRESULT MF_E_TRANSFORM_NEED_MORE_INPUT   = hresult (0xC00D6D72u);

// Guards the sign convention that mfFailed rests on. MF_E_TRANSFORM_NEED_MORE_INPUT counts as
// failed although it is an ordinary answer while streaming, so callers must compare for it before
// treating a negative result as an error.
static_assert (E_FAIL < 0 && MF_E_TRANSFORM_NEED_MORE_INPUT < 0 && S_FALSE > 0);

struct GUID
{
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];

    // Compares raw bytes, which is valid only while the struct has no padding: 4 + 2 + 2 + 8 = 16,
    // held by the assertion below. A new or wider field could bring in padding bytes of undefined
    // content and make equal ids differ.
    friend bool operator== (const GUID& a, const GUID& b) noexcept { return std::memcmp (&a, &b, sizeof (GUID)) == 0; }
    friend bool operator!= (const GUID& a, const GUID& b) noexcept { return ! (a == b); }
};

static_assert (sizeof (GUID) == 16);

// The system's classes and interface, and the formats, with the Windows values.
constexpr GUID CLSID_AACMFTEncoder { 0x93AF0C51, 0x2275, 0x45D2, { 0xA3, 0x5B, 0xF2, 0xBA, 0x21, 0xCA, 0xED, 0x00 } };
constexpr GUID CLSID_MSAACDecMFT   { 0x32D186A7, 0x218F, 0x4C75, { 0x88, 0x76, 0xDD, 0x77, 0x27, 0x3A, 0x89, 0x99 } };
constexpr GUID IID_IMFTransform    { 0xBF94C121, 0x5B05, 0x4E6F, { 0x80, 0x00, 0xBA, 0x59, 0x89, 0x61, 0x41, 0x4D } };
constexpr GUID MFMediaType_Audio   { 0x73647561, 0x0000, 0x0010, { 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 } };
// PCM and AAC differ in the first word alone; the remaining twelve bytes are the tail shared by
// audio format ids.
constexpr GUID MFAudioFormat_PCM   { 0x00000001, 0x0000, 0x0010, { 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 } };
constexpr GUID MFAudioFormat_AAC   { 0x00001610, 0x0000, 0x0010, { 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 } };

// Attribute keys and the float subtype: this layer's own ids (only the
// layer and its callers compare them). "MVX" + a number in the first word.
constexpr GUID makeLayerGuid (uint32_t n) noexcept { return { 0x4D565800u | n, 0x6D66, 0x4C61, { 0x79, 0x65, 0x72, 0x00, 0x00, 0x00, 0x00, uint8_t (n) } }; }
// The number goes into the low byte of the first word and into the last byte: 3 gives 0x4D565803
// and a final 0x03. Numbers must be unique, since equal ones make equal keys, and stay within 255,
// or the OR would alter the prefix and the last byte would be cut.
constexpr GUID MF_MT_MAJOR_TYPE                  = makeLayerGuid (1);
constexpr GUID MF_MT_SUBTYPE                     = makeLayerGuid (2);
constexpr GUID MF_MT_AUDIO_SAMPLES_PER_SECOND    = makeLayerGuid (3);
constexpr GUID MF_MT_AUDIO_BITS_PER_SAMPLE       = makeLayerGuid (4);
constexpr GUID MF_MT_AUDIO_NUM_CHANNELS          = makeLayerGuid (5);
constexpr GUID MF_MT_AUDIO_AVG_BYTES_PER_SECOND  = makeLayerGuid (6);
constexpr GUID MF_MT_AUDIO_BLOCK_ALIGNMENT       = makeLayerGuid (7);
constexpr GUID MF_MT_AAC_PAYLOAD_TYPE            = makeLayerGuid (8);
constexpr GUID MF_MT_USER_DATA                   = makeLayerGuid (9);   // blob: the AudioSpecificConfig
constexpr GUID MFAudioFormat_Float               = makeLayerGuid (10);

constexpr uint32_t COINIT_MULTITHREADED            = 0x0;
constexpr uint32_t CLSCTX_INPROC_SERVER            = 0x1;
constexpr uint32_t LOAD_LIBRARY_SEARCH_SYSTEM32    = 0x800;
constexpr uint32_t KEY_QUERY_VALUE                 = 0x1;
// All bits are set, so test for equality with this value before testing single attribute bits,
// each of which would appear set.
constexpr uint32_t INVALID_FILE_ATTRIBUTES         = 0xFFFFFFFFu;
constexpr uint32_t MF_VERSION                      = 0x20070;
constexpr uint32_t MFSTARTUP_LITE                  = 1;
// The alignment less one, 512 - 1 = 511: an address p is aligned when (p & 0x1FF) is 0.
constexpr uint32_t MF_512_BYTE_ALIGNMENT           = 0x1FF;   // a mask: 512-byte aligned

constexpr uint32_t MFT_MESSAGE_COMMAND_FLUSH          = 0x00000000;
constexpr uint32_t MFT_MESSAGE_NOTIFY_BEGIN_STREAMING = 0x10000000;
constexpr uint32_t MFT_MESSAGE_NOTIFY_END_STREAMING   = 0x10000001;
constexpr uint32_t MFT_MESSAGE_NOTIFY_END_OF_STREAM   = 0x10000002;
constexpr uint32_t MFT_MESSAGE_NOTIFY_START_OF_STREAM = 0x10000003;

// This flag belongs to dwFlags of the stream info, the next to dwStatus of an output buffer. They
// overlap (0x300 & 0x100 is not 0), so compare the status against its whole value.
constexpr uint32_t MFT_OUTPUT_STREAM_PROVIDES_SAMPLES = 0x100;
constexpr uint32_t MFT_OUTPUT_DATA_BUFFER_NO_SAMPLE   = 0x300;

// Reference counting as COM's: an object starts with one reference, owned
// by whoever created it, and frees itself at the last Release.
struct IUnknown
{
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;

protected:
    // Protected, so deleting through an interface pointer does not compile and Release remains the
    // way to end an object. Derived interfaces declare their own because an implicit destructor
    // would be public.
    ~IUnknown() = default;
};

// Adds no methods: a holder can do no more than count references to it, which is enough to release
// pEvents.
struct IMFCollection : IUnknown
{
protected:
    ~IMFCollection() = default;
};

struct IMFMediaType : IUnknown
{
    virtual HRESULT GetGUID (const GUID& key, GUID* value) = 0;
    virtual HRESULT SetGUID (const GUID& key, const GUID& value) = 0;
    virtual HRESULT GetUINT32 (const GUID& key, uint32_t* value) = 0;
    virtual HRESULT SetUINT32 (const GUID& key, uint32_t value) = 0;
    // Gives the size to allocate before GetBlob is called.
    virtual HRESULT GetBlobSize (const GUID& key, uint32_t* size) = 0;
    // Copies at most `capacity` bytes; too small a buffer fails.
    virtual HRESULT GetBlob (const GUID& key, uint8_t* buffer, uint32_t capacity, uint32_t* size) = 0;
    virtual HRESULT SetBlob (const GUID& key, const uint8_t* data, uint32_t size) = 0;

protected:
    ~IMFMediaType() = default;
};

struct IMFMediaBuffer : IUnknown
{
    // maxLength and currentLength may be null when not wanted.
    virtual HRESULT Lock (uint8_t** data, uint32_t* maxLength, uint32_t* currentLength) = 0;
    virtual HRESULT Unlock() = 0;
    virtual HRESULT GetCurrentLength (uint32_t* length) = 0;
    // Writing through the pointer from Lock does not change the length, so a writer sets it after
    // filling the buffer.
    virtual HRESULT SetCurrentLength (uint32_t length) = 0;
    virtual HRESULT GetMaxLength (uint32_t* length) = 0;

protected:
    ~IMFMediaBuffer() = default;
};

// Times and durations in 100-nanosecond units.
struct IMFSample : IUnknown
{
    // Derive times from the running sample count, not by adding rounded durations. At 48 kHz, 1024
    // samples last 213333.3 units; three truncated durations add up to 639999, while 3072 samples
    // make 640000.
    virtual HRESULT SetSampleTime (int64_t time) = 0;
    virtual HRESULT GetSampleTime (int64_t* time) = 0;
    virtual HRESULT SetSampleDuration (int64_t duration) = 0;
    virtual HRESULT GetSampleDuration (int64_t* duration) = 0;
    virtual HRESULT AddBuffer (IMFMediaBuffer* buffer) = 0;
    virtual HRESULT GetBufferCount (uint32_t* count) = 0;
    // By COM's rule a pointer returned this way carries a reference that the caller must release;
    // MfRef::put takes it over.
    virtual HRESULT GetBufferByIndex (uint32_t index, IMFMediaBuffer** buffer) = 0;
    virtual HRESULT ConvertToContiguousBuffer (IMFMediaBuffer** buffer) = 0;
    virtual HRESULT GetTotalLength (uint32_t* length) = 0;

protected:
    ~IMFSample() = default;
};

struct MFT_OUTPUT_STREAM_INFO
{
    uint32_t dwFlags;
    uint32_t cbSize;
    uint32_t cbAlignment;
};

// A plain record with no destructor or default values: zero it before use, and release any
// references left in pSample and pEvents by hand.
struct MFT_OUTPUT_DATA_BUFFER
{
    uint32_t dwStreamID;
    IMFSample* pSample;
    uint32_t dwStatus;
    IMFCollection* pEvents;
};

struct IMFTransform : IUnknown
{
    virtual HRESULT GetOutputStreamInfo (uint32_t stream, MFT_OUTPUT_STREAM_INFO* info) = 0;
    // Types are listed by index from 0 until MF_E_NO_MORE_TYPES ends the list.
    virtual HRESULT GetOutputAvailableType (uint32_t stream, uint32_t index, IMFMediaType** type) = 0;
    virtual HRESULT SetInputType (uint32_t stream, IMFMediaType* type, uint32_t flags) = 0;
    virtual HRESULT SetOutputType (uint32_t stream, IMFMediaType* type, uint32_t flags) = 0;
    virtual HRESULT GetOutputCurrentType (uint32_t stream, IMFMediaType** type) = 0;
    virtual HRESULT ProcessMessage (uint32_t message, uintptr_t param) = 0;
    virtual HRESULT ProcessInput (uint32_t stream, IMFSample* sample, uint32_t flags) = 0;
    // MF_E_TRANSFORM_STREAM_CHANGE asks the caller to choose an output type again before going on.
    virtual HRESULT ProcessOutput (uint32_t flags, uint32_t count, MFT_OUTPUT_DATA_BUFFER* buffers, uint32_t* status) = 0;

protected:
    ~IMFTransform() = default;
};

// The five runtime entry points, fetched by name from the loaded module.
using MFStartupFunction                   = HRESULT (*) (uint32_t version, uint32_t flags);
using MFShutdownFunction                  = HRESULT (*)();
using MFCreateMediaTypeFunction           = HRESULT (*) (IMFMediaType** type);
using MFCreateSampleFunction              = HRESULT (*) (IMFSample** sample);
using MFCreateAlignedMemoryBufferFunction = HRESULT (*) (uint32_t maxLength, uint32_t alignmentMask, IMFMediaBuffer** buffer);

// One owned reference, released when the holder goes or is reset.
template <typename T>
class MfRef
{
public:
    MfRef() noexcept = default;
    // Takes over the caller's reference without AddRef. Wrapping a borrowed pointer would release
    // a reference that belongs to someone else.
    explicit MfRef (T* adopted) noexcept : object (adopted) {}
    ~MfRef() { reset(); }
    // A copy would release the same single reference twice.
    MfRef (const MfRef&) = delete;
    MfRef& operator= (const MfRef&) = delete;
    MfRef (MfRef&& other) noexcept : object (other.object) { other.object = nullptr; }
    // Without the self check, reset would release the object and the assignment would end with
    // null.
    MfRef& operator= (MfRef&& other) noexcept { if (this != &other) { reset(); object = other.object; other.object = nullptr; } return *this; }

    // The new pointer must bring its own reference, even when it is the object already held,
    // because the old reference is released first.
    void reset (T* adopted = nullptr) noexcept
    {
        if (object != nullptr)
            object->Release();

        object = adopted;
    }

    // For an out-parameter: releases what is held first.
    T** put() noexcept { reset(); return &object; }
    // The pointer is borrowed: it gains no reference and must not be released or kept beyond this
    // holder.
    T* get() const noexcept { return object; }
    T* operator->() const noexcept { return object; }
    explicit operator bool() const noexcept { return object != nullptr; }
    // Passes the reference to the caller, who must now release it; the holder is left null, so its
    // destructor does nothing.
    T* detach() noexcept { T* o = object; object = nullptr; return o; }

private:
    T* object = nullptr;
};

} // namespace cw
