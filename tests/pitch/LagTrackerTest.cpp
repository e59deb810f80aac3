#include "pitch/LagTracker.h"
#include "common/TestSignals.h"

#include <gtest/gtest.h>
#include <deque>
#include <random>

namespace
{
/** The tracker's input kept in plain form, for brute-force sums. */
struct Reference
{
    std::vector<float> x;

    void push (LagTracker& t, float v)
    {
        t.push (v);
        x.push_back (std::abs (v) < 1.0e-10f ? 0.0f : v);
    }

    float back (int k) const { return k < (int) x.size() ? x[x.size() - 1 - (size_t) k] : 0.0f; }

    double energy (int lag) const
    {
        double s = 0.0;
        for (int k = 0; k < 2 * lag; ++k)
            s += (double) back (k) * back (k);
        return s;
    }

    double correlation (int lag) const
    {
        double s = 0.0;
        for (int k = 0; k < lag; ++k)
            s += (double) back (k) * back (k + lag);
        return s;
    }
};

/** Every lag of the window against brute force, within rounding. */
void expectSumsMatch (const LagTracker& t, const Reference& ref, const char* where)
{
    for (int lag = t.getMinLag(); lag <= t.getMaxLag(); ++lag)
    {
        const double e = ref.energy (lag);
        const double c = ref.correlation (lag);
        const double tolerance = 1.0e-9 * (e + 1.0e-3);
        ASSERT_NEAR (t.getEnergy (lag), e, tolerance) << where << " lag " << lag;
        ASSERT_NEAR (t.getCorrelation (lag), c, tolerance) << where << " lag " << lag;
    }
}

std::vector<float> sineWithPeriod (double period, int n, float amplitude = 0.5f)
{
    std::vector<float> x ((size_t) n);
    for (int i = 0; i < n; ++i)
        x[(size_t) i] = amplitude * (float) std::sin (2.0 * testsignals::pi * i / period);
    return x;
}

void pushAll (LagTracker& t, const std::vector<float>& x)
{
    for (auto v : x)
        t.push (v);
}
} // namespace

//==============================================================================
class LagTrackerSums : public ::testing::TestWithParam<bool>
{
};

TEST_P (LagTrackerSums, MatchBruteForceAfterRandomPushesAndWindowMoves)
{
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> amp (-0.8f, 0.8f);
    std::uniform_int_distribution<int> pushes (1, 700);
    std::uniform_int_distribution<int> action (0, 7);

    LagTracker t;
    if (! GetParam())
        t.disableSimd();
    Reference ref;
    t.setWindow (100, 112);

    for (int step = 0; step < 60; ++step)
    {
        // Voice-like material with silent stretches and tiny values.
        const int n = pushes (rng);
        const int kind = step % 5;
        for (int i = 0; i < n; ++i)
        {
            float v = 0.0f;
            if (kind == 0 || kind == 3)
                v = 0.4f * (float) std::sin (0.05 * (double) ref.x.size()) + 0.1f * amp (rng);
            else if (kind == 1)
                v = amp (rng);
            else if (kind == 2)
                v = 0.0f;
            else
                v = 1.0e-11f * amp (rng);
            ref.push (t, v);
        }

        switch (action (rng))
        {
            case 0: t.shiftUp (std::uniform_int_distribution<int> (1, 20) (rng)); break;
            case 1: t.shiftDown (std::uniform_int_distribution<int> (1, 20) (rng)); break;
            case 2: { const int a = std::uniform_int_distribution<int> (2, 3000) (rng); t.setWindow (a, a + 12); break; }
            case 3: { const int a = t.getMinLag() + std::uniform_int_distribution<int> (-10, 10) (rng); t.setWindow (a, a + t.getMaxLag() - t.getMinLag()); break; }
            case 4: { const int a = std::uniform_int_distribution<int> (2, 80) (rng); t.setWindow (a, a + std::uniform_int_distribution<int> (0, 90) (rng)); break; }
            case 5: t.track (0.3); break;
            case 6: t.setWindow (4000, 4096); break;
            default: break;
        }

        expectSumsMatch (t, ref, ("step " + std::to_string (step)).c_str());
        if (HasFatalFailure())
            return;

        for (int lag : { 1, 2, 57, 1000, 4096 })
        {
            EXPECT_NEAR (t.energyAt (lag), ref.energy (lag), 1.0e-9 * (ref.energy (lag) + 1.0e-3));
            EXPECT_NEAR (t.correlationAt (lag), ref.correlation (lag), 1.0e-9 * (ref.energy (lag) + 1.0e-3));
        }
    }
}

