#include "core/SettingsFile.h"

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
    : owner (o), file (o.getFile()), lastModificationTime (readModificationTime (file))
{
    startTimer (pollIntervalMs);
}

juce::int64 SettingsFile::ChangeWatcher::readModificationTime (const juce::File& f)
{
    return f.existsAsFile() ? f.getLastModificationTime().toMilliseconds() : 0;
}

void SettingsFile::ChangeWatcher::timerCallback()
{
    const auto time = readModificationTime (file);
    if (time == lastModificationTime)
        return;

    lastModificationTime = time;
    owner.reload();
    owner.sendChangeMessage();
}
