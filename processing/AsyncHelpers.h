#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <cmath>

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
