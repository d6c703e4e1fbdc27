#pragma once

// A scripted stand-in for the Media Foundation runtime and the two AAC
// transforms, for driving every failure path of the AAC-LC codec object:
// scripted results, a log of counts and a count of objects alive. One
// FakeMediaFoundation is current at a time (the entry points are plain
// functions and find it through a static).

#include "platform/MfRuntime.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace fakemf
{

using namespace cw;

// One scripted answer of ProcessOutput.
struct Output
{
    HRESULT result = S_OK;
    uint32_t length = 0;          // bytes written into the sample on success
    uint32_t status = 0;          // into the buffer's dwStatus
    bool clearSample = false;     // hand back no sample
    bool provideSample = false;   // put a sample of the transform's own in the buffer
    bool events = false;          // hand back an events collection
    int16_t fill = 0;             // the 16-bit value written
};

struct TransformScript
{
    HRESULT create = S_OK;
    HRESULT setInput = S_OK;
    HRESULT setOutput = S_OK;
    HRESULT getCurrent = S_OK;
    HRESULT processInput = S_OK;
    HRESULT streamInfo = S_OK;
    uint32_t flags = 0;
    uint32_t cbSize = 4096;
    std::deque<Output> outputs;   // then MF_E_TRANSFORM_NEED_MORE_INPUT for ever
};

struct Log
{
    int probeCalls = 0;
    int coInit = 0, coUninit = 0;
    int loads = 0, frees = 0;
    int startups = 0, shutdowns = 0;
    int creates = 0;
    int availableTypeCalls = 0;
    int encoderInputs = 0, decoderInputs = 0;
    int unlocks = 0;
    std::vector<int64_t> times, durations;
    std::vector<uint32_t> offeredBytes;   // max length of each sample offered to ProcessOutput
    std::vector<int16_t> lastBlock;       // the samples of the last encoder input
};

class FakeMediaFoundation final : public MfRuntime
{
public:
    FakeMediaFoundation();
    ~FakeMediaFoundation() override;

    // The script.
    bool probeAnswer = true;
    HRESULT coInitResult = S_OK;
    bool loadFails = false;
    std::string missingEntry;
    HRESULT startupResult = S_OK;
    int failTypeCall = 0;            // the n-th MFCreateMediaType / Set* call on a new type fails (1-based)
    uint32_t reportedBytes = 0;      // the encoder's current average bytes per second; 0: as set
    int decoderFitIndex = 1;         // index of the fitting decoder output type
    int failMessage = 0;             // the n-th streaming message (begin/start, encoder then decoder) fails
    int failLock = 0, failUnlock = 0, failSetLength = 0, failAddBuffer = 0;   // n-th call fails
    TransformScript encoder, decoder;

    Log log;

    static FakeMediaFoundation* current;
    static int live;                 // fake objects alive
    static bool available() noexcept { return current->probeAnswer ? (++current->log.probeCalls, true) : (++current->log.probeCalls, false); }

    // MfRuntime
    HRESULT coInitializeEx (uint32_t) override;
    void coUninitialize() override;
    HRESULT coCreateInstance (const GUID& classId, uint32_t, const GUID& interfaceId, void** object) override;
    uint32_t getSystemDirectoryW (wchar_t*, uint32_t) override { return 0; }
    uint32_t getFileAttributesW (const wchar_t*) override { return INVALID_FILE_ATTRIBUTES; }
    long regOpenKeyExW (const wchar_t*, uint32_t, RegistryKey*) override { return 2; }
    void regCloseKey (RegistryKey) override {}
    ModuleHandle loadLibraryExW (const wchar_t* name, uint32_t flags) override;
    void* getProcAddress (ModuleHandle module, const char* name) override;
    void freeLibrary (ModuleHandle module) override;

    // Call counters for the n-th-call failures.
    int typeCalls = 0, messages = 0, locks = 0, unlockCalls = 0, setLengths = 0, addBuffers = 0;
};

// A probe-only fake: the folder, the file and the two keys.
class FakeSystem final : public MfRuntime
{
public:
    std::wstring folder = L"C:\\Windows\\System32";
    bool fileThere = true;
    bool encoderKey = true, decoderKey = true;
    int folderCalls = 0;
    std::vector<std::wstring> opened, statted;

    HRESULT coInitializeEx (uint32_t) override { return E_FAIL; }
    void coUninitialize() override {}
    HRESULT coCreateInstance (const GUID&, uint32_t, const GUID&, void**) override { return E_FAIL; }
    uint32_t getSystemDirectoryW (wchar_t* buffer, uint32_t size) override;
    uint32_t getFileAttributesW (const wchar_t* path) override;
    long regOpenKeyExW (const wchar_t* subKey, uint32_t access, RegistryKey* key) override;
    void regCloseKey (RegistryKey) override {}
    ModuleHandle loadLibraryExW (const wchar_t*, uint32_t) override { return nullptr; }
    void* getProcAddress (ModuleHandle, const char*) override { return nullptr; }
    void freeLibrary (ModuleHandle) override {}
};

} // namespace fakemf
