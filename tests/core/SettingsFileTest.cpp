#include "PresetTestSupport.h"
#include "core/SettingsFile.h"
#include <gtest/gtest.h>

namespace
{
struct CountingListener : juce::ChangeListener
{
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    int count = 0;
};

/** Another writer of the same file, as another process would be. */
std::unique_ptr<juce::PropertiesFile> otherWriter()
{
    return std::make_unique<juce::PropertiesFile> (SettingsFile::getOptions());
}

class SettingsFileTest : public ::testing::Test
{
protected:
    presettest::TemporaryHome home;
    juce::File expectedFile = home.home.getChildFile ("Vesk Audio/Corvan/Corvan.settings");
};
} // namespace

TEST_F (SettingsFileTest, DefaultsWhenThereIsNoFile)
{
    auto* settings = SettingsFile::getInstance();
    ASSERT_NE (settings, nullptr);
    EXPECT_EQ (settings->getFile(), expectedFile);
    EXPECT_FALSE (expectedFile.exists());
    EXPECT_EQ (settings->getIntValue ("uiScale", 100), 100);
    EXPECT_EQ (settings->getUiScale(), 100);
    EXPECT_TRUE (settings->getBoolValue ("FirstRun", true));
}

TEST_F (SettingsFileTest, EveryChangeIsWrittenAtOnceAndSameValueWritesNothing)
{
    auto* settings = SettingsFile::getInstance();
    settings->setValue ("FirstRun", false);
    ASSERT_TRUE (expectedFile.existsAsFile());
    EXPECT_FALSE (otherWriter()->getBoolValue ("FirstRun", true));

    settings->setValue ("uiScale", 120);
    EXPECT_EQ (otherWriter()->getIntValue ("uiScale", 100), 120);

    // The same value again: no write (the file removed behind its back stays away).
    expectedFile.deleteFile();
    settings->setValue ("uiScale", 120);
    EXPECT_FALSE (expectedFile.exists());
}

TEST_F (SettingsFileTest, AChangeByAnotherWriterReachesListeners)
{
    auto* settings = SettingsFile::getInstance();
    CountingListener listener;
    settings->addChangeListener (&listener);

    otherWriter()->setValue ("uiScale", 150);

    EXPECT_TRUE (presettest::runMessagesUntil ([&] { return settings->getUiScale() == 150 && listener.count > 0; }, 3000));
    settings->removeChangeListener (&listener);
}

TEST_F (SettingsFileTest, TwoWritesByAnotherWriterWithinOneSecondAreBothHeard)
{
    auto* settings = SettingsFile::getInstance();
    otherWriter()->setValue ("uiScale", 150);
    ASSERT_TRUE (presettest::runMessagesUntil ([&] { return settings->getUiScale() == 150; }, 3000));

    // The second write carries the same whole-second modification time as the first.
    const auto firstTime = expectedFile.getLastModificationTime();
    otherWriter()->setValue ("uiScale", 120);
    ASSERT_TRUE (expectedFile.setLastModificationTime (firstTime));

    EXPECT_TRUE (presettest::runMessagesUntil ([&] { return settings->getUiScale() == 120; }, 3000));
}

TEST_F (SettingsFileTest, UiScaleFromElsewhereIsKeptInRange)
{
    auto* settings = SettingsFile::getInstance();

    const std::pair<int, int> cases[] = { { 100000, SettingsFile::maxUiScale }, { 1, SettingsFile::minUiScale },
                                          { -5, 0 }, { 0, 0 }, { 80, 80 } };
    for (auto [stored, expected] : cases)
    {
        settings->setValue ("uiScale", stored);
        EXPECT_EQ (settings->getUiScale(), expected) << stored;
    }

    settings->setValue ("uiScale", "garbage");
    EXPECT_EQ (settings->getUiScale(), 0);
}

TEST_F (SettingsFileTest, DeletingTheInstanceKeepsValuesAndAllowsANewOne)
{
    SettingsFile::getInstance()->setValue ("uiScale", 80);
    SettingsFile::deleteInstance();

    auto* fresh = SettingsFile::getInstance();
    ASSERT_NE (fresh, nullptr);
    EXPECT_EQ (fresh->getUiScale(), 80);
}
