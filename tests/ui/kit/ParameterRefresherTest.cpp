/*
 * Checks that clients marked as changed on any thread are refreshed later on the message thread. A
 * Probe registers when constructed and leaves when destroyed; markDirty() only flags it, and the
 * timer or a direct refreshDirtyClients() call then runs its callback. The refresher is shared, so
 * client counts are compared with the number found at the start.
 */
#include "ui/kit/ParameterRefresher.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>

namespace
{
struct Probe : ParameterRefresher::Client
{
    void refreshFromParameter() override
    {
        ++refreshed;
        if (onRefresh)
            onRefresh();
    }

    int refreshed = 0;
    std::function<void()> onRefresh;
};
} // namespace

TEST (ParameterRefresherTest, RefreshesMarkedClientsOnceOnTheMessageThreadTimer)
{
    auto& refresher = ParameterRefresher::getInstance();
    const int before = refresher.getNumClients();
    {
        Probe a, b;
        EXPECT_EQ (refresher.getNumClients(), before + 2);
        EXPECT_TRUE (refresher.isRunning());

        // join() ends the thread first, so both marks are set and reading the counter cannot race.
        std::thread ([&] { a.markDirty(); a.markDirty(); }).join(); // marks from another thread
        EXPECT_EQ (a.refreshed, 0) << "nothing happens off the message thread";

        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
        EXPECT_EQ (a.refreshed, 1) << "two marks, one refresh";
        EXPECT_EQ (b.refreshed, 0) << "unmarked clients are left alone";
        EXPECT_FALSE (a.isDirty());

        // A change arriving during a refresh is picked up by the next one, not lost.
        a.onRefresh = [&] { if (a.refreshed == 2) a.markDirty(); };
        // Refresh 2 marks the probe from within its own callback. The flag must be cleared before
        // the callback runs, or the next pass would miss that mark.
        a.markDirty();
        refresher.refreshDirtyClients();
        EXPECT_EQ (a.refreshed, 2);
        refresher.refreshDirtyClients();
        EXPECT_EQ (a.refreshed, 3);
    }
    EXPECT_EQ (refresher.getNumClients(), before);
}

TEST (ParameterRefresherTest, AClientDeletedBeforeOrDuringARefreshIsNeverCalled)
{
    auto& refresher = ParameterRefresher::getInstance();
    auto first = std::make_unique<Probe>();
    auto second = std::make_unique<Probe>();
    auto third = std::make_unique<Probe>();
    // Kept outside the probe, which is gone when the count is checked.
    int secondRefreshed = 0;
    second->onRefresh = [&] { ++secondRefreshed; };

    // The first client's refresh deletes the second, which is marked too.
    first->onRefresh = [&] { second.reset(); };
    first->markDirty();
    second->markDirty();
    third->markDirty();
    refresher.refreshDirtyClients();
    // Whichever pass reaches the third client, both together must refresh it once.
    refresher.refreshDirtyClients();
    EXPECT_EQ (first->refreshed, 1);
    EXPECT_EQ (secondRefreshed, 0);
    EXPECT_EQ (third->refreshed, 1);

    // Marked, then deleted before the timer runs.
    third->markDirty();
    third.reset();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (60);
}
