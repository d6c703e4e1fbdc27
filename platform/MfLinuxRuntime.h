#pragma once

#include "platform/MfRuntime.h"

#include <string>

namespace cw
{

// The runtime on Linux: COM as a per-thread count, the system folder as
// Debian's multiarch library folder, "mfplat.dll" as libavcodec's file for
// the headers' major version there (opened by absolute path only), the two
// transform classes as a fixed table, and the transforms over libavcodec's
// native AAC encoder and decoder. Nothing links libavcodec: without the
// file the probe says no and the plug-in runs without AAC-LC. FFmpeg's
// process-wide log settings are left alone; the host may use the library.
class MfLinuxRuntime final : public MfRuntime
{
public:
    // folder: where the library file is looked for; the build's multiarch
    // library folder by default.
    MfLinuxRuntime();
    explicit MfLinuxRuntime (std::string folder);

    // The library file's name, e.g. "libavcodec.so.59".
    static const char* libraryFileName() noexcept;
    static const char* defaultFolder() noexcept;

    HRESULT coInitializeEx (uint32_t coInit) override;
    void coUninitialize() override;
    HRESULT coCreateInstance (const GUID& classId, uint32_t context, const GUID& interfaceId, void** object) override;
    uint32_t getSystemDirectoryW (wchar_t* buffer, uint32_t size) override;
    uint32_t getFileAttributesW (const wchar_t* path) override;
    long regOpenKeyExW (const wchar_t* subKey, uint32_t access, RegistryKey* key) override;
    void regCloseKey (RegistryKey key) override;
    ModuleHandle loadLibraryExW (const wchar_t* name, uint32_t flags) override;
    void* getProcAddress (ModuleHandle module, const char* name) override;
    void freeLibrary (ModuleHandle module) override;

    // The layer's counts, for tests: this thread's COM initialisations and
    // the process's Media Foundation starts, and the transforms, samples,
    // buffers and media types alive in the process. [any thread]
    static int comCountOnThisThread() noexcept;
    static int startupCount() noexcept;
    static int liveObjects() noexcept;

private:
    std::string folder;
    std::string libraryPath;
};

} // namespace cw
