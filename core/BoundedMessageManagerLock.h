#pragma once

#include <juce_events/juce_events.h>
#include <condition_variable>
#include <mutex>
#include <thread>

/** Locks the message manager from any thread, but gives up after `timeoutMs` instead of
    waiting forever: a host that creates an instance on another thread while its message
    thread waits for that creation would otherwise deadlock. When the lock is not gained,
    the message thread is blocked anyway and cannot run concurrently.
    Does nothing on the message thread itself or when there is no message manager. */
class BoundedMessageManagerLock
{
public:
    explicit BoundedMessageManagerLock (int timeoutMs = 3000)
    {
        auto* mm = juce::MessageManager::getInstanceWithoutCreating();
        if (mm == nullptr || mm->isThisTheMessageThread() || mm->currentThreadHasLockedMessageManager())
            return;

        std::mutex m;
        std::condition_variable cv;
        bool finished = false;

        std::thread watchdog ([&]
        {
            std::unique_lock<std::mutex> l (m);
            if (! cv.wait_for (l, std::chrono::milliseconds (timeoutMs), [&] { return finished; }))
                lock.abort();
        });

        locked = lock.tryEnter();

        {
            std::lock_guard<std::mutex> l (m);
            finished = true;
        }
        cv.notify_all();
        watchdog.join();

        if (! locked)
            juce::Logger::writeToLog ("Corvan: the message thread did not answer; building without its lock");
    }

    ~BoundedMessageManagerLock()
    {
        if (locked)
            lock.exit();
    }

    bool isLocked() const noexcept { return locked; }

private:
    juce::MessageManager::Lock lock;
    bool locked = false;

    JUCE_DECLARE_NON_COPYABLE (BoundedMessageManagerLock)
};
