#pragma once

// Counts the C heap calls (malloc, calloc, realloc, aligned forms) that the current
// thread makes while counting is on, whoever makes them: the test program, JUCE's host
// code or the loaded plug-in bundle (operator new ends in malloc too). The hooks are in
// MallocCounter.cpp; the program is linked with exported symbols so that the bundle's
// calls reach them.

namespace malloccount
{
void setCounting (bool on) noexcept;
long long count() noexcept;
void reset() noexcept;
} // namespace malloccount
