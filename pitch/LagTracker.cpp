#include "pitch/LagTracker.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
 #define LAGTRACKER_X86 1
 #include <immintrin.h>
#else
 #define LAGTRACKER_X86 0
#endif

namespace
{
constexpr double snapLimit = 1.0e-10;
constexpr double noDiff = 1.0e10;

// Pending samples beyond this are not kept: the window is recomputed from the history.
constexpr int maxPending = LagTracker::maxPendingSamples;

inline double snapped (double v) noexcept { return std::abs (v) < snapLimit ? 0.0 : v; }

//==============================================================================
// Kernels. h[k] is the sample k back from the newest. For lags minLag .. minLag + count - 1
// and the `pending` newest samples (ages m = 0 .. pending - 1) they add
//     E(L) += sum over m of (h[m]^2 - h[m + 2L]^2)
//     C(L) += sum over m of h[m + L] * (h[m] - h[m + 2L])
// where `sumX2` is the sum of h[m]^2 over the pending samples.

[[maybe_unused]] void updateLagsScalar (const float* h, int pending, int minLag, int count, double* e, double* c, double sumX2) noexcept
{
    // Four independent lags per pass (the arrays and the ring are padded past the window's
    // end), written so that compilers can keep the four lanes in vector registers.
    for (int i = 0; i < count; i += 4)
    {
        const int lag = minLag + i;
        const float* pa = h + lag;
        const float* pb = h + 2 * lag;
        double eb[4] {}, cc[4] {};

        for (int m = 0; m < pending; ++m)
        {
            const double x = h[m];
            for (int j = 0; j < 4; ++j)
            {
                const double a = pa[m + j];
                const double b = pb[m + 2 * j];
                eb[j] += b * b;
                cc[j] += a * (x - b);
            }
        }

        for (int j = 0; j < 4; ++j)
        {
            e[i + j] = snapped (e[i + j] + (sumX2 - eb[j]));
            c[i + j] = snapped (c[i + j] + cc[j]);
        }
    }
}

double sumSquaresScalar (const float* h, int n) noexcept
{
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

double sumProductsScalar (const float* h, const float* g, int n) noexcept
{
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

#if LAGTRACKER_X86
inline __m128d snappedSse2 (__m128d v) noexcept
{
    const auto absMask = _mm_castsi128_pd (_mm_set1_epi64x (0x7fffffffffffffffLL));
    const auto keep = _mm_cmpge_pd (_mm_and_pd (v, absMask), _mm_set1_pd (snapLimit));
    return _mm_and_pd (v, keep);
}

/** Baseline x86-64 kernel: four lags per pass in two 2-lane vectors. */
void updateLagsSse2 (const float* h, int pending, int minLag, int count, double* e, double* c, double sumX2) noexcept
{
    const auto x2 = _mm_set1_pd (sumX2);

    for (int i = 0; i < count; i += 4)
    {
        const int lag = minLag + i;
        const float* pa = h + lag;
        const float* pb = h + 2 * lag;
        auto eb0 = _mm_setzero_pd(), eb1 = _mm_setzero_pd();
        auto cc0 = _mm_setzero_pd(), cc1 = _mm_setzero_pd();

        for (int m = 0; m < pending; ++m)
        {
            const auto x = _mm_set1_pd ((double) h[m]);
            const auto a4 = _mm_loadu_ps (pa + m);
            const auto b4 = _mm_shuffle_ps (_mm_loadu_ps (pb + m), _mm_loadu_ps (pb + m + 4), _MM_SHUFFLE (2, 0, 2, 0));
            const auto a0 = _mm_cvtps_pd (a4), a1 = _mm_cvtps_pd (_mm_movehl_ps (a4, a4));
            const auto b0 = _mm_cvtps_pd (b4), b1 = _mm_cvtps_pd (_mm_movehl_ps (b4, b4));
            eb0 = _mm_add_pd (eb0, _mm_mul_pd (b0, b0));
            eb1 = _mm_add_pd (eb1, _mm_mul_pd (b1, b1));
            cc0 = _mm_add_pd (cc0, _mm_mul_pd (a0, _mm_sub_pd (x, b0)));
            cc1 = _mm_add_pd (cc1, _mm_mul_pd (a1, _mm_sub_pd (x, b1)));
        }

        _mm_storeu_pd (e + i, snappedSse2 (_mm_add_pd (_mm_loadu_pd (e + i), _mm_sub_pd (x2, eb0))));
        _mm_storeu_pd (e + i + 2, snappedSse2 (_mm_add_pd (_mm_loadu_pd (e + i + 2), _mm_sub_pd (x2, eb1))));
        _mm_storeu_pd (c + i, snappedSse2 (_mm_add_pd (_mm_loadu_pd (c + i), cc0)));
        _mm_storeu_pd (c + i + 2, snappedSse2 (_mm_add_pd (_mm_loadu_pd (c + i + 2), cc1)));
    }
}

__attribute__ ((target ("avx2"))) inline __m256d snappedAvx (__m256d v) noexcept
{
    const auto absMask = _mm256_castsi256_pd (_mm256_set1_epi64x (0x7fffffffffffffffLL));
    const auto keep = _mm256_cmp_pd (_mm256_and_pd (v, absMask), _mm256_set1_pd (snapLimit), _CMP_GE_OQ);
    return _mm256_and_pd (v, keep);
}

__attribute__ ((target ("avx2,fma"))) inline void loadLags (const float* pa, const float* pb, __m256d& a, __m256d& b) noexcept
{
    a = _mm256_cvtps_pd (_mm_loadu_ps (pa));
    b = _mm256_cvtps_pd (_mm_shuffle_ps (_mm_loadu_ps (pb), _mm_loadu_ps (pb + 4), _MM_SHUFFLE (2, 0, 2, 0)));
}

__attribute__ ((target ("avx2,fma"))) void updateLagsAvx2 (const float* h, int pending, int minLag, int count,
                                                           double* e, double* c, double sumX2) noexcept
{
    const auto x2 = _mm256_set1_pd (sumX2);
    int i = 0;

    // Eight lags per pass where at least five remain, then chunks of four: the sum arrays
    // and the ring are padded for the lags beyond the window's end, whose results are
    // never read.
    for (; i + 4 < count; i += 8)
    {
        const int lag = minLag + i;
        const float* pa = h + lag;      // lags lag .. lag + 7, contiguous
        const float* pb = h + 2 * lag;  // every other sample
        auto eb0 = _mm256_setzero_pd(), eb1 = _mm256_setzero_pd();
        auto cc0 = _mm256_setzero_pd(), cc1 = _mm256_setzero_pd();

        for (int m = 0; m < pending; ++m)
        {
            const auto x = _mm256_set1_pd ((double) h[m]);
            __m256d a0, b0, a1, b1;
            loadLags (pa + m, pb + m, a0, b0);
            loadLags (pa + m + 4, pb + m + 8, a1, b1);
            eb0 = _mm256_fmadd_pd (b0, b0, eb0);
            eb1 = _mm256_fmadd_pd (b1, b1, eb1);
            cc0 = _mm256_fmadd_pd (a0, _mm256_sub_pd (x, b0), cc0);
            cc1 = _mm256_fmadd_pd (a1, _mm256_sub_pd (x, b1), cc1);
        }

        _mm256_storeu_pd (e + i, snappedAvx (_mm256_add_pd (_mm256_loadu_pd (e + i), _mm256_sub_pd (x2, eb0))));
        _mm256_storeu_pd (e + i + 4, snappedAvx (_mm256_add_pd (_mm256_loadu_pd (e + i + 4), _mm256_sub_pd (x2, eb1))));
        _mm256_storeu_pd (c + i, snappedAvx (_mm256_add_pd (_mm256_loadu_pd (c + i), cc0)));
        _mm256_storeu_pd (c + i + 4, snappedAvx (_mm256_add_pd (_mm256_loadu_pd (c + i + 4), cc1)));
    }

    for (; i < count; i += 4)
    {
        const int lag = minLag + i;
        const float* pa = h + lag;
        const float* pb = h + 2 * lag;
        auto eb = _mm256_setzero_pd();
        auto cc = _mm256_setzero_pd();

        for (int m = 0; m < pending; ++m)
        {
            const auto x = _mm256_set1_pd ((double) h[m]);
            __m256d a, b;
            loadLags (pa + m, pb + m, a, b);
            eb = _mm256_fmadd_pd (b, b, eb);
            cc = _mm256_fmadd_pd (a, _mm256_sub_pd (x, b), cc);
        }

        _mm256_storeu_pd (e + i, snappedAvx (_mm256_add_pd (_mm256_loadu_pd (e + i), _mm256_sub_pd (x2, eb))));
        _mm256_storeu_pd (c + i, snappedAvx (_mm256_add_pd (_mm256_loadu_pd (c + i), cc)));
    }
}

__attribute__ ((target ("avx2"))) double horizontalSum (__m256d v) noexcept
{
    const auto lo = _mm256_castpd256_pd128 (v);
    const auto hi = _mm256_extractf128_pd (v, 1);
    const auto s = _mm_add_pd (lo, hi);
    return _mm_cvtsd_f64 (_mm_add_sd (s, _mm_unpackhi_pd (s, s)));
}

__attribute__ ((target ("avx2"))) double sumSquaresAvx2 (const float* h, int n) noexcept
{
    auto s0 = _mm256_setzero_pd(), s1 = _mm256_setzero_pd();
    int k = 0;
    for (; k + 8 <= n; k += 8)
    {
        const auto a = _mm256_cvtps_pd (_mm_loadu_ps (h + k));
        const auto b = _mm256_cvtps_pd (_mm_loadu_ps (h + k + 4));
        s0 = _mm256_add_pd (s0, _mm256_mul_pd (a, a));
        s1 = _mm256_add_pd (s1, _mm256_mul_pd (b, b));
    }
    return horizontalSum (_mm256_add_pd (s0, s1)) + sumSquaresScalar (h + k, n - k);
}

__attribute__ ((target ("avx2"))) double sumProductsAvx2 (const float* h, const float* g, int n) noexcept
{
    auto s0 = _mm256_setzero_pd(), s1 = _mm256_setzero_pd();
    int k = 0;
    for (; k + 8 <= n; k += 8)
    {
        s0 = _mm256_add_pd (s0, _mm256_mul_pd (_mm256_cvtps_pd (_mm_loadu_ps (h + k)), _mm256_cvtps_pd (_mm_loadu_ps (g + k))));
        s1 = _mm256_add_pd (s1, _mm256_mul_pd (_mm256_cvtps_pd (_mm_loadu_ps (h + k + 4)), _mm256_cvtps_pd (_mm_loadu_ps (g + k + 4))));
    }
    return horizontalSum (_mm256_add_pd (s0, s1)) + sumProductsScalar (h + k, g + k, n - k);
}

/** Index of the smallest qualifying difference (d < eps E and below `best`) among the
    first `count` lags, the lowest index on ties, or -1; `best` becomes that difference.
    The same comparisons as the scalar scan, four lags at a time. */
__attribute__ ((target ("avx2"))) int bestQualifyingAvx2 (const double* e, const double* c, int count, double eps,
                                                         double& best) noexcept
{
    const auto epsv = _mm256_set1_pd (eps);
    const auto limit = _mm256_set1_pd (best);
    const int whole = count & ~3;
    auto lowest = limit;

    for (int i = 0; i < whole; i += 4)
    {
        const auto ev = _mm256_loadu_pd (e + i);
        const auto cv = _mm256_loadu_pd (c + i);
        const auto d = _mm256_sub_pd (ev, _mm256_add_pd (cv, cv));
        const auto qualifies = _mm256_and_pd (_mm256_cmp_pd (d, _mm256_mul_pd (epsv, ev), _CMP_LT_OQ),
                                              _mm256_cmp_pd (d, limit, _CMP_LT_OQ));
        lowest = _mm256_min_pd (lowest, _mm256_blendv_pd (limit, d, qualifies));
    }

    const auto pairs = _mm_min_pd (_mm256_castpd256_pd128 (lowest), _mm256_extractf128_pd (lowest, 1));
    const double m = std::min (_mm_cvtsd_f64 (pairs), _mm_cvtsd_f64 (_mm_unpackhi_pd (pairs, pairs)));
    int index = -1;

    if (m < best)
    {
        // Qualifying lags carry their difference, the others the limit: the first lane
        // equal to the minimum is the lowest qualifying lag with it.
        const auto target = _mm256_set1_pd (m);
        for (int i = 0; i < whole && index < 0; i += 4)
        {
            const auto ev = _mm256_loadu_pd (e + i);
            const auto cv = _mm256_loadu_pd (c + i);
            const auto d = _mm256_sub_pd (ev, _mm256_add_pd (cv, cv));
            const auto qualifies = _mm256_and_pd (_mm256_cmp_pd (d, _mm256_mul_pd (epsv, ev), _CMP_LT_OQ),
                                                  _mm256_cmp_pd (d, limit, _CMP_LT_OQ));
            const int hits = _mm256_movemask_pd (_mm256_and_pd (qualifies, _mm256_cmp_pd (d, target, _CMP_EQ_OQ)));
            if (hits != 0)
                index = i + __builtin_ctz ((unsigned) hits);
        }
        best = m;
    }

    for (int i = whole; i < count; ++i)
    {
        const double d = e[i] - 2.0 * c[i];
        if (d < eps * e[i] && d < best)
        {
            best = d;
            index = i;
        }
    }

    return index;
}

//==============================================================================
// Small windows with few pending samples (the tracking steps) update their sums, and can
// find their best lag, in one pass that keeps the sums in registers.

/** updateLagsAvx2() for `groups` chunks of four lags and 1 .. fewLagsMaxPending samples,
    with the same operations in the same order for every lag, so the same results; it
    also adds up the squares of the pending samples (exact, in order). It reads the
    history in double precision: `x` and `a` the samples from age 0 and from age minLag
    on, `be` and `bo` those from age 2 minLag and 2 minLag + 1 on at every other age, so
    that lane j (lag minLag + j) at sample age m reads a[j + m] and, at ages 2 minLag + 2j
    + m, be[j + m / 2] for even m and bo[j + m / 2] for odd m: four contiguous doubles
    for every lane group.
    With `scan`, it then does what bestQualifyingAvx2() does for the first `count` lags
    and returns the index (-1 for none). */
template <int groups, bool scan>
__attribute__ ((target ("avx2,fma"))) int updateFewLagsAvx2 (const double* x, const double* a, const double* be,
                                                             const double* bo, int pending, int count, double* e,
                                                             double* c, double eps, double& best) noexcept
{
    __m256d eb[groups], cc[groups];
#pragma GCC unroll 8
    for (int g = 0; g < groups; ++g)
    {
        eb[g] = _mm256_setzero_pd();
        cc[g] = _mm256_setzero_pd();
    }
    auto x2 = _mm256_setzero_pd();

    // Samples in pairs (even age, odd age); an odd count ends with a half pair.
    for (const double* end = x + (pending & ~1); x < end; x += 2, a += 2, ++be, ++bo)
    {
        const auto x0 = _mm256_broadcast_sd (x);
        const auto x1 = _mm256_broadcast_sd (x + 1);
        x2 = _mm256_fmadd_pd (x0, x0, x2);
        x2 = _mm256_fmadd_pd (x1, x1, x2);
#pragma GCC unroll 8
        for (int g = 0; g < groups; ++g)
        {
            const auto b0 = _mm256_loadu_pd (be + 4 * g);
            eb[g] = _mm256_fmadd_pd (b0, b0, eb[g]);
            cc[g] = _mm256_fmadd_pd (_mm256_loadu_pd (a + 4 * g), _mm256_sub_pd (x0, b0), cc[g]);
            const auto b1 = _mm256_loadu_pd (bo + 4 * g);
            eb[g] = _mm256_fmadd_pd (b1, b1, eb[g]);
            cc[g] = _mm256_fmadd_pd (_mm256_loadu_pd (a + 1 + 4 * g), _mm256_sub_pd (x1, b1), cc[g]);
        }
    }

    if ((pending & 1) != 0)
    {
        const auto x0 = _mm256_broadcast_sd (x);
        x2 = _mm256_fmadd_pd (x0, x0, x2);
#pragma GCC unroll 8
        for (int g = 0; g < groups; ++g)
        {
            const auto b0 = _mm256_loadu_pd (be + 4 * g);
            eb[g] = _mm256_fmadd_pd (b0, b0, eb[g]);
            cc[g] = _mm256_fmadd_pd (_mm256_loadu_pd (a + 4 * g), _mm256_sub_pd (x0, b0), cc[g]);
        }
    }

    __m256d ev[groups], cv[groups];
#pragma GCC unroll 8
    for (int g = 0; g < groups; ++g)
    {
        ev[g] = snappedAvx (_mm256_add_pd (_mm256_loadu_pd (e + 4 * g), _mm256_sub_pd (x2, eb[g])));
        cv[g] = snappedAvx (_mm256_add_pd (_mm256_loadu_pd (c + 4 * g), cc[g]));
        _mm256_storeu_pd (e + 4 * g, ev[g]);
        _mm256_storeu_pd (c + 4 * g, cv[g]);
    }

    if constexpr (! scan)
        return -1;

    // Lanes past the window's end never qualify; the others carry their difference when
    // d < eps E and `best` when not. A difference not below `best` then neither lowers
    // the minimum nor equals it when the minimum is below `best`: the same choice as
    // requiring d < best as well.
    const auto epsv = _mm256_set1_pd (eps);
    const auto limit = _mm256_set1_pd (best);
    const auto lastLane = _mm256_set1_pd ((double) count - 0.5);
    auto laneIndex = _mm256_setr_pd (0.0, 1.0, 2.0, 3.0);
    auto lowest = limit;
    __m256d dv[groups];

#pragma GCC unroll 8
    for (int g = 0; g < groups; ++g)
    {
        const auto d = _mm256_sub_pd (ev[g], _mm256_add_pd (cv[g], cv[g]));
        auto qualifies = _mm256_cmp_pd (d, _mm256_mul_pd (epsv, ev[g]), _CMP_LT_OQ);
        if (g == groups - 1)
            qualifies = _mm256_and_pd (qualifies, _mm256_cmp_pd (laneIndex, lastLane, _CMP_LT_OQ));
        dv[g] = _mm256_blendv_pd (limit, d, qualifies);
        lowest = _mm256_min_pd (lowest, dv[g]);
        laneIndex = _mm256_add_pd (laneIndex, _mm256_set1_pd (4.0));
    }

    const auto halves = _mm_min_pd (_mm256_castpd256_pd128 (lowest), _mm256_extractf128_pd (lowest, 1));
    const double m = std::min (_mm_cvtsd_f64 (halves), _mm_cvtsd_f64 (_mm_unpackhi_pd (halves, halves)));

    if (! (m < best))
        return -1;

    // The first lane holding the minimum is the lowest qualifying lag with it.
    best = m;
    const auto target = _mm256_set1_pd (m);
#pragma GCC unroll 8
    for (int g = 0; g < groups; ++g)
    {
        const int hits = _mm256_movemask_pd (_mm256_cmp_pd (dv[g], target, _CMP_EQ_OQ));
        if (hits != 0)
            return 4 * g + __builtin_ctz ((unsigned) hits);
    }
    return -1;
}

/** Runs the small-window kernel for `count` lags (at most LagTracker::fewLagsMaxLags). */
template <bool scan>
inline int updateFewLags (const double* x, const double* a, const double* be, const double* bo, int pending, int count,
                          double* e, double* c, double eps, double& best) noexcept
{
    switch ((count + 3) / 4)
    {
        case 1: return updateFewLagsAvx2<1, scan> (x, a, be, bo, pending, count, e, c, eps, best);
        case 2: return updateFewLagsAvx2<2, scan> (x, a, be, bo, pending, count, e, c, eps, best);
        case 3: return updateFewLagsAvx2<3, scan> (x, a, be, bo, pending, count, e, c, eps, best);
        case 4: return updateFewLagsAvx2<4, scan> (x, a, be, bo, pending, count, e, c, eps, best);
        case 5: return updateFewLagsAvx2<5, scan> (x, a, be, bo, pending, count, e, c, eps, best);
        default: return updateFewLagsAvx2<6, scan> (x, a, be, bo, pending, count, e, c, eps, best);
    }
}


bool cpuHasAvx2() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
}
#else
bool cpuHasAvx2() noexcept { return false; }
#endif
} // namespace

LagTracker::LagTracker()
    : mirror ((size_t) ringSize * 2 + 32, 0.0f),
      useAvx2 (cpuHasAvx2()),
      energy ((size_t) highestLag + 8, 0.0),
      correlation ((size_t) highestLag + 8, 0.0)
{
    if (useAvx2)
    {
        wide.assign ((size_t) ringSize * 2 + 32, 0.0);
        split.assign ((size_t) splitStride * 2, 0.0);
        wideCurrent = true;
    }
    reset();
}

void LagTracker::shareHistoryOf (const LagTracker* source) noexcept
{
    historySource = source;

    // A follower reads the source's history: its own double-precision copies are not needed.
    if (source != nullptr)
        keepSingleHistoryOnly();
}

void LagTracker::keepSingleHistoryOnly() noexcept
{
    std::vector<double>().swap (wide);
    std::vector<double>().swap (split);
    wideCurrent = false;
}

inline void LagTracker::storeWide (int p, float x) noexcept
{
    wide[(size_t) p] = x;
    wide[(size_t) p + ringSize] = x;
    const auto i = (size_t) ((p & 1) * splitStride + (p >> 1));
    split[i] = x;
    split[i + ringSize / 2] = x;
}

void LagTracker::reset() noexcept
{
    std::fill (mirror.begin(), mirror.end(), 0.0f);
    if (wideCurrent)
    {
        std::fill (wide.begin(), wide.end(), 0.0);
        std::fill (split.begin(), split.end(), 0.0);
    }
    std::fill (energy.begin(), energy.end(), 0.0);
    std::fill (correlation.begin(), correlation.end(), 0.0);
    readPos = 0;
    pending = 0;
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
inline void LagTracker::storeSamples (const float* x, int n) noexcept
{
    auto zeros = zeroRun;
    auto last = lastSample;
    int same = sameSignRun;
    int p = readPos;
    float* ring = mirror.data();

    for (int k = 0; k < n; ++k)
    {
        float v = x[k];
        if (std::abs (v) < 1.0e-10f)
            v = 0.0f;

        zeros = (v == 0.0f) ? zeros + 1 : 0;
        same = (v * last > 0.0f) ? same + 1 : 0;
        last = v;

        p = (p - 1) & (ringSize - 1);
        ring[p] = v;
        ring[p + ringSize] = v;
        if (wideCurrent)
            storeWide (p, v);
    }

    zeroRun = zeros;
    lastSample = last;
    sameSignRun = same;
    readPos = p;
}

void LagTracker::push (float x) noexcept
{
    if (historySource != nullptr)
    {
        pending = std::min (pending + 1, maxPending);
        return;
    }

    if (std::abs (x) < 1.0e-10f)
        x = 0.0f;

    zeroRun = (x == 0.0f) ? zeroRun + 1 : 0;
    sameSignRun = (x * lastSample > 0.0f) ? sameSignRun + 1 : 0;
    lastSample = x;

    const int p = (readPos - 1) & (ringSize - 1);
    mirror[(size_t) p] = x;
    mirror[(size_t) p + ringSize] = x;
    wideCurrent = false;
    readPos = p;

    if (pending < maxPending)
        ++pending;
}

void LagTracker::pushOwn (const float* x, int n) noexcept
{
    pending = std::min (pending + std::max (n, 0), maxPending);
    storeSamples (x, n);
}

#if LAGTRACKER_X86
/** pushOwn() where the double-precision copies are kept: the same gating, ring entries
    and zero and sign runs, eight samples at a time where the ring does not wrap inside
    them. */
__attribute__ ((target ("avx2"))) void LagTracker::pushOwnAvx2 (const float* x, int n) noexcept
{
    pending = std::min (pending + std::max (n, 0), maxPending);

    // Locals, so that the stores to the rings need not be taken to change them.
    constexpr int stride = splitStride;
    float* ring = mirror.data();
    double* wd = wide.data();
    double* sp = split.data();
    int p = readPos;
    auto zeros = zeroRun;
    float last = lastSample;
    int same = sameSignRun;
    int k = 0;

    if (n >= 8)
    {
        const auto absMask = _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff));
        const auto tiny = _mm256_set1_ps (1.0e-10f);
        const auto zero = _mm256_setzero_ps();
        const auto reversed = _mm256_setr_epi32 (7, 6, 5, 4, 3, 2, 1, 0);
        const auto previous = _mm256_setr_epi32 (7, 0, 1, 2, 3, 4, 5, 6);
        const auto evenLanes = _mm256_setr_epi32 (0, 2, 4, 6, 1, 3, 5, 7);

        for (; k + 8 <= n && p >= 8; k += 8)
        {
            auto v = _mm256_loadu_ps (x + k);
            v = _mm256_andnot_ps (_mm256_cmp_ps (_mm256_and_ps (v, absMask), tiny, _CMP_LT_OQ), v);

            // Each sample's predecessor: the last one of the chunk before for the first.
            const auto before = _mm256_blend_ps (_mm256_permutevar8x32_ps (v, previous), _mm256_set1_ps (last), 1);
            const auto zeroBits = (unsigned) _mm256_movemask_ps (_mm256_cmp_ps (v, zero, _CMP_EQ_OQ));
            const auto sameBits = (unsigned) _mm256_movemask_ps (_mm256_cmp_ps (_mm256_mul_ps (v, before), zero, _CMP_GT_OQ));

            // A run continues through the chunk when every bit is set, otherwise it is the
            // set bits above the highest clear one.
            zeros = zeroBits == 0xffu ? zeros + 8 : (std::int64_t) __builtin_clz ((~zeroBits << 24) | 0x00ffffffu);
            same = sameBits == 0xffu ? same + 8 : __builtin_clz ((~sameBits << 24) | 0x00ffffffu);

            // Newest first, as the ring holds them.
            const auto r = _mm256_permutevar8x32_ps (v, reversed);
            last = _mm_cvtss_f32 (_mm256_castps256_ps128 (r));
            p -= 8;
            _mm256_storeu_ps (ring + p, r);
            _mm256_storeu_ps (ring + p + ringSize, r);

            const auto lo = _mm256_cvtps_pd (_mm256_castps256_ps128 (r));
            const auto hi = _mm256_cvtps_pd (_mm256_extractf128_ps (r, 1));
            _mm256_storeu_pd (wd + p, lo);
            _mm256_storeu_pd (wd + p + 4, hi);
            _mm256_storeu_pd (wd + p + ringSize, lo);
            _mm256_storeu_pd (wd + p + ringSize + 4, hi);

            // Positions p, p + 2, ... have the parity of p, p + 1, p + 3, ... the other one.
            const auto sorted = _mm256_permutevar8x32_ps (r, evenLanes);
            const auto first = _mm256_cvtps_pd (_mm256_castps256_ps128 (sorted));
            const auto second = _mm256_cvtps_pd (_mm256_extractf128_ps (sorted, 1));
            double* toFirst = sp + (p & 1) * stride + (p >> 1);
            double* toSecond = sp + (1 - (p & 1)) * stride + ((p + 1) >> 1);
            _mm256_storeu_pd (toFirst, first);
            _mm256_storeu_pd (toFirst + ringSize / 2, first);
            _mm256_storeu_pd (toSecond, second);
            _mm256_storeu_pd (toSecond + ringSize / 2, second);
        }
    }

