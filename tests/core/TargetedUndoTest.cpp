#include "core/CorvanAudioProcessor.h"
#include "core/InstanceGroupManager.h"
#include "core/TargetedUndo.h"
#include <gtest/gtest.h>

namespace
{
using P = CorvanAudioProcessor;

std::unique_ptr<CorvanAudioProcessor> makeProcessor()
{
    auto p = std::make_unique<CorvanAudioProcessor>();
    p->init();
    return p;
}

float valueOf (LumarAudioProcessor& p, int index)
{
    return p.getParameters()[index]->getValue();
}

juce::AudioProcessorParameter& parameter (LumarAudioProcessor& p, int index)
{
    return *p.getParameters()[index];
}

InstanceGroupManager& groups()
{
    return *InstanceGroupManager::getInstance();
}

/** Counts change messages from an undo manager reference. */
struct ChangeCounter : public juce::ChangeListener
{
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    int count = 0;
};

/** Three instances, each with an editor-like reference to the undo manager in use. */
class GroupFixture : public ::testing::Test
{
protected:
    static constexpr int group = 1;

    void SetUp() override
    {
        for (int i = 0; i < 3; ++i)
        {
            processors.push_back (makeProcessor());
            references.push_back (std::make_unique<TargetedUndoManagerReference> (*processors.back()));
        }
    }

    void TearDown() override
    {
        references.clear();
        processors.clear();
    }

    /** Puts the instances into the group and points their references at its history. */
    void joinAll (int count = 3)
    {
        for (int i = 0; i < count; ++i)
        {
            groups().moveToGroup (*processors[(size_t) i], group, true);
            references[(size_t) i]->setUndoManager (&history(), false);
        }
    }

    TargetedUndoManager& history() { return groups().getGroup (group)->getUndoManager(); }

    LumarAudioProcessor& proc (int i) { return *processors[(size_t) i]; }
    TargetedUndoManagerReference& editor (int i) { return *references[(size_t) i]; }

    std::vector<std::unique_ptr<CorvanAudioProcessor>> processors;
    std::vector<std::unique_ptr<TargetedUndoManagerReference>> references;
};
} // namespace

//==============================================================================
TEST (TargetedUndo, ParameterChangeOutsideAGroupUndoesAndRedoes)
{
    auto a = makeProcessor();
    auto b = makeProcessor();
    TargetedUndoManagerReference ref (*a);
    ref.setUndoManager (new TargetedUndoManager(), true);
    auto& manager = *ref.getUndoManager();

    manager.beginNewTransaction();
    ASSERT_TRUE (ref.performChangeParameter (parameter (*a, P::idxMix), 0.25f));
    EXPECT_FLOAT_EQ (valueOf (*a, P::idxMix), 0.25f);
    EXPECT_FLOAT_EQ (valueOf (*b, P::idxMix), 1.0f);

    ASSERT_TRUE (manager.undo());
    EXPECT_FLOAT_EQ (valueOf (*a, P::idxMix), 1.0f);
    ASSERT_TRUE (manager.redo());
    EXPECT_FLOAT_EQ (valueOf (*a, P::idxMix), 0.25f);
}

TEST (TargetedUndo, ReferenceWithoutManagerOrForeignParameterRecordsNothing)
{
    auto a = makeProcessor();
    auto b = makeProcessor();
    TargetedUndoManagerReference ref (*a);

    EXPECT_FALSE (ref.performChangeParameter (parameter (*a, P::idxMix), 0.5f));
    EXPECT_FLOAT_EQ (valueOf (*a, P::idxMix), 1.0f);

    ref.setUndoManager (new TargetedUndoManager(), true);
    EXPECT_FALSE (ref.performChangeParameter (parameter (*b, P::idxMix), 0.5f));
    EXPECT_FLOAT_EQ (valueOf (*b, P::idxMix), 1.0f);
    EXPECT_FALSE (ref.getUndoManager()->canUndo());
}

TEST (TargetedUndo, DragWithinOneTransactionIsOneStep)
{
    auto a = makeProcessor();
    TargetedUndoManagerReference ref (*a);
    ref.setUndoManager (new TargetedUndoManager(), true);
    auto& manager = *ref.getUndoManager();
    manager.beginNewTransaction ("Slider change Mix");

    for (float v : { 0.9f, 0.7f, 0.55f, 0.3f })
        ref.performChangeParameter (parameter (*a, P::idxMix), v);

    EXPECT_EQ (manager.getNumActionsInCurrentTransaction(), 1);
    juce::Array<const juce::UndoableAction*> actions;
    manager.getActionsInCurrentTransaction (actions);
    auto* merged = dynamic_cast<const ChangeParameterAction*> (actions[0]);
    ASSERT_NE (merged, nullptr);
    EXPECT_FLOAT_EQ (merged->getOldValue(), 1.0f);
    EXPECT_FLOAT_EQ (merged->getNewValue(), 0.3f);

    manager.undo();
    EXPECT_FLOAT_EQ (valueOf (*a, P::idxMix), 1.0f);
    EXPECT_FALSE (manager.canUndo());
    manager.redo();
    EXPECT_FLOAT_EQ (valueOf (*a, P::idxMix), 0.3f);

    // A different parameter, or the same one in a new transaction, is a step of its own.
    manager.beginNewTransaction();
    ref.performChangeParameter (parameter (*a, P::idxMix), 0.2f);
    ref.performChangeParameter (parameter (*a, P::idxSpeed), 0.2f);
    EXPECT_EQ (manager.getNumActionsInCurrentTransaction(), 2);
    manager.undo();
    EXPECT_FLOAT_EQ (valueOf (*a, P::idxMix), 0.3f);
    EXPECT_FLOAT_EQ (valueOf (*a, P::idxSpeed), 0.669f);
}

