#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

/** Posts work to the message thread, guarded by a weak reference to `target`:
    the work is dropped when the target has been deleted by the time it runs.
    Always posts, even when called on the message thread. Any thread. */
template <typename T, typename F>
void callAsyncSafe (T* target, F&& work)
{
    juce::WeakReference<T> weak (target);
    juce::MessageManager::callAsync ([weak, fn = std::forward<F> (work)]() mutable
    {
        if (weak.get() != nullptr)
            fn();
    });
}

/** As callAsyncSafe, guarded by the component's own safe pointer; the work runs only
    when the component still exists and is a T. */
template <typename T, typename F>
void callAsyncSafeComponent (T* target, F&& work)
{
    juce::Component::SafePointer<juce::Component> safe (target);
    juce::MessageManager::callAsync ([safe, fn = std::forward<F> (work)]() mutable
    {
        if (dynamic_cast<T*> (safe.getComponent()) != nullptr)
            fn();
    });
}

namespace asynchelpers
{
/** Runs fn on the message thread once the millisecond counter has reached dueMs. The
    framework's timer thread may fire a new timer early (by as much as the time it had
    been idle), so an early call schedules itself again for the time that is left. */
template <typename Fn>
void runWhenDue (double dueMs, Fn fn)
{
    const double remaining = dueMs - juce::Time::getMillisecondCounterHiRes();

    if (remaining <= 0.0)
    {
        fn();
        return;
    }

    juce::Timer::callAfterDelay (juce::jmax (1, (int) std::ceil (remaining)),
                                 [dueMs, fn]() mutable { runWhenDue (dueMs, std::move (fn)); });
}

/** The delayed calls of one owner that have not run yet. cancel() (and the destructor)
    drops them and frees them at once, so that none is left pending when the owner goes
    and none holds on to what it captured until the program ends.

    Calls may be added from any thread; they run on the message thread, each once, when
    the millisecond counter has reached their time (an early timer is started again for
    the time that is left). Cancel where none of them can be running, as a juce::Timer
    is stopped: on the message thread, or on the thread that destroys the owner while
    the message thread is not in one of its calls. */
class DelayedCalls
{
public:
    DelayedCalls() = default;
    ~DelayedCalls() { cancel(); }

    /** Runs fn on the message thread once juce::Time::getMillisecondCounterHiRes() has
        reached dueMs, unless cancelled first. Allocates; any thread. */
    void callWhenDue (double dueMs, std::function<void()> fn)
    {
        const juce::ScopedLock sl (lock);
        calls.push_back (std::make_unique<Call> (*this, dueMs, std::move (fn)));
        ++numPending;
        calls.back()->startTimer (Call::msUntil (dueMs));
    }

    /** Drops every call that has not run: none of them runs afterwards. */
    void cancel()
    {
        std::vector<std::unique_ptr<Call>> dropped;
        {
            const juce::ScopedLock sl (lock);
            dropped.swap (calls);
        }

        for (auto& call : dropped)
            call->stopTimer();

        numPending -= (int) dropped.size();
    }

    int getNumPending() const
    {
        const juce::ScopedLock sl (lock);
        return (int) calls.size();
    }

    /** The calls pending in all owners together, for tests that check that an owner
        leaves none behind. */
    static int getNumPendingEverywhere() noexcept { return numPending.load(); }

    DelayedCalls (const DelayedCalls&) = delete;
    DelayedCalls& operator= (const DelayedCalls&) = delete;

private:
    class Call : public juce::Timer
    {
    public:
        Call (DelayedCalls& o, double due, std::function<void()> f) : owner (o), dueMs (due), fn (std::move (f)) {}

        static int msUntil (double dueMs) noexcept
        {
            return juce::jmax (1, (int) std::ceil (dueMs - juce::Time::getMillisecondCounterHiRes()));
        }

        void timerCallback() override
        {
            // The framework's timer thread may fire a new timer early (by as much as it
            // had been idle).
            if (juce::Time::getMillisecondCounterHiRes() < dueMs)
            {
                startTimer (msUntil (dueMs));
                return;
            }

            stopTimer();
            auto self = owner.take (this);
            if (self != nullptr)
                fn();
            // self (this) is freed here, after its work.
        }

    private:
        DelayedCalls& owner;
        const double dueMs;
        std::function<void()> fn;
    };

    /** Takes a call out of the list to run it; null when it was cancelled meanwhile. */
    std::unique_ptr<Call> take (Call* call)
    {
        const juce::ScopedLock sl (lock);
        for (auto it = calls.begin(); it != calls.end(); ++it)
        {
            if (it->get() == call)
            {
                auto owned = std::move (*it);
                calls.erase (it);
                --numPending;
                return owned;
            }
        }
        return nullptr;
    }

    mutable juce::CriticalSection lock;
    std::vector<std::unique_ptr<Call>> calls;
    static inline std::atomic<int> numPending { 0 };
};
} // namespace asynchelpers

/** Runs work once on the message thread after delayMs (never sooner), guarded like
    callAsyncSafe. */
template <typename T, typename F>
void callDelayedSafe (int delayMs, T* target, F&& work)
{
    juce::WeakReference<T> weak (target);
    asynchelpers::runWhenDue (juce::Time::getMillisecondCounterHiRes() + delayMs,
                              [weak, fn = std::forward<F> (work)]() mutable
                              {
                                  if (weak.get() != nullptr)
                                      fn();
                              });
}

/** As callDelayedSafe, kept in `pending` (the target's own, as a member) until it runs:
    the target cancels it there when it goes, so that no call is left pending. */
template <typename T, typename F>
void callDelayedSafe (int delayMs, T* target, F&& work, asynchelpers::DelayedCalls& pending)
{
    juce::WeakReference<T> weak (target);
    pending.callWhenDue (juce::Time::getMillisecondCounterHiRes() + delayMs,
                         [weak, fn = std::forward<F> (work)]() mutable
                         {
                             if (weak.get() != nullptr)
                                 fn();
                         });
}
