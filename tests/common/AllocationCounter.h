#pragma once

// Counts heap use and lock waits made by the current thread inside a scope, to check
// that real-time code (processBlock, parameter callbacks) never allocates, frees or
// waits for a lock:
//
//     testalloc::ScopedAllocationCounter counter;
//     node.processBlock (buffer, midi);
//     EXPECT_EQ (counter.count(), 0);
//     EXPECT_EQ (counter.lockWaits(), 0);
//
// The counting needs hooks in the test executable: expand CORVAN_DEFINE_ALLOCATION_HOOKS()
// in exactly ONE .cpp file of each executable that uses the counter (for example
// tests/<suite>/AllocationHooks.cpp). Without the hooks every count stays 0.
//
// The hooks replace the global operator new/delete and interpose the C allocator
// (malloc, calloc, realloc, free, posix_memalign, aligned_alloc, memalign, valloc):
// JUCE's heap blocks and third-party code call malloc directly. They forward to glibc's
// own allocator and only count. pthread_mutex_lock is interposed as well: inside a
// counting scope a lock that is held by another thread (so that taking it has to wait)
// counts as a lock wait. Other threads and code outside a counting scope are
// unaffected. Sanitizer builds bring their own allocator and lock interceptors: there
// only operator new is counted.

#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
 #define CORVAN_ALLOCATION_HOOKS_SEE_MALLOC 0
#elif defined(__has_feature)
 #if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
  #define CORVAN_ALLOCATION_HOOKS_SEE_MALLOC 0
 #endif
#endif

#ifndef CORVAN_ALLOCATION_HOOKS_SEE_MALLOC
 #if defined(__GLIBC__) || defined(__linux__)
  #define CORVAN_ALLOCATION_HOOKS_SEE_MALLOC 1
 #else
  #define CORVAN_ALLOCATION_HOOKS_SEE_MALLOC 0
 #endif
#endif

#if CORVAN_ALLOCATION_HOOKS_SEE_MALLOC
 #include <atomic>
 #include <cerrno>
 #include <dlfcn.h>
 #include <pthread.h>

extern "C"
{
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);
void __libc_free (void*);
}
#endif

namespace testalloc
{
struct ThreadState
{
    bool counting = false;
    long long allocations = 0;
    long long lockWaits = 0;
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

inline bool isCounting() noexcept { return threadState().counting; }

inline void noteLockWait() noexcept { ++threadState().lockWaits; }

/** Counts this thread's allocations and frees (count()) and its waits for a lock held
    by another thread (lockWaits()) from construction to destruction. Scopes nest: an
    inner scope's counts also count in the outer one. */
class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter() noexcept
        : wasCounting (threadState().counting),
          startCount (threadState().allocations),
          startWaits (threadState().lockWaits)
    {
        threadState().counting = true;
    }

    ~ScopedAllocationCounter() { threadState().counting = wasCounting; }

    long long count() const noexcept { return threadState().allocations - startCount; }
    long long lockWaits() const noexcept { return threadState().lockWaits - startWaits; }

