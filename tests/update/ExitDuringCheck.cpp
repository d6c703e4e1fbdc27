// Quits the process with update checks still inside the HTTPS layer on
// detached threads, as a host does that exits while an editor's check runs.
//   exit_during_check CONNECT_TO CA_FILE|- THREADS DELAY_US|-
// Each thread repeats the check's request to the root page, sent to
// CONNECT_TO (address:port) in place of the site's host, trusting CA_FILE or,
// with "-", the system store. Once every thread has begun its first request
// the main thread waits DELAY_US microseconds, or with "-" until a byte or
// the end of stdin, and calls exit (0).
#include "editor/UpdateChecker.h"
#include "platform/HttpsGet.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace
{
    // Made with new and never destroyed, like everything a real check reads
    // that is not the HTTPS layer's own: only that layer's lifetime is on test.
    struct Request
    {
        std::string url;
        cw::HttpsGetOptions options;
        std::atomic<int> begun { 0 };
    };

    Request* request = nullptr;

    // [check thread]
    void check()
    {
        for (;;)
        {
            request->begun.fetch_add (1, std::memory_order_release);
            std::string body;
            cw::httpsGet (request->url, request->options, body);
        }
    }
}

int main (int argc, char** argv)
{
    if (argc != 5)
    {
        std::fprintf (stderr, "usage: exit_during_check CONNECT_TO CA_FILE|- THREADS DELAY_US|-\n");
        return 2;
    }

    // Registered before any check runs, so it runs after the destructors of
    // every static object the checks create: the threads then go on for a
    // while among destroyed objects, as behind a host's slower exit, and a
    // sanitizer's report from one of them has time to be written in full.
    std::atexit ([] { std::this_thread::sleep_for (std::chrono::milliseconds (100)); });

    request = new Request;
    request->url = std::string (cw::UpdateChecker::baseUrl);
    request->options.timeoutMs = 10000;
    request->options.maxBodyBytes = cw::UpdateChecker::maxPageBytes;
    request->options.testConnectTo = argv[1];

    if (std::string (argv[2]) != "-")
        request->options.testCaFile = argv[2];

    const int threads = std::atoi (argv[3]);

    for (int i = 0; i < threads; ++i)
        std::thread (check).detach();

    while (request->begun.load (std::memory_order_acquire) < threads)
        std::this_thread::yield();

    if (std::string (argv[4]) == "-")
        std::getchar();
    else
        std::this_thread::sleep_for (std::chrono::microseconds (std::atol (argv[4])));

    std::exit (0);
}
