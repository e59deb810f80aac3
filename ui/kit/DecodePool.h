#pragma once

#include <juce_graphics/juce_graphics.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

/** Work that makes images (decoding a variant, or resampling one to a drawing scale),
    done once: on a worker of a `DecodePool`, or by the thread that asks for the result
    when no worker has started on it. A job nobody wants any more is dropped, and what a
    worker makes for it is thrown away. The work must not touch anything of the message
    thread. */
class DecodeJob
{
public:
    /** Hands out image `index` of the result ahead of the rest (a worker's progress);
        false once nobody wants the result any more (the work may stop). */
    using Publish = std::function<bool (size_t index, const juce::Image& image)>;
    using Work = std::function<std::vector<juce::Image> (const Publish&)>;

    /** `size` orders the jobs of a pool (largest first). */
    DecodeJob (Work work, juce::int64 size);

    /** Worker: does the work unless the job was taken or dropped before it started. No
        lock is held while working. */
    void run();

    /** The images, waiting while a worker makes them; when no worker has started, no
        worker ever will and the work is done here. */
    std::vector<juce::Image> take();

    /** Image `index`, as soon as the worker making the images has handed it out, without
        waiting for the rest; nothing when no worker has started (`take` then does the
        work). */
    std::optional<juce::Image> takeOne (size_t index);

    /** True once a worker has made every image. */
    bool isDone();

    /** Nobody wants the images any more. */
    void drop();

    juce::int64 getSize() const noexcept { return size; }

private:
    enum class State
    {
        queued,
        running,
        done,
        dropped
    };

    Work work; // used by the thread that moved the job out of `queued` (under the lock)
    const juce::int64 size;

    std::mutex lock;
    std::condition_variable finished;
    State state = State::queued;
    std::vector<juce::Image> early; // handed out while running
    std::vector<juce::Image> result;
};

/** A few threads that run jobs in the order given; joined when destroyed (jobs that have
    not started by then are dropped). */
class DecodePool
{
public:
    explicit DecodePool (int numThreads);
    ~DecodePool();

    /** Queues the jobs, largest first among them. */
    void add (std::vector<std::shared_ptr<DecodeJob>> jobs);

    /** Workers to use: one fewer than the cores (the message thread works too), at most 8. */
    static int defaultThreads();

private:
    void work();

    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::shared_ptr<DecodeJob>> queue;
    bool stopping = false;
    std::vector<std::thread> threads;

    JUCE_DECLARE_NON_COPYABLE (DecodePool)
};