INSTANTIATE_TEST_SUITE_P (SimdAndPortable, LagTrackerSums, ::testing::Values (true, false));

TEST (LagTracker, LongRunsOfPushesStayWithinRounding)
{
    // Sums carried over many seconds of pushes, read back at tracking-step intervals.
    LagTracker t;
    t.setWindow (180, 192);
    Reference ref;
    const auto voice = testsignals::makeVowel (testsignals::withVibrato (233.0, 80.0, 5.0), 3.0, 44100.0);
    for (size_t i = 0; i < voice.size(); ++i)
    {
        ref.push (t, voice[i]);
        if (i % 8 == 7)
            t.track (0.2);
    }
    expectSumsMatch (t, ref, "after 3 s");
}

TEST (LagTracker, SilenceLongerThanTwoLagsZeroesThoseLagsExactly)
{
    LagTracker t;
    t.setWindow (10, 40);
    pushAll (t, sineWithPeriod (23.0, 3000));
    for (int i = 0; i < 50; ++i)
        t.push (0.0f);

    for (int lag = 10; lag <= 40; ++lag)
    {
        if (2 * lag <= 50)
        {
            EXPECT_EQ (t.getEnergy (lag), 0.0) << lag;
            EXPECT_EQ (t.getCorrelation (lag), 0.0) << lag;
        }
        else
        {
            EXPECT_GT (t.getEnergy (lag), 0.0) << lag;
        }
    }
}

TEST (LagTracker, FreshTrackerFindsNothing)
{
    LagTracker t;
    t.setWindow (20, 60);
    EXPECT_EQ (t.findBestLag (0.4).lag, -1);
    EXPECT_EQ (t.track (0.4).period, -1.0);
    EXPECT_EQ (t.findValleys (0.4).first, -1);
    EXPECT_EQ (t.findValleys (0.4).second, -1);

    t.setValleyMode (1);
    EXPECT_EQ (t.findValleys (0.4).first, -1);
}

TEST (LagTracker, BestLagOfASineAndItsParabolicFraction)
{
    struct Case
    {
        double period;
        int lag;
        double minFraction, maxFraction;
    };

    for (const auto& c : { Case { 50.0, 50, -0.02, 0.02 }, Case { 50.3, 50, 0.2, 0.4 }, Case { 49.75, 50, -0.35, -0.15 } })
    {
        LagTracker t;
        t.setWindow (49, 51);
        pushAll (t, sineWithPeriod (c.period, 2000));
        const auto best = t.findBestLag (0.2);
        EXPECT_EQ (best.lag, c.lag) << c.period;
        EXPECT_GE (best.fraction, c.minFraction) << c.period;
        EXPECT_LE (best.fraction, c.maxFraction) << c.period;
        EXPECT_LT (best.minDiff, 0.2 * t.getEnergy (best.lag));
    }
}