TEST (TargetedUndo, ChangesOfTwoInstancesNeverMerge)
{
    auto a = makeProcessor();
    auto b = makeProcessor();
    TargetedUndoManager manager;
    manager.beginNewTransaction();
    const int note = P::idxNoteEnable0 + 4;
    manager.perform (new ChangeParameterAction (*a, note, 1.0f, 0.0f));
    manager.perform (new ChangeParameterAction (*b, note, 1.0f, 0.0f));
    ASSERT_EQ (manager.getNumActionsInCurrentTransaction(), 2);

    manager.undo();
    EXPECT_FLOAT_EQ (valueOf (*a, note), 1.0f);
    EXPECT_FLOAT_EQ (valueOf (*b, note), 1.0f);
}

//==============================================================================
TEST_F (GroupFixture, SharedParameterFollowsTheGroupOthersStayInTheirInstance)
{
    joinAll();

    struct Case { int index; float newValue; bool shared; };
    const Case cases[] = {
        { P::idxMix, 0.4f, true },
        { P::idxPitchReference, 0.75f, true },
        { P::idxPitchShiftMode, 0.0f, true },
        { P::idxNoteEnable0 + 1, 0.0f, false },
        { P::idxScaleDisplayFlats, 1.0f, false },
        { P::idxCaldrinAmount, 0.9f, false },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE ("parameter index " + std::to_string (c.index));
        std::vector<float> before;
        for (int i = 0; i < 3; ++i)
            before.push_back (valueOf (proc (i), c.index));

        history().beginNewTransaction();
        ASSERT_TRUE (editor (0).performChangeParameter (parameter (proc (0), c.index), c.newValue));

        EXPECT_FLOAT_EQ (valueOf (proc (0), c.index), c.newValue);
        for (int i = 1; i < 3; ++i)
            EXPECT_FLOAT_EQ (valueOf (proc (i), c.index), c.shared ? c.newValue : before[(size_t) i]);

        // Undone from another member's editor: each instance gets its old value back,
        // and an unshared change is undone only where it was made.
        ASSERT_EQ (editor (2).getUndoManager(), &history());
        editor (2).getUndoManager()->undo();
        for (int i = 0; i < 3; ++i)
            EXPECT_FLOAT_EQ (valueOf (proc (i), c.index), before[(size_t) i]);

        editor (1).getUndoManager()->redo();
        for (int i = 1; i < 3; ++i)
            EXPECT_FLOAT_EQ (valueOf (proc (i), c.index), c.shared ? c.newValue : before[(size_t) i]);
    }
}

TEST_F (GroupFixture, ReferencesFollowAHistoryChangedFromAnotherEditor)
{
    joinAll (2);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    ChangeCounter heardBy1;
    editor (1).addChangeListener (&heardBy1);

    history().beginNewTransaction();
    editor (0).performChangeParameter (parameter (proc (0), P::idxMix), 0.5f);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    EXPECT_GE (heardBy1.count, 1);
    editor (1).removeChangeListener (&heardBy1);
}

TEST_F (GroupFixture, SwitchingManagersStopsFollowingTheOldOne)
{
    joinAll (2);
    editor (1).setUndoManager (new TargetedUndoManager(), true);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    ChangeCounter heardBy1;
    editor (1).addChangeListener (&heardBy1);
    history().beginNewTransaction();
    editor (0).performChangeParameter (parameter (proc (0), P::idxMix), 0.5f);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    EXPECT_EQ (heardBy1.count, 0);
    editor (1).removeChangeListener (&heardBy1);
}

TEST_F (GroupFixture, StepsOfADestroyedInstanceAreSkippedAndTheHistoryKept)
{
    joinAll (3);
    const int note = P::idxNoteEnable0 + 7;

    history().beginNewTransaction();
    editor (0).performChangeParameter (parameter (proc (0), P::idxMix), 0.5f);   // shared, made in 0
    history().beginNewTransaction();
    editor (1).performChangeParameter (parameter (proc (1), P::idxSpeed), 0.1f); // shared, made in 1
    history().beginNewTransaction();
    editor (1).performChangeParameter (parameter (proc (1), note), 0.0f);        // only in 1

    references[1].reset();
    processors[1].reset();

    // The note step has nothing left to act on: skipped, and the rest stays undoable.
    history().undo();
    EXPECT_TRUE (history().canUndo());

    // A shared step made in the destroyed instance still reaches the remaining members.
    history().undo();
    EXPECT_FLOAT_EQ (valueOf (proc (0), P::idxSpeed), 0.669f);
    EXPECT_FLOAT_EQ (valueOf (proc (2), P::idxSpeed), 0.669f);

    history().undo();
    EXPECT_FLOAT_EQ (valueOf (proc (0), P::idxMix), 1.0f);
    EXPECT_FLOAT_EQ (valueOf (proc (2), P::idxMix), 1.0f);

    // Redo runs through the same steps again without losing any.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE (history().redo());
    EXPECT_FLOAT_EQ (valueOf (proc (2), P::idxMix), 0.5f);
    EXPECT_FLOAT_EQ (valueOf (proc (2), P::idxSpeed), 0.1f);
}

TEST (TargetedUndo, ChangeOfADestroyedInstanceIsNotRecorded)
{
    TargetedUndoManager manager;
    std::unique_ptr<ChangeParameterAction> action;
    {
        auto a = makeProcessor();
        action = std::make_unique<ChangeParameterAction> (*a, P::idxMix, 1.0f, 0.5f);
    }

    EXPECT_EQ (action->getTarget(), nullptr);
    EXPECT_FALSE (manager.perform (action.release()));
    EXPECT_FALSE (manager.canUndo());
}
