#pragma once

#include <cstdint>

namespace cw
{

// The one monotonic clock of packet time stamps, clock-ping replies and the
// link thread's timing, in nanoseconds since an arbitrary start.
// [any thread, audio thread included] wait-free, no allocation, no lock.
uint64_t steadyNanoseconds() noexcept;

} // namespace cw
