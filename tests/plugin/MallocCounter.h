#pragma once

// Counts the C heap calls (malloc, calloc, realloc, aligned forms) that the current
// thread makes while counting is on, whoever makes them: the test program, JUCE's host
// code or the loaded plug-in bundle (operator new ends in malloc too). The hooks are in
// MallocCounter.cpp; the program is linked with exported symbols so that the bundle's
// calls reach them.
//
// AddressSanitizer and ThreadSanitizer bring their own allocator, which must own every
// heap call from the first one on: a build with either has no hooks, available() is
// false and count() stays 0. Tests that check a count skip that check there.

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 #define CORVAN_MALLOC_COUNTER 0
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
  #define CORVAN_MALLOC_COUNTER 0
 #endif
#endif

#ifndef CORVAN_MALLOC_COUNTER
 #define CORVAN_MALLOC_COUNTER 1
#endif

namespace malloccount
{
/** False in a sanitizer build, where nothing is counted. */
constexpr bool available() noexcept { return CORVAN_MALLOC_COUNTER != 0; }

/** Why counts are unavailable, for a test's skip message. */
constexpr const char* unavailableReason() noexcept
{
    return "heap calls are not counted in a sanitizer build (its runtime owns malloc from start-up); "
           "the normal build checks the count";
}

void setCounting (bool on) noexcept;
long long count() noexcept;
void reset() noexcept;
} // namespace malloccount
