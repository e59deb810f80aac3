#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

namespace qolt
{
/** Relative-and-absolute tolerant float comparison that behaves the same for
    negative and positive values (JUCE 7.0.5's approximatelyEqual does not). */
template <typename T>
inline bool nearlyEqual (T a, T b) noexcept
{
    const T diff = std::abs (a - b);
    if (diff <= std::numeric_limits<T>::min())
        return true;
    const T scale = std::max (std::abs (a), std::abs (b));
    return diff <= std::numeric_limits<T>::epsilon() * scale;
}
} // namespace qolt
