/*
 * Defines the C allocation functions so that they count calls and then forward to glibc's own
 * __libc_ entry points. Blocks still come from glibc's heap, so free needs no hook.
 */
#include "MallocCounter.h"

#include <cstddef>

#if CORVAN_MALLOC_COUNTER
extern "C"
{
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void* __libc_memalign (std::size_t, std::size_t);
}

namespace
{
// Both are per thread: a thread must switch counting on and read the total itself. Switching off
// keeps the total; only reset() clears it.
thread_local bool counting = false;
thread_local long long calls = 0;

inline void note() noexcept
{
    if (counting)
        ++calls;
}
} // namespace

namespace malloccount
{
void setCounting (bool on) noexcept { counting = on; }
long long count() noexcept { return calls; }
void reset() noexcept { calls = 0; }
} // namespace malloccount

extern "C"
{
void* malloc (std::size_t n)
{
    note();
    return __libc_malloc (n);
}

void* calloc (std::size_t n, std::size_t size)
{
    note();
    return __libc_calloc (n, size);
}

void* realloc (void* p, std::size_t n)
{
    note();
    return __libc_realloc (p, n);
}

void* memalign (std::size_t alignment, std::size_t n)
{
    note();
    return __libc_memalign (alignment, n);
}

void* aligned_alloc (std::size_t alignment, std::size_t n)
{
    note();
    return __libc_memalign (alignment, n);
}

int posix_memalign (void** out, std::size_t alignment, std::size_t n)
{
    note();
    void* p = __libc_memalign (alignment, n);
    // The error is returned, not set in errno, and *out stays untouched.
    if (p == nullptr)
        return 12; // ENOMEM
    *out = p;
    return 0;
}
}
#else
namespace malloccount
{
void setCounting (bool) noexcept {}
long long count() noexcept { return 0; }
void reset() noexcept {}
} // namespace malloccount
#endif
