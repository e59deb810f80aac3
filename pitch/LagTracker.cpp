#include "pitch/LagTracker.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
constexpr double snapLimit = 1.0e-10;
constexpr double noDiff = 1.0e10;
} // namespace

LagTracker::LagTracker()
    : mirror ((size_t) historySize * 2 + 16, 0.0f),
      energy ((size_t) highestLag + 1, 0.0),
      correlation ((size_t) highestLag + 1, 0.0)
{
    reset();
}

void LagTracker::reset() noexcept
{
    std::fill (mirror.begin(), mirror.end(), 0.0f);
    std::fill (energy.begin(), energy.end(), 0.0);
    std::fill (correlation.begin(), correlation.end(), 0.0);
    readPos = 0;
    lastSample = 0.0f;
    sameSignRun = 0;
    zeroRun = historySize;
}

void LagTracker::setLimits (int a, int b) noexcept
{
    a = std::clamp (a, lowestLag, highestLag);
    b = std::clamp (b, a, highestLag);
    minLag = a;
    maxLag = b;
    reset();
}

//==============================================================================
void LagTracker::push (float x) noexcept
{
    if (std::abs (x) < 1.0e-10f)
        x = 0.0f;

    zeroRun = (x == 0.0f) ? zeroRun + 1 : 0;
    sameSignRun = (x * lastSample > 0.0f) ? sameSignRun + 1 : 0;
    lastSample = x;

    // The slot of the new sample; before it is stored, h[k] is the sample k back from x
    // (k = 1 .. 8192).
    const int p = (readPos - 1) & (historySize - 1);
    const float* h = mirror.data() + p;

    const int count = maxLag - minLag + 1;

    // Lags whose whole span (2L samples) is silent are exactly zero.
    int firstLive = 0;
    if (zeroRun > 2 * (std::int64_t) minLag)
    {
        const auto lastSilentLag = (int) std::min<std::int64_t> ((zeroRun - 1) / 2, (std::int64_t) maxLag);
        firstLive = lastSilentLag - minLag + 1;
        std::fill (energy.begin(), energy.begin() + firstLive, 0.0);
        std::fill (correlation.begin(), correlation.begin() + firstLive, 0.0);
    }

    if (firstLive < count)
    {
        const double xx = (double) (x * x);
        const double xd = (double) x;
        const float* ha = h + minLag;      // sample L back
        const float* hb = h + 2 * minLag;  // sample 2L back
        double* e = energy.data();
        double* c = correlation.data();

        for (int i = firstLive; i < count; ++i)
        {
            const double a = (double) ha[i];
            const double b = (double) hb[2 * i];
            const double ne = e[i] + (xx - b * b);
            const double nc = c[i] + a * (xd - b);
            e[i] = std::abs (ne) < snapLimit ? 0.0 : ne;
            c[i] = std::abs (nc) < snapLimit ? 0.0 : nc;
        }
    }

    mirror[(size_t) p] = x;
    mirror[(size_t) p + historySize] = x;
    readPos = p;
}

//==============================================================================
double LagTracker::energyAt (int lag) const noexcept
{
    if (lag < 1)
        return 0.0;

    const int n = 2 * std::min (lag, highestLag);
    const float* h = mirror.data() + readPos;
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    int k = 0;

    for (; k + 4 <= n; k += 4)
    {
        const double a0 = h[k], a1 = h[k + 1], a2 = h[k + 2], a3 = h[k + 3];
        s0 += a0 * a0;
        s1 += a1 * a1;
        s2 += a2 * a2;
        s3 += a3 * a3;
    }

    for (; k < n; ++k)
        s0 += (double) h[k] * h[k];

    return (s0 + s1) + (s2 + s3);
}

double LagTracker::correlationAt (int lag) const noexcept
{
    if (lag < 1)
        return 0.0;

    const int n = std::min (lag, highestLag);
    const float* h = mirror.data() + readPos;
    const float* g = h + n;
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    int k = 0;

    for (; k + 4 <= n; k += 4)
    {
        s0 += (double) h[k] * g[k];
        s1 += (double) h[k + 1] * g[k + 1];
        s2 += (double) h[k + 2] * g[k + 2];
        s3 += (double) h[k + 3] * g[k + 3];
    }

    for (; k < n; ++k)
        s0 += (double) h[k] * g[k];

    return (s0 + s1) + (s2 + s3);
}

void LagTracker::computeLags (int firstIndex, int lastIndex) noexcept
{
    for (int i = firstIndex; i <= lastIndex; ++i)
    {
        energy[(size_t) i] = energyAt (minLag + i);
        correlation[(size_t) i] = correlationAt (minLag + i);
    }
}

