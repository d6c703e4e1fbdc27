#pragma once

#include "platform/HttpsGet.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace cw
{

// What a look at the maker's download page found. Empty: "", 0, false, false.
struct UpdateResult
{
    std::string version; // x.y.z exactly as written in the newest download link
    int32_t build = 0;   // always 0 for the Windows link format
    bool found = false;  // the page held at least one valid download link
    bool newer = false;  // that link's version is newer than the plug-in's own

    friend bool operator== (const UpdateResult& a, const UpdateResult& b)
    {
        return a.version == b.version && a.build == b.build && a.found == b.found && a.newer == b.newer;
    }
};

// The process-wide look for a newer release on the maker's web site. While an
// editor shows, its refresh polls ten times a second; a due poll starts one
// short-lived thread that fetches the site's root page and parses it. The
// last successful result is kept and returned by every poll.
class UpdateChecker
{
public:
    // Steady-clock nanoseconds. [message thread] and [update thread]
    using Clock = std::function<int64_t()>;

    // One blocking GET of the root page; httpsGet in the plug-in.
    // [update thread]
    using Transport = std::function<bool (const std::string& url, const HttpsGetOptions&, std::string& body)>;

    // The maker's web site root: "https://", a lower-case host name, "/"
    // (the build setting MORVANIX_SITE_URL).
    static const std::string_view baseUrl;

    static constexpr int64_t attemptSpacingNs = int64_t (900) * 1000000000; // also the retry after a failure
    static constexpr int64_t successSpacingNs = int64_t (86400) * 1000000000;
    static constexpr int64_t checkDeadlineNs = int64_t (6) * 1000000000;    // from a check's start
    static constexpr size_t maxPageBytes = 524288;

    // The process-wide object, created on first use and never destroyed: a
    // detached check thread may still be using it when the module's static
    // destructors would run. [message thread]
    static UpdateChecker& instance();

    // A separate checker with its own clock and transport, for tests.
    UpdateChecker (Clock clock, Transport transport);

    UpdateChecker (const UpdateChecker&) = delete;
    UpdateChecker& operator= (const UpdateChecker&) = delete;

    // Switches checks on or off. A change invalidates a running check, clears
    // the stored result and makes the next check due at once.
    // [message thread] takes the mutex
    void setEnabled (bool on);

    // [any thread] no lock
    bool enabled() const noexcept;

    // Starts a check when one is due and none runs; returns a copy of the
    // stored result, or the empty result while checks are off.
    // [message thread] holds the mutex only to test the schedule and copy
    UpdateResult poll();

    // Waits until no check thread runs, at most `timeout`; true when none
    // runs. For tests; the plug-in never waits for a check.
    // [any thread but the update thread]
    bool waitUntilIdle (std::chrono::milliseconds timeout);

    // The release notes page: "#release" after the root for Japanese,
    // "en/#release" for English.
    static std::string releasePageUrl (bool japanese);

    // The newest Windows download link of a page body; the empty result for a
    // body of 0 or more than maxPageBytes bytes or one holding a 0x00 byte.
    // [any thread] allocates only the version text
    static UpdateResult parsePage (std::string_view body);

private:
    static void threadMain (UpdateChecker* checker);
    bool startCheckThread();
    void runCheck();
    UpdateResult fetchPage();
    bool shouldAbort() const;

    const Clock clock;
    const Transport transport;

    // Guards runningGeneration, running, nextCheckNs and result; serialises
    // setEnabled, poll and the end of a check.
    std::mutex mutex;
    std::condition_variable idle;

    // Checks on. Written by setEnabled under the mutex; read without it by the
    // update thread between steps. Sequentially consistent throughout.
    std::atomic<bool> checksEnabled { true };

    // +1 on every change of checksEnabled, written with it; same readers.
    std::atomic<int> generation { 0 };

    int runningGeneration = 0; // generation when the running check started; fixed while it runs
    bool running = false;      // a check thread exists
    int64_t nextCheckNs = 0;   // steady-clock time the next check is due; 0: at once
    UpdateResult result;       // of the last successful check

    int64_t deadlineNs = 0; // [update thread] only: the running check's deadline
};

} // namespace cw