    readPos = p;
    zeroRun = zeros;
    lastSample = last;
    sameSignRun = same;

    // The rest (fewer than eight, or where the ring wraps) one at a time.
    storeSamples (x + k, n - k);
}
#endif

inline LagTracker::FewLagsInput LagTracker::fewLagsInput (int lag) const noexcept
{
    // Ages 0, lag, 2 lag (every other one) and 2 lag + 1 (every other one) on.
    const auto& h = history();
    const int first = h.readPos + 2 * lag;
    const double* split = h.split.data();
    return { h.wide.data() + h.readPos, h.wide.data() + h.readPos + lag,
             split + (first & 1) * splitStride + (first >> 1),
             split + (1 - (first & 1)) * splitStride + ((first + 1) >> 1) };
}

inline bool LagTracker::canUpdateFewLags() const noexcept
{
    // What flush() would do by updating every lag of the window (none of them silent).
    const auto& h = history();
    return useFewLags && h.wideCurrent && pending >= 1 && pending <= fewLagsMaxPending
           && maxLag - minLag < fewLagsMaxLags && 2 * pending < 3 * (minLag + maxLag) / 2
           && h.zeroRun <= 2 * (std::int64_t) minLag;
}

void LagTracker::flush() const noexcept
{
    if (pending == 0)
        return;

    const int count = maxLag - minLag + 1;

    // Updating costs about two operations per pending sample and lag, recomputing about
    // three per sample of a lag's span.
    if (2 * pending >= 3 * (minLag + maxLag) / 2)
    {
        computeLags (0, count - 1);
        pending = 0;
        return;
    }

    const float* h = newest();
    const auto silentRun = history().zeroRun;

    // Lags whose whole span (2L samples) is silent are exactly zero.
    int firstLive = 0;
    if (silentRun > 2 * (std::int64_t) minLag)
    {
        const auto lastSilentLag = (int) std::min<std::int64_t> ((silentRun - 1) / 2, (std::int64_t) maxLag);
        firstLive = lastSilentLag - minLag + 1;
        std::fill (energy.begin(), energy.begin() + firstLive, 0.0);
        std::fill (correlation.begin(), correlation.begin() + firstLive, 0.0);
    }

    if (firstLive < count)
    {
        double* e = energy.data() + firstLive;
        double* c = correlation.data() + firstLive;
        const int lag = minLag + firstLive;

#if LAGTRACKER_X86
        if (useAvx2 && useFewLags && history().wideCurrent && pending <= fewLagsMaxPending
            && count - firstLive <= fewLagsMaxLags)
        {
            const auto in = fewLagsInput (lag);
            double unused = 0.0;
            updateFewLags<false> (in.x, in.a, in.be, in.bo, pending, count - firstLive, e, c, 0.0, unused);
            pending = 0;
            return;
        }
#endif

        // Squares in double precision: exact, so the energies do not drift.
        double sumX2 = 0.0;
        for (int m = 0; m < pending; ++m)
            sumX2 += (double) h[m] * (double) h[m];

#if LAGTRACKER_X86
        if (useAvx2)
            updateLagsAvx2 (h, pending, lag, count - firstLive, e, c, sumX2);
        else
            updateLagsSse2 (h, pending, lag, count - firstLive, e, c, sumX2);
#else
        updateLagsScalar (h, pending, lag, count - firstLive, e, c, sumX2);
#endif
    }

    pending = 0;
}