//==============================================================================
void LagTracker::setWindow (int a, int b) noexcept
{
    // Keep the window inside the measurable range, preserving its width where possible.
    b = std::max (a, b);
    const int width = std::min (b - a, highestLag - lowestLag);
    if (a < lowestLag)
        a = lowestLag;
    if (a + width > highestLag)
        a = highestLag - width;
    b = a + width;

    if (a == minLag && b == maxLag)
        return;

    if (b - a == maxLag - minLag)
    {
        if (minLag < a && a < maxLag)
        {
            shiftUp (a - minLag);
            return;
        }

        if (minLag < b && b < maxLag)
        {
            shiftDown (minLag - a);
            return;
        }
    }

    minLag = a;
    maxLag = b;
    computeLags (0, maxLag - minLag);
}

void LagTracker::shiftUp (int n) noexcept
{
    n = std::min (n, highestLag - maxLag);
    if (n < 1)
        return;

    const int count = maxLag - minLag + 1;
    const int kept = std::max (0, count - n);

    if (kept > 0)
    {
        std::memmove (energy.data(), energy.data() + n, (size_t) kept * sizeof (double));
        std::memmove (correlation.data(), correlation.data() + n, (size_t) kept * sizeof (double));
    }

    minLag += n;
    maxLag += n;
    computeLags (kept, count - 1);
}

void LagTracker::shiftDown (int n) noexcept
{
    n = std::min (n, minLag - lowestLag);
    if (n < 1)
        return;

    const int count = maxLag - minLag + 1;
    const int kept = std::max (0, count - n);

    if (kept > 0)
    {
        std::memmove (energy.data() + n, energy.data(), (size_t) kept * sizeof (double));
        std::memmove (correlation.data() + n, correlation.data(), (size_t) kept * sizeof (double));
    }

    minLag -= n;
    maxLag -= n;
    computeLags (0, count - kept - 1);
}

//==============================================================================
double LagTracker::getEnergy (int lag) const noexcept
{
    return lag >= minLag && lag <= maxLag ? energy[(size_t) (lag - minLag)] : 0.0;
}

double LagTracker::getCorrelation (int lag) const noexcept
{
    return lag >= minLag && lag <= maxLag ? correlation[(size_t) (lag - minLag)] : 0.0;
}

double LagTracker::normalisedDiffAt (int index) const noexcept
{
    const double e = energy[(size_t) index];
    // A silent lag has no meaningful ratio; it counts as the largest possible one.
    return e > 0.0 ? diffAt (index) / e : 2.0;
}

LagTracker::BestLag LagTracker::findBestLag (double eps) const noexcept
{
    BestLag result;
    const int count = maxLag - minLag + 1;
    double best = noDiff;
    int bestIndex = -1;

    for (int i = 0; i < count; ++i)
    {
        const double d = diffAt (i);
        if (d < eps * energy[(size_t) i] && d < best)
        {
            best = d;
            bestIndex = i;
        }
    }

    result.minDiff = best;

    if (bestIndex < 0)
        return result;

    result.lag = minLag + bestIndex;

    if (bestIndex > 0 && bestIndex < count - 1)
    {
        const double ym = diffAt (bestIndex - 1);
        const double y0 = diffAt (bestIndex);
        const double yp = diffAt (bestIndex + 1);
        const double delta = 0.5 * (ym - yp) / (ym - 2.0 * y0 + yp);

        if (std::isfinite (delta))
            result.fraction = std::clamp (delta, -1.0, 1.0);
    }

    return result;
}

LagTracker::TrackResult LagTracker::track (double eps) noexcept
{
    const auto best = findBestLag (eps);
    TrackResult result;
    result.minDiff = best.minDiff;

    if (best.lag < 0 || best.lag == minLag || best.lag == maxLag)
        return result;

    const int centre = (minLag + maxLag) / 2;

    if (best.lag < centre - 1)
        shiftDown (1);
    else if (best.lag > centre + 1)
        shiftUp (1);

    result.period = best.lag + best.fraction;
    return result;
}

LagTracker::Valleys LagTracker::findValleys (double eps) const noexcept
{
    Valleys result;
    const int count = maxLag - minLag + 1;
    const int halfWidth = (maxLag - minLag) / 2;

    int i = 0;
    while (i < count)
    {
        const int lag = minLag + i;

        if (requireZeroCrossing && lag < sameSignRun)
        {
            ++i;
            continue;
        }

        if (! (diffAt (i) < eps * energy[(size_t) i]))
        {
            ++i;
            continue;
        }

        int v = i;
        int next = i + 1;

        if (valleyMode == 1)
        {
            while (v + 1 < count && normalisedDiffAt (v + 1) <= normalisedDiffAt (v))
                ++v;

            next = v + 1;
            while (next < count && normalisedDiffAt (next) > normalisedDiffAt (next - 1)
                   && normalisedDiffAt (next) <= eps)
                ++next;
        }

        const int valleyLag = minLag + v;

        if (result.first >= 0)
        {
            result.second = valleyLag;
            break;
        }

        result.first = valleyLag;
        if (valleyLag >= halfWidth)
            break;

        i = next;
    }

    return result;
}
