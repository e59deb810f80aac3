#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** Problems the user must hear about (a refused save or delete) appear in an
    asynchronous framework message box: information icon, the title, the message and
    one button "OK". The box never blocks the caller.

    Tests replace the function that shows it, to see what would be shown without a
    window. Message thread only. */
namespace ErrorMessageBox
{
/** What shows a box: title, message and the component it belongs to (may be null). */
using ShowFunction = std::function<void (const juce::String& title, const juce::String& message, juce::Component* associated)>;

/** Shows "Error" with the message, placed over `associated` when given. */
void showError (const juce::String& message, juce::Component* associated);

/** Replaces the function that shows boxes; an empty function restores the framework's box. */
void setShowFunction (ShowFunction function);
} // namespace ErrorMessageBox
