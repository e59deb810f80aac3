/*
 * Hands documents and web addresses to the desktop's opener as a child process and follows it
 * until it exits. `openDocument` and `openWebPage` check their argument first, then share
 * `startOpener`, which finds the program on PATH and passes the process to `OpenerWatcher`. The
 * watcher polls with a timer and runs the failure callback on a non-zero exit code. The module
 * file override and the warning function live in function-local statics used without a lock, so
 * calls belong on the message thread.
 */
#include "ui/kit/DocumentOpener.h"

#include "core/PresetManager.h"
#include "ui/kit/WebAddresses.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>

#include <memory>
#include <vector>

namespace DocumentOpener
{
namespace
{
WarningFunction& warningFunction()
{
    static WarningFunction function;
    return function;
}

juce::File& moduleFileOverride()
{
    static juce::File file;
    return file;
}

/** An object of this module: its address tells the loader which file holds the code. */
const char moduleMarker = 0;

/** Keeps started openers until they end, reaping them and reporting failures. */
class OpenerWatcher : public juce::DeletedAtShutdown,
                      private juce::Timer
{
public:
    // Made on first use. JUCE deletes it at shutdown, and the destructor clears `instance` so that
    // nobody reaches the deleted object.
    static OpenerWatcher& get()
    {
        if (instance == nullptr)
            instance = new OpenerWatcher();

        return *instance;
    }

    static OpenerWatcher* getWithoutCreating() noexcept { return instance; }

    ~OpenerWatcher() override
    {
        stopTimer();
        instance = nullptr;
    }

    void watch (std::unique_ptr<juce::ChildProcess> process, std::function<void()> onFailure)
    {
        running.push_back ({ std::move (process), std::move (onFailure) });

        // The timer runs only while something is watched; `timerCallback` stops it once the list
        // is empty.
        if (! isTimerRunning())
            startTimer (pollMs);
    }

    int size() const noexcept { return (int) running.size(); }

private:
    static constexpr int pollMs = 50;

    struct Running
    {
        std::unique_ptr<juce::ChildProcess> process;
        std::function<void()> onFailure;
    };

    void timerCallback() override
    {
        // Callbacks are gathered here and run after the loop: one that opens another document
        // would add to `running` and invalidate the iterator.
        std::vector<std::function<void()>> failures;

        for (auto it = running.begin(); it != running.end();)
        {
            if (it->process->isRunning())
            {
                ++it;
                continue;
            }

            if (it->process->getExitCode() != 0 && it->onFailure)
                failures.push_back (std::move (it->onFailure));

            it = running.erase (it);
        }

        // Comes before the callbacks, so that an opener started by one of them starts the timer
        // again.
        if (running.empty())
            stopTimer();

        for (auto& failure : failures)
            failure();
    }

    static inline OpenerWatcher* instance = nullptr;
    std::vector<Running> running;
};

bool isExecutableRegularFile (const juce::File& file)
{
    struct stat info {};
    // Some execute bit must be set, and `access` also asks whether this process may use it.
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode) && (info.st_mode & 0111) != 0
           && ::access (file.getFullPathName().toRawUTF8(), X_OK) == 0;
}

bool startOpener (const juce::String& argument, std::function<void()> onFailure)
{
    const auto opener = findOpener();

    if (opener == juce::File())
        return false;

    auto process = std::make_unique<juce::ChildProcess>();

    // Argument vector: no shell sees the argument; no output is read (it goes nowhere).
    if (! process->start (juce::StringArray { opener.getFullPathName(), argument }, 0))
        return false;

    // From here on a failure arrives through the callback; the earlier `return false` paths leave
    // it uncalled.
    OpenerWatcher::get().watch (std::move (process), std::move (onFailure));
    return true;
}

juce::String allowedOrEmpty (const char* address)
{
    const juce::String text (address);
    return isAllowedWebAddress (text) ? text : juce::String();
}
} // namespace

juce::File getUserGuideFile()
{
    const auto folder = PresetManager::getCommonPresetsFolder();

    if (folder == juce::File())
        return {};

    return folder.getChildFile (userGuideFileName);
}