    ScopedAllocationCounter (const ScopedAllocationCounter&) = delete;
    ScopedAllocationCounter& operator= (const ScopedAllocationCounter&) = delete;

private:
    bool wasCounting;
    long long startCount, startWaits;
};

/** True when the hooks see malloc and lock waits, not only operator new. */
constexpr bool hooksSeeMalloc() noexcept { return CORVAN_ALLOCATION_HOOKS_SEE_MALLOC != 0; }

// Where the hooks see malloc, operator new goes through it and counts there.
inline void* allocate (std::size_t size)
{
    if constexpr (! hooksSeeMalloc())
        noteAllocation();
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

inline void* allocateAligned (std::size_t size, std::size_t alignment)
{
    if constexpr (! hooksSeeMalloc())
        noteAllocation();
    void* p = nullptr;
    if (alignment < sizeof (void*))
        alignment = sizeof (void*);
    if (posix_memalign (&p, alignment, size == 0 ? 1 : size) != 0)
        throw std::bad_alloc();
    return p;
}

#if CORVAN_ALLOCATION_HOOKS_SEE_MALLOC
using MutexFunction = int (*) (pthread_mutex_t*);

// Looked up on first use without a guarded static (the guard itself may lock a mutex).
inline MutexFunction lookUp (std::atomic<MutexFunction>& slot, const char* name) noexcept
{
    auto f = slot.load (std::memory_order_acquire);
    if (f == nullptr)
    {
        f = reinterpret_cast<MutexFunction> (dlsym (RTLD_NEXT, name));
        slot.store (f, std::memory_order_release);
    }
    return f;
}

inline std::atomic<MutexFunction> lockSlot { nullptr }, tryLockSlot { nullptr };

inline MutexFunction realMutexLock() noexcept { return lookUp (lockSlot, "pthread_mutex_lock"); }
inline MutexFunction realMutexTryLock() noexcept { return lookUp (tryLockSlot, "pthread_mutex_trylock"); }
#endif
} // namespace testalloc

#if CORVAN_ALLOCATION_HOOKS_SEE_MALLOC
 // The C allocator and the mutex lock, interposed for the whole process (the executable's
 // definitions come first in symbol lookup, for shared libraries and plug-ins as well).
 #define CORVAN_DEFINE_C_ALLOCATION_HOOKS()                                                                   \
    extern "C" void* malloc (size_t n)                                                                        \
    {                                                                                                         \
        testalloc::noteAllocation();                                                                          \
        return __libc_malloc (n);                                                                             \
    }                                                                                                         \
    extern "C" void* calloc (size_t n, size_t size)                                                           \
    {                                                                                                         \
        testalloc::noteAllocation();                                                                          \
        return __libc_calloc (n, size);                                                                       \
    }                                                                                                         \
    extern "C" void* realloc (void* p, size_t n)                                                              \
    {                                                                                                         \
        testalloc::noteAllocation();                                                                          \
        return __libc_realloc (p, n);                                                                         \
    }                                                                                                         \
    extern "C" void free (void* p)                                                                            \
    {                                                                                                         \
        if (p != nullptr)                                                                                     \
            testalloc::noteAllocation();                                                                      \
        __libc_free (p);                                                                                      \
    }                                                                                                         \
    extern "C" void* memalign (size_t alignment, size_t n)                                                    \
    {                                                                                                         \
        testalloc::noteAllocation();                                                                          \
        return __libc_memalign (alignment, n);                                                                \
    }                                                                                                         \
    extern "C" void* aligned_alloc (size_t alignment, size_t n)                                               \
    {                                                                                                         \
        testalloc::noteAllocation();                                                                          \
        return __libc_memalign (alignment, n);                                                                \
    }                                                                                                         \
    extern "C" void* valloc (size_t n)                                                                        \
    {                                                                                                         \
        testalloc::noteAllocation();                                                                          \
        return __libc_memalign (4096, n);                                                                     \
    }                                                                                                         \
    extern "C" int posix_memalign (void** out, size_t alignment, size_t n)                                    \
    {                                                                                                         \
        if (alignment < sizeof (void*) || (alignment & (alignment - 1)) != 0)                                 \
            return EINVAL;                                                                                    \
        testalloc::noteAllocation();                                                                          \
        void* p = __libc_memalign (alignment, n);                                                             \
        if (p == nullptr)                                                                                     \
            return ENOMEM;                                                                                    \
        *out = p;                                                                                             \
        return 0;                                                                                             \
    }                                                                                                         \
    extern "C" int pthread_mutex_lock (pthread_mutex_t* m)                                                    \
    {                                                                                                         \
        if (testalloc::isCounting())                                                                          \
        {                                                                                                     \
            if (auto tryLock = testalloc::realMutexTryLock(); tryLock != nullptr && tryLock (m) == 0)         \
                return 0;                                                                                     \
            testalloc::noteLockWait();                                                                        \
        }                                                                                                     \
        return testalloc::realMutexLock() (m);                                                                \
    }                                                                                                         \
    namespace testalloc                                                                                       \
    {                                                                                                         \
    /* Resolved before any test runs, not inside a first lock. */                                            \
    [[maybe_unused]] static const bool mutexFunctionsResolved = realMutexLock() != nullptr && realMutexTryLock() != nullptr; \
    }
#else
 #define CORVAN_DEFINE_C_ALLOCATION_HOOKS()
#endif

#define CORVAN_DEFINE_ALLOCATION_HOOKS()                                                                              \
    CORVAN_DEFINE_C_ALLOCATION_HOOKS()                                                                                \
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
