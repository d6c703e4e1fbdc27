#pragma once

// Linking morvanix_counting_new replaces the global operator new/delete of a
// test binary with ones that count allocations per thread, so a test can show
// that a call allocates nothing (or exactly what it should).
namespace testsupport
{
    // Allocations made on the calling thread since it started.
    long allocationsOnThisThread() noexcept;
}
