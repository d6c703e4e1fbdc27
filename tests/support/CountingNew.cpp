/*
 * Counts calls of the global operator new in a thread-local and serves them from malloc, deletes
 * from free.
 */
#include "CountingNew.h"

#include <cstdlib>
#include <new>

namespace
{
thread_local long allocations = 0;
}

long testsupport::allocationsOnThisThread() noexcept { return allocations; }

void* operator new (std::size_t size)
{
    ++allocations;

    // malloc (0) may return null, which would throw here, so zero asks for 1 byte.
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}

void operator delete (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
