// A host unloads the plug-in while a check is stalled on the network: the
// module must stay mapped until the check thread has left its code.
#include "TestPki.h"
#include "TlsTestServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <dirent.h>
#include <dlfcn.h>
#include <mutex>
#include <thread>

namespace
{

using namespace std::chrono_literals;

int threadCount()
{
    int n = 0;

    if (DIR* tasks = opendir ("/proc/self/task"))
    {
        while (const dirent* entry = readdir (tasks))
            n += entry->d_name[0] != '.';

        closedir (tasks);
    }

    return n;
}

TEST (ModuleLifetime, UnloadWhileACheckRuns)
{
    cw::test::TestPki pki (MORVANIX_TEST_HOST);

    std::mutex mutex;
    std::condition_variable changed;
    bool stalled = false;

    // Headers, then nothing: the client gives up after its 2 s stall limit.
    cw::test::ServerScript script;
    script.response = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n";
    script.then = cw::test::ServerScript::Then::silence;
    script.afterResponse = [&]
    {
        const std::lock_guard<std::mutex> lock (mutex);
        stalled = true;
        changed.notify_all();
    };
    cw::test::TlsTestServer server (pki, script);

    void* module = dlopen (MORVANIX_LIFETIME_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE (module, nullptr) << dlerror();

    using Start = void (*) (const char*, const char*);
    using WaitIdle = bool (*) (int);
    const auto start = reinterpret_cast<Start> (dlsym (module, "morvanixLifetimeStart"));
    const auto waitIdle = reinterpret_cast<WaitIdle> (dlsym (module, "morvanixLifetimeWaitIdle"));
    ASSERT_NE (start, nullptr);
    ASSERT_NE (waitIdle, nullptr);

    const int threadsBefore = threadCount();
    start (pki.caFile().c_str(), server.address().c_str());

    {
        std::unique_lock<std::mutex> lock (mutex);
        ASSERT_TRUE (changed.wait_for (lock, 10s, [&] { return stalled; }));
    }

    // The host's last reference goes while the check waits for the body.
    ASSERT_EQ (dlclose (module), 0);
    void* again = dlopen (MORVANIX_LIFETIME_MODULE, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE (again, nullptr) << "unmapped under a running check";

    if (again != nullptr)
        dlclose (again);

    // The check ends on its own, stored nothing, and its thread exits
    // through the module's code.
    EXPECT_TRUE (waitIdle (10000));

    for (int i = 0; i < 1000 && threadCount() > threadsBefore; ++i)
        std::this_thread::sleep_for (10ms);

    EXPECT_EQ (threadCount(), threadsBefore);
}

} // namespace
