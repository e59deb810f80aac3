/*
 * Puts two live processors into one group with sync and checks that the joiner's scale object, its
 * corrector's note mask and its host root parameter all end up on the first member's scale.
 */
#include "common/MockNodes.h"
#include "core/CorvanAudioProcessor.h"
#include "core/InstanceGroupManager.h"
#include "pitch/PitchCorrector.h"
#include <gtest/gtest.h>

TEST (GroupScale, JoiningAGroupTakesTheFirstMembersScale)
{
    CorvanAudioProcessor first, joiner;
    first.init();
    joiner.init();

    first.setScale (Scale (2, Scale::Minor));
    joiner.setScale (Scale (0, Scale::MajorPentatonic));

    auto* groups = InstanceGroupManager::getInstance();
    groups->moveToGroup (first, 1, true);
    groups->moveToGroup (joiner, 1, true);
    mocknodes::pumpMessages (20);

    EXPECT_EQ (joiner.getScale(), Scale (2, Scale::Minor));
    EXPECT_EQ (joiner.getPitchCorrector()->getEnabledNotes(), (juce::uint32) Scale (2, Scale::Minor).notes);
    auto* root = joiner.getHostParameter (CorvanAudioProcessor::idxScaleRoot);
    EXPECT_EQ (juce::roundToInt (root->convertFrom0to1 (root->getValue())), 2);

    // The manager outlives the test, so both members leave group 1 to keep it empty afterwards.
    groups->removeFromGroup (joiner);
    groups->removeFromGroup (first);
}