TEST (LagTracker, TrackingRecentresTheWindowByOneLag)
{
    const auto sine = sineWithPeriod (50.0, 3000);

    // Best lag two or more above the centre: the window moves up by exactly one.
    LagTracker up;
    up.setWindow (40, 52);
    pushAll (up, sine);
    EXPECT_NEAR (up.track (0.2).period, 50.0, 0.05);
    EXPECT_EQ (up.getMinLag(), 41);
    EXPECT_EQ (up.getMaxLag(), 53);

    // Below the centre: down by one.
    LagTracker down;
    down.setWindow (47, 59);
    pushAll (down, sine);
    EXPECT_NEAR (down.track (0.2).period, 50.0, 0.05);
    EXPECT_EQ (down.getMinLag(), 46);

    // Within one of the centre: stays.
    LagTracker stay;
    stay.setWindow (44, 56);
    pushAll (stay, sine);
    EXPECT_NEAR (stay.track (0.2).period, 50.0, 0.05);
    EXPECT_EQ (stay.getMinLag(), 44);

    // Best lag at an end of the window: lost, and the window stays.
    LagTracker end;
    end.setWindow (38, 50);
    pushAll (end, sine);
    const auto r = end.track (0.2);
    EXPECT_EQ (r.period, -1.0);
    EXPECT_LT (r.minDiff, 1.0e10);
    EXPECT_EQ (end.getMinLag(), 38);
    EXPECT_EQ (end.getMaxLag(), 50);
}

TEST (LagTracker, WindowsStayWithinTheMeasurableRange)
{
    LagTracker t;
    t.setWindow (4084, 4096);
    t.shiftUp (5);
    EXPECT_EQ (t.getMaxLag(), 4096);

    t.setWindow (2, 14);
    t.shiftDown (5);
    EXPECT_EQ (t.getMinLag(), 2);

    // Windows asked for beyond either end are moved inside, keeping their width.
    t.setWindow (-4, 8);
    EXPECT_EQ (t.getMinLag(), 2);
    EXPECT_EQ (t.getMaxLag(), 14);

    t.setWindow (4090, 4102);
    EXPECT_EQ (t.getMinLag(), 4084);
    EXPECT_EQ (t.getMaxLag(), 4096);

    t.setLimits (0, 9000);
    EXPECT_EQ (t.getMinLag(), 2);
    EXPECT_EQ (t.getMaxLag(), 4096);
}

TEST (LagTracker, ZeroCrossingRequirementSkipsLagsShorterThanTheSameSignRun)
{
    // A period-20 wave riding on an offset never changes sign.
    std::vector<float> x (3000);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = 0.6f + 0.3f * (float) std::sin (2.0 * testsignals::pi * (double) i / 20.0);

    for (int mode : { 0, 1 })
    {
        LagTracker t;
        t.setLimits (5, 60);
        t.setValleyMode (mode);
        pushAll (t, x);
        ASSERT_GT (t.getSameSignRun(), 60);
        EXPECT_EQ (t.findValleys (0.2).first, -1) << mode;

        t.setRequireZeroCrossing (false);
        const auto v = t.findValleys (0.2);
        EXPECT_GE (v.first, 5) << mode;
        EXPECT_LE (v.first, 20) << mode;
    }
}

TEST (LagTracker, ValleyModes)
{
    // Period 10 in a window of 5 .. 45: dips at 10, 20, 30, 40.
    const auto sine = sineWithPeriod (10.0, 2000);

    LagTracker descent;
    descent.setLimits (5, 45);
    descent.setValleyMode (1);
    pushAll (descent, sine);
    const auto v = descent.findValleys (0.4);
    EXPECT_EQ (v.first, 10);
    EXPECT_EQ (v.second, 20);

    // Off: the first qualifying lag, and the next qualifying one after it.
    LagTracker off;
    off.setLimits (5, 45);
    off.setValleyMode (0);
    pushAll (off, sine);
    const auto w = off.findValleys (0.4);
    EXPECT_EQ (w.first, 9);
    EXPECT_EQ (w.second, 10);

    // A first valley in the upper half of the window ends the search.
    LagTracker upper;
    upper.setLimits (5, 45);
    upper.setValleyMode (1);
    pushAll (upper, sineWithPeriod (30.0, 2000));
    const auto u = upper.findValleys (0.4);
    EXPECT_EQ (u.first, 30);
    EXPECT_EQ (u.second, -1);
}

