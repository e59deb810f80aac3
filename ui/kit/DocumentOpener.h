#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** Opens the user guide and the maker's web pages without a shell.

    A document is handed to the desktop's opener ("xdg-open", looked up in the absolute
    folders of PATH) as one argument of an argument vector, never through a command line;
    only a regular file without any execute permission is handed over, so a document is
    never run as a program. The opener's exit status is watched on the message thread:
    a failure reported by the opener (no application for the type) reaches the caller's
    failure callback.

    Web addresses come from the build (empty when the build has none) and must be https
    addresses without spaces or control characters; anything else counts as none.

    Message thread only. */
namespace DocumentOpener
{
/** The name of the user guide in the common data folder. */
inline constexpr const char* userGuideFileName = "Corvan User Guide.pdf";
inline constexpr const char* userGuideWarningTitle = "User guide could not be opened!";
inline constexpr const char* openerName = "xdg-open";

/** "Corvan User Guide.pdf" in the common data folder ("Vesk Audio/Corvan"). */
juce::File getUserGuideFile();

/** The copy of the guide that the build puts into the plug-in bundle holding
    `moduleFile` ("NAME.vst3/Contents/ARCHITECTURE/NAME.so"): the file
    "NAME.vst3/Contents/Resources/Corvan User Guide.pdf"; File() when the module does
    not lie in a bundle's architecture folder. */
juce::File getBundledUserGuideFile (const juce::File& moduleFile);

/** The shared object (or program) that holds this code, as the dynamic loader knows it,
    with links resolved. In a host, the plug-in's own file, not the host's. */
juce::File getThisModuleFile();

/** Replaces the module file for `findUserGuide` (tests place a bundle of their own);
    File() restores the real one. */
void setModuleFileForTesting (const juce::File& moduleFile);

/** The guide the credit screen opens: the common data folder's when anything is there
    (it is then checked like any document), else the bundle's copy when there is one,
    else the common folder's path (which the warning then names). */
juce::File findUserGuide();

/** True for an existing regular file (after following links) that nobody may execute. */
bool isOpenableDocument (const juce::File& file);

/** The opener found in the absolute folders of PATH (an executable regular file), or
    File() when there is none. */
juce::File findOpener();

/** Starts the opener on the document. False, and nothing run, when the document is not
    openable or the opener cannot be started. `onFailure` runs later on the message
    thread when the opener ends with a failure status; it may be empty. */
bool openDocument (const juce::File& document, std::function<void()> onFailure);

/** Starts the opener on the address when it is an allowed web address. */
bool openWebPage (const juce::String& address);

/** An "https://" address with a host part and no whitespace, quote or control character. */
bool isAllowedWebAddress (const juce::String& address);

/** The build's version-history and support addresses; empty when the build has none
    (or when the build's value is not an allowed address). */
juce::String getVersionHistoryAddress();
juce::String getSupportAddress();

//==============================================================================
/** What shows a warning box: title and message. */
using WarningFunction = std::function<void (const juce::String& title, const juce::String& message)>;

/** Shows an asynchronous framework warning box with the default button, or hands it to
    the function set by `setWarningFunction`. */
void showWarning (const juce::String& title, const juce::String& message, juce::Component* associated);

/** Replaces what shows warnings (tests see what would be shown); empty restores the box. */
void setWarningFunction (WarningFunction function);

/** Number of started openers whose exit has not been seen yet. */
int getNumRunningOpeners();
} // namespace DocumentOpener
