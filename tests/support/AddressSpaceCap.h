#pragma once

// Tests of what happens when a thread cannot be started: the process's
// address space is capped just above its use, so small allocations still
// succeed and a thread's stack does not fit. The check runs in a fresh copy
// of the test binary (a forked child could reuse a stack the C library
// keeps from an earlier test's thread). The sanitizers' shadow memory cannot
// live under such a cap, so callers skip under them.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport
{

// Caps the soft limit at the current use plus `headroom` bytes; the hard
// limit stays, so liftAddressSpaceCap can undo it. False when it could not.
inline bool capAddressSpace (rlim_t headroom = rlim_t (3) << 20)
{
    long pages = 0;

    if (FILE* f = std::fopen ("/proc/self/statm", "r"))
    {
        if (std::fscanf (f, "%ld", &pages) != 1)
            pages = 0;

        std::fclose (f);
    }

    rlimit limit {};

    if (pages <= 0 || ::getrlimit (RLIMIT_AS, &limit) != 0)
        return false;

    limit.rlim_cur = rlim_t (pages) * rlim_t (::sysconf (_SC_PAGESIZE)) + headroom;
    return ::setrlimit (RLIMIT_AS, &limit) == 0;
}

inline bool liftAddressSpaceCap()
{
    rlimit limit {};
    return ::getrlimit (RLIMIT_AS, &limit) == 0 && (limit.rlim_cur = limit.rlim_max, ::setrlimit (RLIMIT_AS, &limit) == 0);
}

// True inside the fresh copy started by runInFreshCopy.
inline bool isFreshCopy()
{
    return std::getenv ("MORVANIX_FRESH_COPY") != nullptr;
}

// Runs this binary again with only the test `suite.name` and returns its
// exit status (-1 when it did not exit normally). In the copy the test sees
// isFreshCopy() and reports by _exit.
inline int runInFreshCopy (const std::string& fullTestName)
{
    const pid_t child = ::fork();

    if (child == -1)
        return -1;

    if (child == 0)
    {
        ::setenv ("MORVANIX_FRESH_COPY", "1", 1);
        std::string filter = "--gtest_filter=" + fullTestName;
        char self[] = "/proc/self/exe";
        char* args[] = { self, filter.data(), nullptr };
        ::execv (self, args);
        ::_exit (127);
    }

    int status = 0;

    if (::waitpid (child, &status, 0) != child || ! WIFEXITED (status))
        return -1;

    return WEXITSTATUS (status);
}

} // namespace testsupport
