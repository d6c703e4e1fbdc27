#include "SteadyClock.h"

#include <time.h>

namespace cw
{

// CLOCK_MONOTONIC is served from the vDSO on Linux: no system call, no lock.
uint64_t steadyNanoseconds() noexcept
{
    timespec ts {};
    clock_gettime (CLOCK_MONOTONIC, &ts);
    return uint64_t (ts.tv_sec) * 1000000000u + uint64_t (ts.tv_nsec);
}

} // namespace cw
