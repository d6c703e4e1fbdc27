// The checker's schedule on a test clock, with a fake site whose fetches
// block on the check thread until the test answers them.
#include "editor/UpdateChecker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>

namespace
{

using cw::UpdateChecker;
using cw::UpdateResult;
using namespace std::chrono_literals;

constexpr int64_t second = 1000000000;

std::string page (const char* version)
{
    return std::string ("<a href=\"/downloads/Morvanix-Windows-VST3-") + version + "-x64.zip\">";
}

struct Answer
{
    enum Kind { body, failure, exception } kind = failure;
    std::string text;
};

Answer pageWith (const char* version) { return { Answer::body, page (version) }; }

class FakeSite
{
public:
    UpdateChecker::Transport transport()
    {
        return [this] (const std::string& url, const cw::HttpsGetOptions& options, std::string& body)
        {
            return fetch (url, options, body);
        };
    }

    // [test thread] true once fetch number n (from 1) has started.
    bool waitForFetch (int n)
    {
        std::unique_lock<std::mutex> lock (mutex);
        return changed.wait_for (lock, 10s, [&] { return started >= n; });
    }

    // [test thread] answers the fetch that waits.
    void answer (Answer a)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        pending = std::move (a);
        answered = true;
        changed.notify_all();
    }

    int fetches()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return started;
    }

    // The running fetch's options; valid while it waits for its answer.
    cw::HttpsGetOptions options()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return lastOptions;
    }

    std::string url()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return lastUrl;
    }

    bool abortSeenAtAnswer()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return abortSeen;
    }

private:
    // [update thread]
    bool fetch (const std::string& url, const cw::HttpsGetOptions& options, std::string& body)
    {
        std::unique_lock<std::mutex> lock (mutex);
        ++started;
        lastUrl = url;
        lastOptions = options;
        changed.notify_all();
        changed.wait (lock, [&] { return answered; });
        answered = false;
        abortSeen = options.shouldAbort();

        if (pending.kind == Answer::exception)
            throw std::runtime_error ("fetch failed");

        body = pending.text;
        return pending.kind == Answer::body;
    }

    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;
    bool answered = false;
    bool abortSeen = false;
    Answer pending;
    std::string lastUrl;
    cw::HttpsGetOptions lastOptions;
};

class UpdateSchedule : public ::testing::Test
{
protected:
    ~UpdateSchedule() override
    {
        // The checker must outlive its thread.
        if (! checker.waitUntilIdle (0ms))
        {
            site.answer ({});
            EXPECT_TRUE (checker.waitUntilIdle (10s));
        }
    }

    // Polls at the current time; expects the poll to start fetch number n.
    UpdateResult pollStarting (int n)
    {
        const auto r = checker.poll();
        EXPECT_TRUE (site.waitForFetch (n));
        return r;
    }

    // Answers the waiting fetch at now + `after` and waits for the thread.
    void finish (Answer a, int64_t after = second)
    {
        now += after;
        site.answer (std::move (a));
        ASSERT_TRUE (checker.waitUntilIdle (10s));
    }

    // Due exactly at `at`: a poll 1 ns earlier starts nothing, one at `at`
    // starts the next fetch.
    void expectDueAt (int64_t at)
    {
        const int before = site.fetches();
        now = at - 1;
        checker.poll();
        EXPECT_EQ (site.fetches(), before) << "started 1 ns early";
        now = at;
        pollStarting (before + 1);
    }

    std::atomic<int64_t> now { 5 * second };
    FakeSite site;
    UpdateChecker checker { [this] { return now.load(); }, site.transport() };
};

const UpdateResult newer210 { "2.1.0", 0, true, true };

TEST_F (UpdateSchedule, SuccessIsKeptAndTheNextCheckIsADayLater)
{
    const int64_t start = now;
    EXPECT_EQ (pollStarting (1), UpdateResult {});
    EXPECT_EQ (site.url(), UpdateChecker::baseUrl);
    EXPECT_EQ (site.options().timeoutMs, 6000);
    EXPECT_EQ (site.options().maxBodyBytes, 524288u);

    // At most one thread, however late the polls while it runs.
    now = start + 2 * UpdateChecker::attemptSpacingNs;
    EXPECT_EQ (checker.poll(), UpdateResult {});
    EXPECT_EQ (site.fetches(), 1);

    finish (pageWith ("2.1.0"));
    EXPECT_EQ (checker.poll(), newer210);
    EXPECT_EQ (site.fetches(), 1);

    // The same version as the plug-in is a success too: stored, not newer.
    expectDueAt (now + UpdateChecker::successSpacingNs);
    finish (pageWith ("2.0.0"));
    EXPECT_EQ (checker.poll(), (UpdateResult { "2.0.0", 0, true, false }));
    expectDueAt (now + UpdateChecker::successSpacingNs);
}

