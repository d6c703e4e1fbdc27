#include "UpdateChecker.h"

#include "platform/ModulePin.h"
#include "platform/SteadyClock.h"

#include <algorithm>
#include <system_error>
#include <thread>

namespace cw
{

const std::string_view UpdateChecker::baseUrl { MORVANIX_SITE_URL };

UpdateChecker& UpdateChecker::instance()
{
    static UpdateChecker* const checker = new UpdateChecker ([] { return int64_t (steadyNanoseconds()); }, httpsGet);
    return *checker;
}

UpdateChecker::UpdateChecker (Clock clockToUse, Transport transportToUse)
    : clock (std::move (clockToUse)), transport (std::move (transportToUse))
{
}

std::string UpdateChecker::releasePageUrl (bool japanese)
{
    return std::string (baseUrl) + (japanese ? "#release" : "en/#release");
}

void UpdateChecker::setEnabled (bool on)
{
    const std::lock_guard<std::mutex> lock (mutex);

    if (checksEnabled.exchange (on, std::memory_order_seq_cst) != on)
    {
        generation.fetch_add (1, std::memory_order_seq_cst);
        result = {};
        nextCheckNs = 0;
    }
}

bool UpdateChecker::enabled() const noexcept
{
    return checksEnabled.load (std::memory_order_seq_cst);
}

UpdateResult UpdateChecker::poll()
{
    UpdateResult copy;
    bool start = false;

    {
        const std::lock_guard<std::mutex> lock (mutex);

        if (! checksEnabled.load (std::memory_order_seq_cst))
            return {};

        const int64_t now = clock();

        if (! running && now >= nextCheckNs)
        {
            // Set first, so that a check that cannot start is retried one
            // spacing later.
            nextCheckNs = now + attemptSpacingNs;
            running = true;
            runningGeneration = generation.load (std::memory_order_seq_cst);
            start = true;
        }

        copy = result;
    }

    // Outside the mutex: the pin may wait for the dynamic loader's lock.
    // `running` keeps another poll from starting a second thread meanwhile.
    if (start && ! startCheckThread())
    {
        const std::lock_guard<std::mutex> lock (mutex);
        running = false;
        idle.notify_all();
    }

    return copy;
}

bool UpdateChecker::waitUntilIdle (std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock (mutex);
    return idle.wait_for (lock, timeout, [this] { return ! running; });
}

bool UpdateChecker::startCheckThread()
{
    if (! pinThisModule())
        return false;

    try
    {
        std::thread (threadMain, this).detach();
        return true;
    }
    catch (const std::exception&) // std::system_error: no thread; the pin is for good anyway
    {
        return false;
    }
}

// [update thread] The module stays pinned after this returns; there is nothing
// to release.
void UpdateChecker::threadMain (UpdateChecker* checker)
{
    checker->runCheck();
}

// [update thread]
void UpdateChecker::runCheck()
{
    UpdateResult found;

    try
    {
        found = fetchPage();
    }
    catch (...)
    {
        found = {};
    }

    const std::lock_guard<std::mutex> lock (mutex);

    // A check from before the last change of the setting stores nothing and
    // leaves the schedule that change set.
    if (generation.load (std::memory_order_seq_cst) == runningGeneration && checksEnabled.load (std::memory_order_seq_cst))
    {
        nextCheckNs = clock() + (found.found ? successSpacingNs : attemptSpacingNs);

        if (found.found)
            result = std::move (found);
    }

    // The last access to this object: a waiter may destroy a test's checker
    // as soon as the mutex is free.
    running = false;
    idle.notify_all();
}

// [update thread]
UpdateResult UpdateChecker::fetchPage()
{
    deadlineNs = clock() + checkDeadlineNs;

    if (shouldAbort())
        return {};

    HttpsGetOptions options;
    options.timeoutMs = std::max<int64_t> (1, (deadlineNs - clock()) / 1000000);
    options.maxBodyBytes = maxPageBytes;
    options.shouldAbort = [this] { return shouldAbort(); };

    std::string body;

    if (! transport (std::string (baseUrl), options, body))
        return {};

    return parsePage (body);
}

// [update thread] no lock: runningGeneration does not change while the thread
// runs, and deadlineNs belongs to this thread.
bool UpdateChecker::shouldAbort() const
{
    return generation.load (std::memory_order_seq_cst) != runningGeneration
        || ! checksEnabled.load (std::memory_order_seq_cst)
        || clock() >= deadlineNs;
}

} // namespace cw
