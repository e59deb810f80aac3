#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>

/** Brings bound controls up to date after parameter changes heard off the message thread.

    A control hearing a parameter change on another thread (host automation arrives on
    the audio thread) only marks itself dirty: one atomic store, no allocation, no lock,
    no message. The refresher's message-thread timer (every `intervalMs`) refreshes every
    marked control once. Controls register when constructed and unregister when destroyed,
    both on the message thread, so a control deleted before its refresh is simply never
    refreshed. An editor's own timer may also call `refreshDirtyClients` directly. */
class ParameterRefresher : public juce::DeletedAtShutdown,
                           private juce::Timer
{
public:
    static constexpr int intervalMs = 16;

    /** A control that the refresher keeps up to date. */
    class Client
    {
    public:
        /** Message thread: registers with the shared refresher. */
        Client();
        /** Message thread: unregisters; a pending refresh is dropped. */
        virtual ~Client();

        /** Any thread: asks for a refresh on the message thread. Only stores an atomic. */
        void markDirty() noexcept { dirty.store (true, std::memory_order_release); }
        bool isDirty() const noexcept { return dirty.load (std::memory_order_acquire); }

    protected:
        /** Message thread: called by the refresher for a marked client, after the mark
            was cleared (a change arriving meanwhile marks it again). */
        virtual void refreshFromParameter() = 0;

    private:
        friend class ParameterRefresher;
        std::atomic<bool> dirty { false };

        JUCE_DECLARE_NON_COPYABLE (Client)
    };

    ParameterRefresher() = default;
    ~ParameterRefresher() override;

    /** The shared refresher, created on first call. Message thread. */
    static ParameterRefresher& getInstance();
    static ParameterRefresher* getInstanceWithoutCreating() noexcept;

    /** Refreshes every marked client once. Message thread. */
    void refreshDirtyClients();

    int getNumClients() const noexcept { return clients.size(); }
    bool isRunning() const noexcept { return isTimerRunning(); }

private:
    void add (Client& client);
    void remove (Client& client);
    void timerCallback() override { refreshDirtyClients(); }

    juce::Array<Client*> clients;

    JUCE_DECLARE_NON_COPYABLE (ParameterRefresher)
};
