#pragma once

#include "platform/MfTypes.h"

#include <cstdint>

namespace cw
{

// The system calls of the AAC-LC preview and its availability probe: COM,
// the system folder, the class registrations and the runtime module. The
// codec object and the probe take one of these; the process uses the
// platform's (mediaFoundationRuntime), tests pass a fake.
class MfRuntime
{
public:
    using ModuleHandle = void*;
    using RegistryKey = void*;

    virtual ~MfRuntime() = default;

    // Per thread: S_OK for the first, S_FALSE when already initialised.
    virtual HRESULT coInitializeEx (uint32_t coInit) = 0;
    virtual void coUninitialize() = 0;
    virtual HRESULT coCreateInstance (const GUID& classId, uint32_t context, const GUID& interfaceId, void** object) = 0;

    // As GetSystemDirectoryW: the length without the terminator, or the size
    // needed when the buffer is too small, 0 on failure.
    virtual uint32_t getSystemDirectoryW (wchar_t* buffer, uint32_t size) = 0;
    virtual uint32_t getFileAttributesW (const wchar_t* path) = 0;

    // A key under HKEY_CLASSES_ROOT; 0 on success, a Windows error code else.
    virtual long regOpenKeyExW (const wchar_t* subKey, uint32_t access, RegistryKey* key) = 0;
    virtual void regCloseKey (RegistryKey key) = 0;

    virtual ModuleHandle loadLibraryExW (const wchar_t* name, uint32_t flags) = 0;
    virtual void* getProcAddress (ModuleHandle module, const char* name) = 0;
    virtual void freeLibrary (ModuleHandle module) = 0;
};

// This platform's runtime, one per process. [any thread]
MfRuntime& mediaFoundationRuntime() noexcept;

// Replaces the process's runtime, for test executables that put the probe
// on a folder of their choosing. Only before anything has used it.
void useMediaFoundationRuntime (MfRuntime& runtime) noexcept;

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" into `text`; the characters
// written with the terminator (39), or 0 when `capacity` is too small.
// [any thread] no allocation
int stringFromGuid2 (const GUID& id, wchar_t* text, int capacity) noexcept;

} // namespace cw