TEST (LagTracker, BlockPushesMatchSinglePushes)
{
    // Runs of 1 to 16 samples, across the ring's wrap, through sign changes, zero runs
    // longer and shorter than a block, and values below the snapping limit.
    std::mt19937 rng (11);
    std::vector<float> x;
    for (int segment = 0; x.size() < 40000; ++segment)
    {
        const int length = std::uniform_int_distribution<int> (1, 60) (rng);
        const int kind = segment % 4;
        for (int i = 0; i < length; ++i)
        {
            const float v = std::uniform_real_distribution<float> (-0.5f, 0.5f) (rng);
            x.push_back (kind == 0 ? 0.0f : kind == 1 ? std::abs (v) + 0.01f : kind == 2 ? v * 1.0e-11f : v);
        }
    }

    LagTracker single, block;
    for (auto* t : { &single, &block })
    {
        t->setWindow (20, 32);
        t->setRequireZeroCrossing (true);
    }

    size_t pos = 0;
    for (int step = 0; pos < x.size(); ++step)
    {
        const int n = (int) std::min<size_t> ((size_t) (1 + step % 16), x.size() - pos);
        for (int k = 0; k < n; ++k)
            single.push (x[pos + (size_t) k]);
        block.pushBlock (x.data() + pos, n);
        pos += (size_t) n;

        ASSERT_EQ (block.getSameSignRun(), single.getSameSignRun()) << "after " << pos;
        for (int k = 0; k < 100; k += 7)
            ASSERT_EQ (block.sampleBack (k), single.sampleBack (k)) << "after " << pos << ", " << k << " back";
        for (int lag = 20; lag <= 32; lag += 4)
        {
            ASSERT_EQ (block.getEnergy (lag), single.getEnergy (lag)) << "after " << pos << ", lag " << lag;
            ASSERT_EQ (block.getCorrelation (lag), single.getCorrelation (lag)) << "after " << pos << ", lag " << lag;
        }
    }
}

TEST (LagTracker, BestLagIsTheLowestLagWithTheSmallestQualifyingDifference)
{
    // The window's scan against the rule applied to its own sums: windows of 1 to 40 lags
    // (whole chunks of four and remainders), sensitivities from none to all qualifying.
    const auto voice = testsignals::makeVowel (testsignals::withVibrato (180.0, 60.0, 5.0), 0.5, 44100.0);
    std::mt19937 rng (5);

    for (bool simd : { true, false })
    {
        LagTracker t;
        if (! simd)
            t.disableSimd();

        for (int trial = 0; trial < 300; ++trial)
        {
            const int width = 1 + trial % 40;
            const int a = std::uniform_int_distribution<int> (200, 290 - width) (rng);
            t.setWindow (a, a + width - 1);
            for (int i = 0; i < 37; ++i)
                t.push (voice[(size_t) ((trial * 37 + i) % (int) voice.size())]);

            const double eps = 0.02 * (trial % 12);
            double best = 1.0e10;
            int expected = -1;
            for (int lag = t.getMinLag(); lag <= t.getMaxLag(); ++lag)
            {
                const double e = t.getEnergy (lag), d = e - 2.0 * t.getCorrelation (lag);
                if (d < eps * e && d < best)
                {
                    best = d;
                    expected = lag;
                }
            }

            const auto found = t.findBestLag (eps);
            ASSERT_EQ (found.lag, expected) << "trial " << trial << (simd ? "" : " without SIMD");
            ASSERT_EQ (found.minDiff, best) << "trial " << trial << (simd ? "" : " without SIMD");
        }
    }
}

TEST (LagTracker, ATrackerReadingAnothersHistoryMatchesOneKeepingItsOwn)
{
    // The follower only counts its samples; its sums, searches and window moves must be
    // those of a tracker fed the same samples itself, through silence and a voice.
    const auto voice = testsignals::makeVowel (testsignals::withVibrato (150.0, 60.0, 5.0), 0.6, 44100.0);
    std::vector<float> x (3000, 0.0f);
    x.insert (x.end(), voice.begin(), voice.end());

    LagTracker source, follower, own;
    follower.shareHistoryOf (&source);
    source.setWindow (140, 160);
    for (auto* t : { &follower, &own })
        t->setWindow (288, 300);

    for (size_t pos = 0; pos + 8 <= x.size(); pos += 8)
    {
        source.pushBlock (x.data() + pos, 8);
        follower.pushBlock (x.data() + pos, 8);
        own.pushBlock (x.data() + pos, 8);

        const auto a = follower.track (0.2), b = own.track (0.2);
        ASSERT_EQ (a.period, b.period) << pos;
        ASSERT_EQ (a.minDiff, b.minDiff) << pos;
        ASSERT_EQ (follower.getMinLag(), own.getMinLag()) << pos;
        ASSERT_EQ (follower.getSameSignRun(), own.getSameSignRun()) << pos;
        ASSERT_EQ (follower.findValleys (0.3).first, own.findValleys (0.3).first) << pos;
        if (pos % 800 == 0)
        {
            follower.setWindow (286, 302);
            own.setWindow (286, 302);
        }
    }
    EXPECT_GT (own.track (0.2).period, 0.0);
}

