/*
 * Installs itself as JUCE's current logger for its lifetime and keeps each message under a mutex,
 * so a test can query the lines while other threads still log.
 */
#pragma once

// Collects what is written to the framework's logger while it exists.

#include <juce_core/juce_core.h>
#include <mutex>

namespace testlog
{
class ScopedLogCapture : private juce::Logger
{
public:
    ScopedLogCapture() : previous (juce::Logger::getCurrentLogger()) { juce::Logger::setCurrentLogger (this); }
    // Nested captures must end in reverse order of creation, or this reinstates one that is
    // already gone.
    ~ScopedLogCapture() override { juce::Logger::setCurrentLogger (previous); }

    juce::StringArray messages() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return lines;
    }

    bool contains (const juce::String& text) const
    {
        // Searches the copy messages() returns; holding the non-recursive mutex here too would
        // deadlock.
        for (const auto& line : messages())
            if (line.contains (text))
                return true;
        return false;
    }

    void clear()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        lines.clear();
    }

private:
    void logMessage (const juce::String& message) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        lines.add (message);
    }

    juce::Logger* previous;
    mutable std::mutex mutex;
    juce::StringArray lines;
};
} // namespace testlog
