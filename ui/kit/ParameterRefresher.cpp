/*
 * Keeps a list of registered clients and polls their dirty marks from one shared timer. The timer
 * runs only while clients are registered: the first `add` starts it and removing the last one
 * stops it.
 */
#include "ui/kit/ParameterRefresher.h"

namespace
{
// Created with `new` on first use and deleted by the framework at shutdown, after which it is null
// again.
ParameterRefresher* sharedRefresher = nullptr;
}

ParameterRefresher::Client::Client()
{
    JUCE_ASSERT_MESSAGE_THREAD
    ParameterRefresher::getInstance().add (*this);
}

ParameterRefresher::Client::~Client()
{
    // A client may outlive the refresher at shutdown; the getter that creates would build a new
    // one just to unregister.
    JUCE_ASSERT_MESSAGE_THREAD
    if (auto* refresher = ParameterRefresher::getInstanceWithoutCreating())
        refresher->remove (*this);
}

//==============================================================================
ParameterRefresher::~ParameterRefresher()
{
    stopTimer();

    if (sharedRefresher == this)
        sharedRefresher = nullptr;
}

ParameterRefresher& ParameterRefresher::getInstance()
{
    if (sharedRefresher == nullptr)
        sharedRefresher = new ParameterRefresher();

    return *sharedRefresher;
}

ParameterRefresher* ParameterRefresher::getInstanceWithoutCreating() noexcept
{
    return sharedRefresher;
}

void ParameterRefresher::add (Client& client)
{
    clients.addIfNotAlreadyThere (&client);

    if (! isTimerRunning())
        startTimer (intervalMs);
}

void ParameterRefresher::remove (Client& client)
{
    clients.removeFirstMatchingValue (&client);

    if (clients.isEmpty())
        stopTimer();
}

void ParameterRefresher::refreshDirtyClients()
{
    // Index by index: a refresh may add or remove clients; a client skipped that way keeps
    // its mark and is refreshed on the next call.
    for (int i = 0; i < clients.size(); ++i)
    {
        auto* client = clients.getUnchecked (i);

        // Reads and clears the mark in one step, so a change from another thread cannot slip in
        // between and be lost.
        if (client->dirty.exchange (false, std::memory_order_acq_rel))
            client->refreshFromParameter();
    }
}
