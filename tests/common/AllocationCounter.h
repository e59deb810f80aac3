#pragma once

// Counts heap allocations made by the current thread inside a scope, to check that
// real-time code (processBlock and friends) never allocates:
//
//     testalloc::ScopedAllocationCounter counter;
//     node.processBlock (buffer, midi);
//     EXPECT_EQ (counter.count(), 0);
//
// The counting needs the global operator new/delete replaced in the test executable:
// expand CORVAN_DEFINE_ALLOCATION_HOOKS() in exactly ONE .cpp file of each executable
// that uses the counter (for example tests/<suite>/AllocationHooks.cpp). Without the
// hooks every count stays 0. The hooks forward to malloc/free and only count; other
// threads and code outside a counting scope are unaffected.

#include <cstddef>
#include <cstdlib>
#include <new>

namespace testalloc
{
struct ThreadState
{
    bool counting = false;
    long long allocations = 0;
};

inline ThreadState& threadState() noexcept
{
    static thread_local ThreadState state;
    return state;
}

inline void noteAllocation() noexcept
{
    auto& s = threadState();
    if (s.counting)
        ++s.allocations;
}

/** Counts this thread's allocations from construction to destruction (or to count()).
    Scopes nest: an inner scope's allocations also count in the outer one. */
class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter() noexcept
        : wasCounting (threadState().counting), startCount (threadState().allocations)
    {
        threadState().counting = true;
    }

    ~ScopedAllocationCounter() { threadState().counting = wasCounting; }

    long long count() const noexcept { return threadState().allocations - startCount; }

    ScopedAllocationCounter (const ScopedAllocationCounter&) = delete;
    ScopedAllocationCounter& operator= (const ScopedAllocationCounter&) = delete;

private:
    bool wasCounting;
    long long startCount;
};

inline void* allocate (std::size_t size)
{
    noteAllocation();
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

inline void* allocateAligned (std::size_t size, std::size_t alignment)
{
    noteAllocation();
    void* p = nullptr;
    if (alignment < sizeof (void*))
        alignment = sizeof (void*);
    if (posix_memalign (&p, alignment, size == 0 ? 1 : size) != 0)
        throw std::bad_alloc();
    return p;
}
} // namespace testalloc

#define CORVAN_DEFINE_ALLOCATION_HOOKS()                                                                              \
    void* operator new (std::size_t n) { return testalloc::allocate (n); }                                           \
    void* operator new[] (std::size_t n) { return testalloc::allocate (n); }                                         \
    void* operator new (std::size_t n, std::align_val_t a) { return testalloc::allocateAligned (n, (std::size_t) a); } \
    void* operator new[] (std::size_t n, std::align_val_t a) { return testalloc::allocateAligned (n, (std::size_t) a); } \
    void* operator new (std::size_t n, const std::nothrow_t&) noexcept                                               \
    {                                                                                                                 \
        try { return testalloc::allocate (n); } catch (...) { return nullptr; }                                       \
    }                                                                                                                 \
    void* operator new[] (std::size_t n, const std::nothrow_t&) noexcept                                             \
    {                                                                                                                 \
        try { return testalloc::allocate (n); } catch (...) { return nullptr; }                                       \
    }                                                                                                                 \
    void operator delete (void* p) noexcept { std::free (p); }                                                       \
    void operator delete[] (void* p) noexcept { std::free (p); }                                                     \
    void operator delete (void* p, std::size_t) noexcept { std::free (p); }                                          \
    void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }                                        \
    void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }                                     \
    void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }                                   \
    void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }                        \
    void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }                      \
    void operator delete (void* p, const std::nothrow_t&) noexcept { std::free (p); }                                \
    void operator delete[] (void* p, const std::nothrow_t&) noexcept { std::free (p); }
