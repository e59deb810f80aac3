#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

/** Running period measurement over the newest 8192 samples of a signal.

    For every candidate period ("lag") L of a window [minLag, maxLag] the tracker keeps
      E(L) = sum of the squares of the newest 2L samples and
      C(L) = sum over k = 0 .. L-1 of x[n-k] * x[n-k-L],
    so that the squared difference between the newest L samples and the L before them is
    d(L) = E(L) - 2 C(L). A lag qualifies for a sensitivity eps when d(L) < eps * E(L).

    push() only stores the sample; the sums are brought up to date when they are next
    read, for all samples pushed since, in one pass over the window (double precision,
    SIMD across lags over a mirrored, time-reversed copy of the history). When more
    samples are pending than recomputing the window directly would cost, the window is
    recomputed instead. Results equal a sample-by-sample update up to rounding. Moving
    the window only computes the lags that enter it. Windows are kept within lags
    2 .. 4096 so that the 2L samples of a lag always fit the history.
    Where AVX2 is available, block pushes also keep the history in double precision; a
    window of up to 24 lags read again within 16 samples (a tracking step) is then
    updated and searched in one pass over it, with the same operations per lag as the
    general update, so with the same results.

    The tracker never allocates after construction. */
class LagTracker
{
public:
    static constexpr int historySize = 8192;
    static constexpr int lowestLag = 2;
    /** Ring length: the history plus room for samples whose sums are still pending. */
    static constexpr int ringSize = 2 * historySize;
    static constexpr int highestLag = historySize / 2;

    /** Windows of up to this many lags with up to `fewLagsMaxPending` samples since they
        were last read take a faster path (same results). */
    static constexpr int fewLagsMaxLags = 24;
    static constexpr int fewLagsMaxPending = 16;

    /** Pending samples beyond this are not kept: the window is recomputed from the history. */
    static constexpr int maxPendingSamples = ringSize - 2 * highestLag - 16;

    /** Distance between the even and the odd half of the parity-split history. */
    static constexpr int splitStride = ringSize + 64;

    struct BestLag
    {
        int lag = -1;
        double fraction = 0.0;
        double minDiff = 1.0e10;
    };

    struct TrackResult
    {
        double period = -1.0;
        double minDiff = 1.0e10;
    };

    struct Valleys
    {
        int first = -1;
        int second = -1;
    };

    LagTracker();

    /** Clears the history and every sum; the window is kept. */
    void reset() noexcept;

    /** Sets the window to [a, b] (limited to 2 .. 4096) and resets. */
    void setLimits (int a, int b) noexcept;

    /** Adds one sample and updates the sums of every lag of the window. (A tracker fed
        sample by sample gives the same results as one fed in blocks, but from its first
        push() on its small windows take the general path.) */
    void push (float x) noexcept;

    /** Adds n samples, as n calls of push() would. */
    void pushBlock (const float* x, int n) noexcept
    {
        if (historySource != nullptr)
            pending = std::min (pending + std::max (n, 0), maxPendingSamples);
#if defined(__x86_64__) || defined(__i386__)
        else if (useAvx2 && wideCurrent)
            pushOwnAvx2 (x, n);
#endif
        else
            pushOwn (x, n);
    }

    /** The sample k back from the newest (k = 0: the newest), for 0 <= k < 8192. */
    float sampleBack (int k) const noexcept { return newest()[k]; }

    /** Sums of a lag computed directly from the history (0 for L < 1). */
    double energyAt (int lag) const noexcept;
    double correlationAt (int lag) const noexcept;

    /** Moves the window to [a, b]: shifts it when the width is unchanged and the windows
        overlap, otherwise rebuilds it from the history. The window is limited to
        2 .. 4096 (shifted inside that range, keeping its width where possible). */
    void setWindow (int a, int b) noexcept;

    /** Moves the window up or down by n lags (limited to the range 2 .. 4096). */
    void shiftUp (int n) noexcept;
    void shiftDown (int n) noexcept;

    /** Lag of the window with the smallest qualifying difference, with the parabolic
        fraction of its vertex (0 at the window's ends), and that difference. */
    BestLag findBestLag (double eps) const noexcept;

    /** One tracking step: the best lag plus fraction, or -1 when no lag qualifies or the
        best is at an end of the window; re-centres the window by one lag when the best
        lag is two or more from the centre. */
    TrackResult track (double eps) noexcept;

    /** First (and second) qualifying valley of the window, each -1 when absent. */
    Valleys findValleys (double eps) const noexcept;

    //==============================================================================
    void setRequireZeroCrossing (bool shouldRequire) noexcept { requireZeroCrossing = shouldRequire; }
    bool getRequireZeroCrossing() const noexcept { return requireZeroCrossing; }

