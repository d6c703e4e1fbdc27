// A system without libavcodec, in an executable of its own: the process's
// availability answer is kept once, so this one is made with a runtime
// whose folder lacks the library file, installed before main.
#include "codec/CodecInstance.h"
#include "platform/MediaFoundationAac.h"
#include "platform/MfLinuxRuntime.h"
#include "plugin/CodecPresets.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{

// The platform's runtime on an empty folder, counting the probe's first step.
class CountingRuntime final : public cw::MfRuntime
{
public:
    cw::MfLinuxRuntime inner { "/nonexistent/morvanix" };
    // Atomic because the probe may run on any of the test's threads.
    std::atomic<int> folderCalls { 0 };

    cw::HRESULT coInitializeEx (uint32_t c) override { return inner.coInitializeEx (c); }
    void coUninitialize() override { inner.coUninitialize(); }
    cw::HRESULT coCreateInstance (const cw::GUID& a, uint32_t b, const cw::GUID& c, void** d) override { return inner.coCreateInstance (a, b, c, d); }
    // Counted, then forwarded, so the probe meets the inner runtime's behaviour and only the
    // number of attempts is observed.
    uint32_t getSystemDirectoryW (wchar_t* buffer, uint32_t size) override
    {
        folderCalls.fetch_add (1);
        return inner.getSystemDirectoryW (buffer, size);
    }
    uint32_t getFileAttributesW (const wchar_t* path) override { return inner.getFileAttributesW (path); }
    long regOpenKeyExW (const wchar_t* k, uint32_t a, RegistryKey* key) override { return inner.regOpenKeyExW (k, a, key); }
    void regCloseKey (RegistryKey key) override { inner.regCloseKey (key); }
    ModuleHandle loadLibraryExW (const wchar_t* n, uint32_t f) override { return inner.loadLibraryExW (n, f); }
    void* getProcAddress (ModuleHandle m, const char* n) override { return inner.getProcAddress (m, n); }
    void freeLibrary (ModuleHandle m) override { inner.freeLibrary (m); }
};

// A function-local static is built on first use, so the runtime is ready when the initialiser
// below needs it, whatever the order of globals.
CountingRuntime& runtime()
{
    static CountingRuntime r;
    return r;
}

// The comma expression registers the runtime during static initialisation and yields true. It must
// happen before the first availability question, as the answer isn't computed again.
const bool installed = (cw::useMediaFoundationRuntime (runtime()), true);

// Eight threads ask at once, held back by go so that their questions overlap as far as possible.
// They must agree on no, from a single probe.
TEST (AacUnavailable, OneAnswerAcrossThreadsAndNoAacInstance)
{
    ASSERT_TRUE (installed);
    std::atomic<bool> go { false };
    std::atomic<int> yes { 0 };
    std::vector<std::thread> threads;

    for (int i = 0; i < 8; ++i)
        threads.emplace_back ([&]
        {
            while (! go.load (std::memory_order_acquire)) {}
            if (cw::isMediaFoundationAacAvailable())
                yes.fetch_add (1);
        });

    go.store (true, std::memory_order_release);

    for (auto& t : threads)
        t.join();

    EXPECT_EQ (yes.load(), 0);
    EXPECT_EQ (runtime().folderCalls.load(), 1) << "computed once";
    EXPECT_EQ (cw::unavailableCodecGroups(), 0x8F4u);
    EXPECT_FALSE (cw::isPresetSelectable (80));
    // The refusal is limited: preset 80 gives no instance, while preset 71 is still created at the
    // same rate.
    EXPECT_EQ (cw::CodecInstance::create (80, 48000), nullptr);
    EXPECT_NE (cw::CodecInstance::create (71, 48000), nullptr) << "the rest of the preview runs";
    // Read again after the group, preset and instance queries, to show that none of them started
    // another probe.
    EXPECT_EQ (runtime().folderCalls.load(), 1);
}

} // namespace
