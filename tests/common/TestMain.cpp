#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// The whole test run happens on one thread that is also JUCE's message thread:
// created first, destroyed last.
int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