    /** 0: Off, 1: Local descent. */
    void setValleyMode (int mode) noexcept { valleyMode = mode; }
    int getValleyMode() const noexcept { return valleyMode; }

    int getMinLag() const noexcept { return minLag; }
    int getMaxLag() const noexcept { return maxLag; }
    int getNumLags() const noexcept { return maxLag - minLag + 1; }

    /** Running sums of a lag inside the window (0 outside it). */
    double getEnergy (int lag) const noexcept;
    double getCorrelation (int lag) const noexcept;

    /** Uses the baseline code path even where AVX2 and FMA are available (for testing it). */
    void disableSimd() noexcept { useAvx2 = false; }

    /** Uses the general update and search for small windows too (for testing that the
        faster path gives the same results). */
    void disableSmallWindowPath() noexcept { useFewLags = false; }

    /** Number of consecutive newest samples whose product with their predecessor was positive. */
    int getSameSignRun() const noexcept { return history().sameSignRun; }

    /** For a tracker fed one sample at a time with push(): frees the double-precision
        copies that only block pushes keep (call before processing; it frees memory).
        Results are unchanged: such a tracker takes the general path anyway. */
    void keepSingleHistoryOnly() noexcept;

    /** Reads the history (samples, zero and sign runs) of `source` from now on instead of
        keeping its own: `source` must be given every sample before this tracker is, and
        this tracker's push() and pushBlock() then only count the samples for its sums.
        For two trackers of the same signal. nullptr: back to its own history (which is
        not brought up to date; reset() it; its small windows then take the general path). */
    void shareHistoryOf (const LagTracker* source) noexcept;

private:
    double diffAt (int index) const noexcept { return energy[(std::size_t) index] - 2.0 * correlation[(std::size_t) index]; }
    double normalisedDiffAt (int index) const noexcept;
    void computeLags (int firstIndex, int lastIndex) const noexcept;

    /** Brings the sums up to date with every pushed sample. */
    void flush() const noexcept;

    /** findBestLag(), inline for track(). */
    BestLag bestLagOfWindow (double eps) const noexcept;

    /** True when flush() would update every lag of a small window for a few samples. */
    bool canUpdateFewLags() const noexcept;

    /** Where the small-window update of lags from `lag` on reads the history. */
    struct FewLagsInput
    {
        const double *x, *a, *be, *bo;
    };
    FewLagsInput fewLagsInput (int lag) const noexcept;

    /** pushBlock() for a tracker keeping its own history. */
    void pushOwn (const float* x, int n) noexcept;
    /** pushOwn() without counting the samples as pending: stores them in the ring (and
        the double-precision copies while those are kept) and follows the zero and sign
        runs. */
    void storeSamples (const float* x, int n) noexcept;
#if defined(__x86_64__) || defined(__i386__)
    /** pushOwn() that also keeps the double-precision copies. */
    __attribute__ ((target ("avx2"))) void pushOwnAvx2 (const float* x, int n) noexcept;
#endif

    /** Writes a sample at ring position p into the double-precision copies. */
    void storeWide (int p, float x) noexcept;

    bool requireZeroCrossing = true;
    int valleyMode = 0;

    const LagTracker& history() const noexcept { return historySource != nullptr ? *historySource : *this; }
    const float* newest() const noexcept
    {
        const auto& h = history();
        return h.mirror.data() + h.readPos;
    }

    const LagTracker* historySource = nullptr;

    // Time-reversed ring, stored twice: mirror[readPos + k] is the sample k back from
    // the newest (k = 0 .. ringSize - 1), so every lag reads a contiguous run.
    std::vector<float> mirror;
    int readPos = 0;

    // Where AVX2 is available (and the history is its own), the ring in double precision
    // for the small-window path: wide[j] = mirror[j], and split by the parity of the
    // position, split[(j & 1) * splitStride + j / 2] = mirror[j] (j < 2 ringSize).
    // Block pushes keep them; push() leaves them behind for good (wideCurrent false), and
    // the tracker takes the general path (same results).
    std::vector<double> wide;
    std::vector<double> split;
    bool wideCurrent = false;
    bool useAvx2 = false;
    bool useFewLags = true;

    std::int64_t zeroRun = historySize;
    float lastSample = 0.0f;
    int sameSignRun = 0;

    int minLag = 2;
    int maxLag = 2;

    // Entry i belongs to lag minLag + i; sized for the widest window once. They are a
    // cache of the sums, brought up to date lazily for the `pending` newest samples.
    mutable std::vector<double> energy;
    mutable std::vector<double> correlation;
    mutable int pending = 0;
};