//==============================================================================
double LagTracker::energyAt (int lag) const noexcept
{
    if (lag < 1)
        return 0.0;

    const int n = 2 * std::min (lag, highestLag);
    const float* h = newest();
#if LAGTRACKER_X86
    if (useAvx2)
        return sumSquaresAvx2 (h, n);
#endif
    return sumSquaresScalar (h, n);
}

double LagTracker::correlationAt (int lag) const noexcept
{
    if (lag < 1)
        return 0.0;

    const int n = std::min (lag, highestLag);
    const float* h = newest();
#if LAGTRACKER_X86
    if (useAvx2)
        return sumProductsAvx2 (h, h + n, n);
#endif
    return sumProductsScalar (h, h + n, n);
}

void LagTracker::computeLags (int firstIndex, int lastIndex) const noexcept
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
    pending = 0;
}

void LagTracker::shiftUp (int n) noexcept
{
    n = std::min (n, highestLag - maxLag);
    if (n < 1)
        return;

    flush();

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

    flush();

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
    flush();
    return lag >= minLag && lag <= maxLag ? energy[(size_t) (lag - minLag)] : 0.0;
}

double LagTracker::getCorrelation (int lag) const noexcept
{
    flush();
    return lag >= minLag && lag <= maxLag ? correlation[(size_t) (lag - minLag)] : 0.0;
}

