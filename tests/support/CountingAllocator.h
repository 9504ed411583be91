// Replaces the C library's allocation functions (malloc, calloc, realloc,
// memalign, aligned_alloc, posix_memalign; operator new allocates through
// malloc) with ones that count the calls a thread makes while its
// allocationcounter::counting is set, and then hand them to the C library's
// own. free is left to the binary: whoever counts releases replaces it too.
//
// Defines the functions themselves, so one source file of a binary, and only
// one, includes this header, after its other headers. The C library's own
// declarations come first, so that these definitions agree with them.
#pragma once

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <malloc.h>

extern "C"
{
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void* __libc_memalign (size_t, size_t);
}

namespace allocationcounter
{
    // Set on a thread while its allocations count.
    inline thread_local bool counting = false;

    // The allocations counted so far, on every thread.
    inline std::atomic<long> allocations { 0 };

    inline void countAllocation() noexcept
    {
        if (counting)
            allocations.fetch_add (1, std::memory_order_relaxed);
    }
}

extern "C"
{
    void* malloc (size_t size)                  { allocationcounter::countAllocation(); return __libc_malloc (size); }
    void* calloc (size_t count, size_t size)    { allocationcounter::countAllocation(); return __libc_calloc (count, size); }
    void* realloc (void* block, size_t size)    { allocationcounter::countAllocation(); return __libc_realloc (block, size); }
    void* memalign (size_t alignment, size_t size)      { allocationcounter::countAllocation(); return __libc_memalign (alignment, size); }
    void* aligned_alloc (size_t alignment, size_t size) { allocationcounter::countAllocation(); return __libc_memalign (alignment, size); }

    int posix_memalign (void** result, size_t alignment, size_t size)
    {
        allocationcounter::countAllocation();
        *result = __libc_memalign (alignment, size);
        return *result != nullptr ? 0 : ENOMEM;
    }
}
