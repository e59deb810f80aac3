/*
 * Passes an error message to a replaceable function when one is set, and otherwise to the
 * framework's asynchronous box.
 */
#include "ui/kit/ErrorMessageBox.h"

namespace ErrorMessageBox
{
namespace
{
ShowFunction& replacement()
{
    // Created on first use, so it is ready however early it is set.
    static ShowFunction function;
    return function;
}
} // namespace

void showError (const juce::String& message, juce::Component* associated)
{
    static const juce::String title ("Error");

    if (auto& show = replacement())
    {
        show (title, message, associated);
        return;
    }

    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::InfoIcon, title, message, "OK", associated, nullptr);
}

void setShowFunction (ShowFunction function)
{
    replacement() = std::move (function);
}
} // namespace ErrorMessageBox
