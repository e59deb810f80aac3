#include "processing/AsyncHelpers.h"
#include <gtest/gtest.h>
#include <atomic>
#include <thread>

// The ways of posting work to the message thread: always later, always on the message
// thread, and never for a target that is gone by then; delayed calls kept by an owner are
// cancelled and freed with it.

namespace
{
/** A component that is also weak-referenceable on its own, so that every helper can aim at it. */
struct Target : juce::Component
{
    ~Target() override { masterReference.clear(); }

    int value = 0;
    JUCE_DECLARE_WEAK_REFERENCEABLE (Target)
};

enum class Helper
{
    async,
    component,
    delayed,
    delayedWithOwner
};

constexpr int delayMs = 60;

const char* nameOf (Helper h)
{
    switch (h)
    {
        case Helper::async: return "callAsyncSafe";
        case Helper::component: return "callAsyncSafeComponent";
        case Helper::delayed: return "callDelayedSafe";
        case Helper::delayedWithOwner: break;
    }
    return "callDelayedSafeWithOwner";
}

/** Posts work that touches the target (a use after free if it ran on a deleted one)
    and records the thread and the number of runs. */
struct Probe
{
    std::atomic<int> runs { 0 };
    std::atomic<bool> allOnMessageThread { true };
    asynchelpers::DelayedCalls pending; // outlives the targets: their weak references drop the work

    void post (Helper helper, Target* target)
    {
        auto work = [this, target]
        {
            ++target->value;
            if (! juce::MessageManager::getInstance()->isThisTheMessageThread())
                allOnMessageThread = false;
            ++runs;
        };

        switch (helper)
        {
            case Helper::async: callAsyncSafe (target, std::move (work)); break;
            case Helper::component: callAsyncSafeComponent (target, std::move (work)); break;
            case Helper::delayed: callDelayedSafe (delayMs, target, std::move (work)); break;
            case Helper::delayedWithOwner: callDelayedSafe (delayMs, target, std::move (work), pending); break;
        }
    }
};

void pump (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

class AsyncHelpersTest : public ::testing::TestWithParam<Helper>
{
};
} // namespace

TEST_P (AsyncHelpersTest, RunsOnceLaterOnTheMessageThread)
{
    auto target = std::make_unique<Target>();
    Probe probe;
    const auto start = juce::Time::getMillisecondCounterHiRes();
    probe.post (GetParam(), target.get());
    EXPECT_EQ (probe.runs.load(), 0) << "ran at once";

    while (probe.runs.load() == 0 && juce::Time::getMillisecondCounterHiRes() - start < 2000.0)
        pump (5);
    const auto elapsed = juce::Time::getMillisecondCounterHiRes() - start;

    pump (2 * delayMs);
    EXPECT_EQ (probe.runs.load(), 1);
    EXPECT_EQ (target->value, 1);
    EXPECT_TRUE (probe.allOnMessageThread.load());
    if (GetParam() == Helper::delayed || GetParam() == Helper::delayedWithOwner)
        EXPECT_GE (elapsed, delayMs - 5.0) << "ran before its delay";
}

TEST_P (AsyncHelpersTest, WorkForATargetDeletedMeanwhileIsDropped)
{
    Probe probe;
    {
        auto target = std::make_unique<Target>();
        probe.post (GetParam(), target.get());
        probe.post (GetParam(), target.get());
    }
    pump (3 * delayMs);
    EXPECT_EQ (probe.runs.load(), 0);
}

TEST_P (AsyncHelpersTest, WorkPostedFromAnotherThreadRunsOnTheMessageThread)
{
    auto kept = std::make_unique<Target>();
    auto dropped = std::make_unique<Target>();
    Probe keptProbe, droppedProbe;

    std::thread poster ([&]
    {
        for (int i = 0; i < 20; ++i)
        {
            keptProbe.post (GetParam(), kept.get());
            droppedProbe.post (GetParam(), dropped.get());
        }
    });
    poster.join();

    // Gone before the message thread got to its work.
    dropped.reset();

    const auto start = juce::Time::getMillisecondCounter();
    while (keptProbe.runs.load() < 20 && juce::Time::getMillisecondCounter() - start < 3000)
        pump (5);
    pump (2 * delayMs);

    EXPECT_EQ (keptProbe.runs.load(), 20);
    EXPECT_EQ (kept->value, 20);
    EXPECT_TRUE (keptProbe.allOnMessageThread.load());
    EXPECT_EQ (droppedProbe.runs.load(), 0);
}

INSTANTIATE_TEST_SUITE_P (EveryHelper, AsyncHelpersTest, ::testing::Values (Helper::async, Helper::component, Helper::delayed, Helper::delayedWithOwner),
                          [] (const auto& info) { return std::string (nameOf (info.param)); });

TEST (DelayedCalls, CancelledOrLeftWithTheOwnerTheyAreFreedAtOnceAndNeverRun)
{
    for (const bool ownerGoes : { false, true })
    {
        SCOPED_TRACE (ownerGoes ? "owner destroyed" : "cancelled");
        auto owner = std::make_unique<asynchelpers::DelayedCalls>();
        const int pendingBefore = asynchelpers::DelayedCalls::getNumPendingEverywhere();
        auto held = std::make_shared<int> (0); // what the calls capture
        const std::weak_ptr<int> watch = held;
        int runs = 0;

        for (int i = 0; i < 3; ++i)
            owner->callWhenDue (juce::Time::getMillisecondCounterHiRes() + delayMs, [held, &runs] { ++runs; });
        held.reset();
        EXPECT_EQ (owner->getNumPending(), 3);
        EXPECT_EQ (asynchelpers::DelayedCalls::getNumPendingEverywhere(), pendingBefore + 3);

        if (ownerGoes)
            owner.reset();
        else
            owner->cancel();

        // Freed now, not left with the framework's timers until the program ends.
        EXPECT_TRUE (watch.expired());
        EXPECT_EQ (asynchelpers::DelayedCalls::getNumPendingEverywhere(), pendingBefore);
        pump (3 * delayMs);
        EXPECT_EQ (runs, 0);

        // A cancelled owner takes new calls; one that has run is freed and counted off.
        if (owner != nullptr)
        {
            auto again = std::make_shared<int> (0);
            const std::weak_ptr<int> watchAgain = again;
            owner->callWhenDue (juce::Time::getMillisecondCounterHiRes() + 10.0, [again, &runs] { ++runs; });
            again.reset();
            const auto start = juce::Time::getMillisecondCounter();
            while (runs == 0 && juce::Time::getMillisecondCounter() - start < 2000)
                pump (5);
            EXPECT_EQ (runs, 1);
            EXPECT_EQ (owner->getNumPending(), 0);
            EXPECT_TRUE (watchAgain.expired());
            EXPECT_EQ (asynchelpers::DelayedCalls::getNumPendingEverywhere(), pendingBefore);
        }
    }
}
