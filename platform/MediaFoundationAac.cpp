/*
 * Decides whether AAC encoding and decoding can be used by asking an MfRuntime three things in
 * turn: the system folder, whether mfplat.dll exists in it, and whether both transform classes
 * have a registry key. The first failing step ends the probe with false, and nothing is loaded or
 * created. The process-wide answer is computed once and kept.
 */
#include "MediaFoundationAac.h"

#include "MfRuntime.h"

#include <cwchar>

namespace cw
{

namespace
{
    constexpr uint32_t pathCapacity = 260;
    constexpr uint32_t longestSystemFolder = 248;   // leaves room for "\mfplat.dll" and more
    constexpr int guidTextCapacity = 40;
    constexpr size_t keyCapacity = 80;

    // Bounded append, as wcscat_s: false (and the buffer unchanged) when the
    // result and its terminator would not fit in `capacity`.
    bool appendWide (wchar_t* buffer, size_t capacity, const wchar_t* tail) noexcept
    {
        const size_t used = std::wcslen (buffer);
        const size_t extra = std::wcslen (tail);

        if (used + extra + 1 > capacity)
            return false;

        std::wmemcpy (buffer + used, tail, extra + 1);
        return true;
    }

    bool classRegistered (MfRuntime& runtime, const GUID& classId) noexcept
    {
        wchar_t idText[guidTextCapacity] {};

        if (stringFromGuid2 (classId, idText, guidTextCapacity) == 0)
            return false;

        wchar_t key[keyCapacity] {};

        // 6 + 38 + 15 characters and the terminator take 60 of the 80.
        if (std::swprintf (key, keyCapacity, L"CLSID\\%ls\\InprocServer32", idText) <= 0)
            return false;

        MfRuntime::RegistryKey opened = nullptr;

        if (runtime.regOpenKeyExW (key, KEY_QUERY_VALUE, &opened) != 0)
            return false;

        runtime.regCloseKey (opened);
        return true;
    }
}

bool probeMediaFoundationAac (MfRuntime& runtime) noexcept
{
    wchar_t path[pathCapacity] {};
    const uint32_t length = runtime.getSystemDirectoryW (path, pathCapacity);

    // Zero is a failed call. The upper limit also catches a required size reported for a buffer
    // that is too small; 248 + 11 + 1 = 260 just fits.
    if (length < 1 || length > longestSystemFolder)
        return false;

    if (! appendWide (path, pathCapacity, L"\\mfplat.dll"))
        return false;

    if (runtime.getFileAttributesW (path) == INVALID_FILE_ATTRIBUTES)
        return false;

    return classRegistered (runtime, CLSID_AACMFTEncoder) && classRegistered (runtime, CLSID_MSAACDecMFT);
}

bool isMediaFoundationAacAvailable() noexcept
{
    static const bool available = probeMediaFoundationAac (mediaFoundationRuntime());
    return available;
}

} // namespace cw