double LagTracker::normalisedDiffAt (int index) const noexcept
{
    const double e = energy[(size_t) index];
    // A silent lag has no meaningful ratio; it counts as the largest possible one.
    return e > 0.0 ? diffAt (index) / e : 2.0;
}

inline LagTracker::BestLag LagTracker::bestLagOfWindow (double eps) const noexcept
{
    BestLag result;
    const int count = maxLag - minLag + 1;
    double best = noDiff;
    int bestIndex = -1;

#if LAGTRACKER_X86
    if (useAvx2 && canUpdateFewLags())
    {
        // The usual tracking step: update and scan in one pass.
        const auto in = fewLagsInput (minLag);
        bestIndex = updateFewLags<true> (in.x, in.a, in.be, in.bo, pending, count, energy.data(), correlation.data(), eps, best);
        pending = 0;
    }
    else if (useAvx2)
    {
        flush();
        bestIndex = bestQualifyingAvx2 (energy.data(), correlation.data(), count, eps, best);
    }
    else
#endif
    {
        flush();
        for (int i = 0; i < count; ++i)
        {
            const double d = diffAt (i);
            if (d < eps * energy[(size_t) i] && d < best)
            {
                best = d;
                bestIndex = i;
            }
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

LagTracker::BestLag LagTracker::findBestLag (double eps) const noexcept
{
    return bestLagOfWindow (eps);
}

LagTracker::TrackResult LagTracker::track (double eps) noexcept
{
    const auto best = bestLagOfWindow (eps);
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
    flush();
    Valleys result;
    const int count = maxLag - minLag + 1;
    const int halfWidth = (maxLag - minLag) / 2;
    const int signRun = history().sameSignRun;

    // A window whose every lag spans silence has no energy anywhere: nothing qualifies.
    if (history().zeroRun > 2 * (std::int64_t) maxLag)
        return result;

    int i = 0;
    while (i < count)
    {
        const int lag = minLag + i;

        if (requireZeroCrossing && lag < signRun)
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
