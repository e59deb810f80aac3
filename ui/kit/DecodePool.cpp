/*
 * Runs image-making jobs on pool workers, or on the thread that asks for the result first. A job's
 * state, guarded by its own lock, decides who does the work: whoever moves it out of `queued` also
 * takes `work`, and then runs it unlocked or, for a drop, discards it. A worker publishes images
 * into `early`, then replaces them with `result`, and notifies waiters each time. The pool's queue
 * has a separate lock, and its destructor drops queued jobs before joining the threads.
 */
#include "ui/kit/DecodePool.h"

#include <algorithm>
#include <utility>

DecodeJob::DecodeJob (Work w, juce::int64 jobSize) : work (std::move (w)), size (jobSize) {}

void DecodeJob::run()
{
    Work toDo;
    {
        const std::lock_guard<std::mutex> guard (lock);

        if (state != State::queued)
            return;

        state = State::running;
        toDo = std::move (work);
    }

    auto images = toDo ([this] (size_t index, const juce::Image& image)
    {
        {
            const std::lock_guard<std::mutex> guard (lock);

            if (state != State::running)
                return false;

            // Images may arrive out of order: publishing index 2 first makes three entries, and
            // the null images at 0 and 1 read as not ready in `takeOne`.
            if (early.size() <= index)
                early.resize (index + 1);

            early[index] = image;
        }

        finished.notify_all();
        return true;
    });
    bool wanted = false;

    {
        const std::lock_guard<std::mutex> guard (lock);
        // A `drop` during the work has already changed the state, which must then stay `dropped`,
        // so the images are kept only if it is still `running`.
        wanted = state == State::running;

        if (wanted)
        {
            result = std::move (images);
            state = State::done;
        }

        early.clear();
    }

    finished.notify_all();
    // Unwanted images are let go of here, on the worker: their pixels are mappings of
    // their own and go straight back to the system.
}

std::vector<juce::Image> DecodeJob::take()
{
    Work toDo;
    {
        std::unique_lock<std::mutex> guard (lock);
        finished.wait (guard, [this] { return state != State::running; });

        // Every path leaves `dropped`: a worker that reaches the job later returns at once, and a
        // second `take` finds no result.
        if (std::exchange (state, State::dropped) == State::done)
            return std::move (result);

        toDo = std::move (work);
    }

    return toDo != nullptr ? toDo ([] (size_t, const juce::Image&) { return true; }) : std::vector<juce::Image>();
}

std::optional<juce::Image> DecodeJob::takeOne (size_t index)
{
    std::unique_lock<std::mutex> guard (lock);

    for (;;)
    {
        if (state == State::done)
            return index < result.size() ? result[index] : juce::Image();

        if (state != State::running)
            return std::nullopt;

        if (index < early.size() && early[index].isValid())
            return early[index];

        finished.wait (guard);
    }
}

bool DecodeJob::isDone()
{
    const std::lock_guard<std::mutex> guard (lock);
    return state == State::done;
}

void DecodeJob::drop()
{
    // Declared outside the locked block so that the images and the work are destroyed after the
    // lock is released.
    std::vector<juce::Image> unwanted, unwantedEarly;
    Work unstarted;
    {
        const std::lock_guard<std::mutex> guard (lock);

        if (state != State::running)
            unstarted = std::move (work);

        state = State::dropped;
        unwanted = std::move (result);
        unwantedEarly = std::move (early);
    }
}

//==============================================================================
DecodePool::DecodePool (int numThreads)
{
    for (int i = 0; i < numThreads; ++i)
        threads.emplace_back ([this] { work(); });
}

DecodePool::~DecodePool()
{
    std::deque<std::shared_ptr<DecodeJob>> unstarted;
    {
        const std::lock_guard<std::mutex> guard (lock);
        // Set under the lock, so a worker between testing its condition and going to sleep cannot
        // miss it.
        stopping = true;
        unstarted.swap (queue);
    }

    wake.notify_all();

    for (auto& job : unstarted)
        job->drop();

    for (auto& thread : threads)
        thread.join();
}

void DecodePool::add (std::vector<std::shared_ptr<DecodeJob>> jobs)
{
    if (jobs.empty())
        return;

    // Largest first: the tall strips take longest, so they must not start last.
    std::stable_sort (jobs.begin(), jobs.end(), [] (const auto& a, const auto& b) { return a->getSize() > b->getSize(); });

    {
        const std::lock_guard<std::mutex> guard (lock);
        queue.insert (queue.end(), jobs.begin(), jobs.end());
    }

    wake.notify_all();
}

int DecodePool::defaultThreads()
{
    // The core count may be reported as 0, giving -1, which the limit raises to 1; 8 cores give 7
    // and 16 give 8.
    return juce::jlimit (1, 8, (int) std::thread::hardware_concurrency() - 1);
}

void DecodePool::work()
{
    for (;;)
    {
        std::shared_ptr<DecodeJob> job;
        {
            std::unique_lock<std::mutex> guard (lock);
            wake.wait (guard, [this] { return stopping || ! queue.empty(); });

            if (stopping)
                return;

            job = std::move (queue.front());
            queue.pop_front();
        }

        job->run();
    }
}