juce::File getBundledUserGuideFile (const juce::File& moduleFile)
{
    // Two levels up from "A.vst3/Contents/arch/A.so" is "A.vst3/Contents", whose own parent must
    // carry the bundle suffix.
    const auto contents = moduleFile.getParentDirectory().getParentDirectory();

    if (moduleFile == juce::File() || contents.getFileName() != "Contents"
        || ! contents.getParentDirectory().getFileName().endsWithIgnoreCase (".vst3"))
        return {};

    return contents.getChildFile ("Resources").getChildFile (userGuideFileName);
}

juce::File getThisModuleFile()
{
    Dl_info info {};

    if (::dladdr (&moduleMarker, &info) == 0 || info.dli_fname == nullptr || *info.dli_fname == 0)
        return {};

    char resolved[PATH_MAX];

    // Resolving links matters because the bundle is recognised by the folders above the real file.
    if (::realpath (info.dli_fname, resolved) == nullptr)
        return {};

    return juce::File (juce::CharPointer_UTF8 (resolved));
}

void setModuleFileForTesting (const juce::File& moduleFile)
{
    moduleFileOverride() = moduleFile;
}

juce::File findUserGuide()
{
    const auto common = getUserGuideFile();

    if (common != juce::File() && common.exists())
        return common;

    const auto& overridden = moduleFileOverride();
    const auto bundled = getBundledUserGuideFile (overridden != juce::File() ? overridden : getThisModuleFile());

    if (bundled != juce::File() && bundled.exists())
        return bundled;

    return common;
}

bool isOpenableDocument (const juce::File& file)
{
    if (file == juce::File())
        return false;

    struct stat info {};

    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return false;

    // An execute bit for owner, group or others refuses the file: 0644 & 0111 is 0 and passes,
    // 0744 & 0111 is 0100 and fails.
    return S_ISREG (info.st_mode) && (info.st_mode & 0111) == 0;
}

juce::File findOpener()
{
    const auto path = juce::SystemStats::getEnvironmentVariable ("PATH", {});

    for (const auto& folder : juce::StringArray::fromTokens (path, ":", {}))
    {
        // Relative entries would depend on the host's working folder: never used.
        if (! juce::File::isAbsolutePath (folder))
            continue;

        const auto candidate = juce::File (folder).getChildFile (openerName);

        if (isExecutableRegularFile (candidate))
            return candidate;
    }

    return {};
}

bool openDocument (const juce::File& document, std::function<void()> onFailure)
{
    if (! isOpenableDocument (document))
        return false;

    return startOpener (document.getFullPathName(), std::move (onFailure));
}

bool openWebPage (const juce::String& address)
{
    if (! isAllowedWebAddress (address))
        return false;

    // With no callback, an opener that fails on the address just leaves the watch list without
    // notice.
    return startOpener (address, {});
}

bool isAllowedWebAddress (const juce::String& address)
{
    static const juce::String scheme ("https://");

    // The scheme is 8 characters long and matched case-sensitively; a text that is nothing but the
    // scheme is refused.
    if (! address.startsWith (scheme) || address.length() <= scheme.length())
        return false;

    // A slash right after the scheme would mean an empty host part.
    if (address[scheme.length()] == '/')
        return false;

    // Values up to 0x20 cover the space and the control characters below it; characters beyond
    // ASCII pass.
    for (auto c : address)
        if (c <= 0x20 || c == 0x7f || c == '"' || c == '\'' || c == '\\' || c == '`')
            return false;

    return true;
}

juce::String getVersionHistoryAddress()
{
    return allowedOrEmpty (WebAddresses::versionHistory);
}

juce::String getSupportAddress()
{
    return allowedOrEmpty (WebAddresses::support);
}

void showWarning (const juce::String& title, const juce::String& message, juce::Component* associated)
{
    if (auto& function = warningFunction())
    {
        function (title, message);
        return;
    }

    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, title, message, {}, associated);
}

void setWarningFunction (WarningFunction function)
{
    warningFunction() = std::move (function);
}

int getNumRunningOpeners()
{
    // Counting must not create the watcher. An opener that has ended still counts until a timer
    // tick removes it.
    auto* watcher = OpenerWatcher::getWithoutCreating();
    return watcher != nullptr ? watcher->size() : 0;
}
} // namespace DocumentOpener