TEST_F (UpdateSchedule, FailuresKeepTheResultAndRetry900sAfterTheyEnd)
{
    pollStarting (1);
    finish (pageWith ("2.1.0"));
    expectDueAt (now + UpdateChecker::successSpacingNs);

    const struct
    {
        const char* name;
        Answer answer;
    } failures[] = {
        { "transport failure", { Answer::failure, page ("3.0.0") } },
        { "exception", { Answer::exception, "" } },
        { "page without a link", { Answer::body, "<p>maintenance</p>" } },
        { "page with a 0x00 byte", { Answer::body, page ("3.0.0") + std::string (1, '\0') } },
    };

    for (const auto& f : failures)
    {
        SCOPED_TRACE (f.name);
        finish (f.answer, 3 * second);
        EXPECT_EQ (checker.poll(), newer210);
        expectDueAt (now + UpdateChecker::attemptSpacingNs);
    }
}

TEST_F (UpdateSchedule, DeadlineIsSixSecondsFromTheStart)
{
    const int64_t start = now;
    pollStarting (1);
    const auto options = site.options();

    now = start + UpdateChecker::checkDeadlineNs - 1;
    EXPECT_FALSE (options.shouldAbort());
    now = start + UpdateChecker::checkDeadlineNs;
    EXPECT_TRUE (options.shouldAbort());

    finish ({}, 0);
    expectDueAt (now + UpdateChecker::attemptSpacingNs);
}

TEST_F (UpdateSchedule, SwitchingOffDuringACheckStoresNothing)
{
    pollStarting (1);
    checker.setEnabled (false);
    EXPECT_FALSE (checker.enabled());
    EXPECT_EQ (checker.poll(), UpdateResult {});

    finish (pageWith ("2.1.0"));
    EXPECT_TRUE (site.abortSeenAtAnswer());

    for (int i = 0; i < 3; ++i, now += UpdateChecker::successSpacingNs)
        EXPECT_EQ (checker.poll(), UpdateResult {});

    EXPECT_EQ (site.fetches(), 1);

    // On again: due at once.
    checker.setEnabled (true);
    pollStarting (2);
    finish (pageWith ("2.1.0"));
    EXPECT_FALSE (site.abortSeenAtAnswer());
    EXPECT_EQ (checker.poll(), newer210);
}

TEST_F (UpdateSchedule, OffAndOnQuicklyInvalidatesTheRunningCheck)
{
    pollStarting (1);
    finish (pageWith ("2.1.0"));
    now += UpdateChecker::successSpacingNs;
    pollStarting (2);

    checker.setEnabled (false);
    checker.setEnabled (true);

    // Cleared at once; the running check still blocks a second thread.
    EXPECT_EQ (checker.poll(), UpdateResult {});
    EXPECT_EQ (site.fetches(), 2);

    finish (pageWith ("3.0.0"));
    EXPECT_TRUE (site.abortSeenAtAnswer());

    // The stale check stored nothing and left the "at once" of the change.
    EXPECT_EQ (pollStarting (3), UpdateResult {});
    finish (pageWith ("2.1.0"));
    EXPECT_EQ (checker.poll(), newer210);
}

TEST_F (UpdateSchedule, EnablingWhileEnabledChangesNothing)
{
    pollStarting (1);
    finish (pageWith ("2.1.0"));

    checker.setEnabled (true);
    EXPECT_EQ (checker.poll(), newer210);
    EXPECT_EQ (site.fetches(), 1);
}

TEST_F (UpdateSchedule, SwitchingOffClearsTheResultAndStopsPolls)
{
    pollStarting (1);
    finish (pageWith ("2.1.0"));

    checker.setEnabled (false);
    now += 10 * UpdateChecker::successSpacingNs;
    EXPECT_EQ (checker.poll(), UpdateResult {});
    EXPECT_EQ (site.fetches(), 1);

    checker.setEnabled (true);
    EXPECT_EQ (pollStarting (2), UpdateResult {});
}

} // namespace
