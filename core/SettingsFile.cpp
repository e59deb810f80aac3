#include "core/SettingsFile.h"

#include <sys/stat.h>

JUCE_IMPLEMENT_SINGLETON (SettingsFile)

juce::PropertiesFile::Options SettingsFile::getOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Corvan";
    options.filenameSuffix = ".settings";
    options.folderName = "Vesk Audio/Corvan";
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 0;
    options.storageFormat = juce::PropertiesFile::storeAsCompressedBinary;
    options.processLock = nullptr;
    return options;
}

SettingsFile::SettingsFile()
    : juce::PropertiesFile (getOptions())
{
    watcher = std::make_unique<ChangeWatcher> (*this);
}

SettingsFile::~SettingsFile()
{
    clearSingletonInstance();
    watcher.reset();
    // The properties file writes anything not yet saved as it closes.
}

int SettingsFile::sanitiseUiScale (int storedValue) noexcept
{
    if (storedValue <= 0)
        return 0;

    return juce::jlimit (minUiScale, maxUiScale, storedValue);
}

int SettingsFile::getUiScale()
{
    return sanitiseUiScale (getIntValue ("uiScale", 100));
}

//==============================================================================
SettingsFile::ChangeWatcher::ChangeWatcher (SettingsFile& o)
    : owner (o), file (o.getFile()), lastSignature (readSignature (file))
{
    startTimer (pollIntervalMs);
}

SettingsFile::ChangeWatcher::Signature SettingsFile::ChangeWatcher::readSignature (const juce::File& f)
{
    // The framework's modification time has whole seconds here: not enough to tell two
    // writes of one second apart.
    struct stat info {};

    if (::stat (f.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode))
        return {};

    return { (juce::int64) info.st_mtim.tv_sec, (juce::int64) info.st_mtim.tv_nsec, (juce::int64) info.st_size,
             (juce::int64) info.st_ino };
}

void SettingsFile::ChangeWatcher::timerCallback()
{
    const auto signature = readSignature (file);
    if (signature == lastSignature)
        return;

    lastSignature = signature;
    owner.reload();
    owner.sendChangeMessage();
}