TEST (LagTracker, SmallWindowPathMatchesTheGeneralOne)
{
    // Tracking steps of small windows update and search in one pass; the sums, the best
    // lag and its difference must be exactly those of the general update and search.
    // Widths cover one to six chunks of four lags, partly filled, and the first width
    // past the fast path; steps of 1 to 20 samples cover odd and even counts and more
    // than the fast path takes; the signal has silence, tiny values and a voice.
    const auto voice = testsignals::makeVowel (testsignals::withVibrato (160.0, 80.0, 5.0), 0.4, 44100.0);
    std::vector<float> x (2500, 0.0f);
    x.insert (x.end(), voice.begin(), voice.end());
    x.insert (x.end(), 700, 0.0f);
    for (int i = 0; i < 400; ++i)
        x.push_back (1.0e-11f * (float) (i % 7 - 3));
    x.insert (x.end(), voice.begin(), voice.end());

    for (int width : { 1, 3, 4, 5, 9, 13, 16, 17, 21, 24, 25 })
    {
        // `mixed` also gets single pushes, after which it takes the general path.
        LagTracker fast, general, mixed;
        general.disableSmallWindowPath();
        for (auto* t : { &fast, &general, &mixed })
            t->setWindow (270 - width / 2, 270 - width / 2 + width - 1);

        size_t pos = 0;
        int periods = 0;
        for (int step = 0; pos < x.size(); ++step)
        {
            const int n = (int) std::min<size_t> ((size_t) (1 + (step * 7) % 20), x.size() - pos);
            fast.pushBlock (x.data() + pos, n);
            general.pushBlock (x.data() + pos, n);
            if (step % 300 == 299)
                for (int k = 0; k < n; ++k)
                    mixed.push (x[pos + (size_t) k]);
            else
                mixed.pushBlock (x.data() + pos, n);
            pos += (size_t) n;

            if (step % 97 == 96)
            {
                // A jump of the window, as a new note's detection makes.
                const int a = fast.getMinLag() + (step % 5) * 3 - 6;
                for (auto* t : { &fast, &general, &mixed })
                    t->setWindow (a, a + width - 1);
            }

            const double eps = 0.05 * (step % 9);
            const auto a = fast.track (eps), b = general.track (eps);
            const auto where = "width " + std::to_string (width) + " after " + std::to_string (pos);
            ASSERT_EQ (a.period, b.period) << where;
            ASSERT_EQ (a.minDiff, b.minDiff) << where;
            ASSERT_EQ (fast.getMinLag(), general.getMinLag()) << where;
            const auto c = mixed.track (eps);
            ASSERT_EQ (c.period, b.period) << where;
            ASSERT_EQ (c.minDiff, b.minDiff) << where;
            periods += a.period > 0.0 ? 1 : 0;

            if (step % 50 == 0)
                for (int lag = fast.getMinLag(); lag <= fast.getMaxLag(); ++lag)
                {
                    ASSERT_EQ (fast.getEnergy (lag), general.getEnergy (lag)) << where << ", lag " << lag;
                    ASSERT_EQ (fast.getCorrelation (lag), general.getCorrelation (lag)) << where << ", lag " << lag;
                }
        }
        // Wide enough windows follow the voice (narrow ones see its period at an end).
        if (width >= 9)
            EXPECT_GT (periods, 500) << "width " << width;
    }
}
