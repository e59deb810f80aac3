/*
 * Exercises undo and redo of parameter, scale and preset changes, for single plugin instances and
 * for instances that share one history through a group. A change goes from a test through a
 * reference tied to one processor, or as an action handed straight to a manager, and the tests
 * then read parameter values, scales and preset state back from the processors. The group fixture
 * holds processors and references in parallel vectors, so index i in one belongs to index i in the
 * other. Instances must join the group before its history is used, and a new transaction has to be
 * opened wherever a separate undo step is wanted.
 */
#include "core/CorvanAudioProcessor.h"
#include "core/InstanceGroupManager.h"
#include "core/TargetedUndo.h"
#include "PresetTestSupport.h"
#include <gtest/gtest.h>

namespace
{
using P = CorvanAudioProcessor;

// Construction and init() are two steps, so the helper pairs them and the tests get a processor on
// which init() has already run.
std::unique_ptr<CorvanAudioProcessor> makeProcessor()
{
    auto p = std::make_unique<CorvanAudioProcessor>();
    p->init();
    return p;
}

// Reads the normalised 0 to 1 value, not the value in the parameter's own units; plainOf further
// down gives the latter.
float valueOf (LumarAudioProcessor& p, int index)
{
    return p.getParameters()[index]->getValue();
}

// The array entry is dereferenced without a check, so the index has to be one that the processor
// really has.
juce::AudioProcessorParameter& parameter (LumarAudioProcessor& p, int index)
{
    return *p.getParameters()[index];
}

// One manager serves the whole process, so fixture tests use the same group number in the same
// object. The fixture does not reset it; it only destroys the instances that joined.
InstanceGroupManager& groups()
{
    return *InstanceGroupManager::getInstance();
}

/** Counts change messages from an undo manager reference. */
struct ChangeCounter : public juce::ChangeListener
{
    // Runs when the message loop delivers the change, not at the moment of the change, so a test
    // has to pump messages before it reads the count.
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

    // References go first because they were built on the processors and should not outlive them.
    // Tests that destroy a single member midway keep the same order.
    void TearDown() override
    {
        references.clear();
        processors.clear();
    }

    /** Puts the instances into the group and points their references at its history. */
    void joinAll (int count = 3)
    {
        // count must not exceed the number of instances made. Those beyond it stay outside the
        // group with no manager set, which some tests use as a control.
        for (int i = 0; i < count; ++i)
        {
            // The move comes before history() is called, as history() dereferences the group it
            // looks up.
            groups().moveToGroup (*processors[(size_t) i], group, true);
            // The flag is false because the history comes from the group. Tests that pass a
            // manager made with new pass true instead.
            references[(size_t) i]->setUndoManager (&history(), false);
        }
    }

    // Looks the group up again at each call and dereferences the result, so at least one instance
    // should have joined before.
    TargetedUndoManager& history() { return groups().getGroup (group)->getUndoManager(); }

    CorvanAudioProcessor& proc (int i) { return *processors[(size_t) i]; }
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
    // Without a group the reference gets a manager of its own, so nothing links a and b. The value
    // of b is read below to show that the change stayed in a.
    ref.setUndoManager (new TargetedUndoManager(), true);
    auto& manager = *ref.getUndoManager();

    manager.beginNewTransaction();
    ASSERT_TRUE (ref.performChangeParameter (parameter (*a, P::idxMix), 0.25f));
    EXPECT_FLOAT_EQ (valueOf (*a, P::idxMix), 0.25f);
    EXPECT_FLOAT_EQ (valueOf (*b, P::idxMix), 1.0f);

    // Mix starts at 1.0 and was set to 0.25, so undo must give 1.0 and redo 0.25.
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

    // With no manager set the call reports false and also leaves the value alone: the change is
    // refused, not merely left out of the history.
    EXPECT_FALSE (ref.performChangeParameter (parameter (*a, P::idxMix), 0.5f));
    EXPECT_FLOAT_EQ (valueOf (*a, P::idxMix), 1.0f);

    ref.setUndoManager (new TargetedUndoManager(), true);
    // The reference belongs to a but the parameter to b. A manager is present this time, so the
    // refusal can only come from the mismatch.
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

    // Four changes of one parameter without a new transaction between them, as a slider drag would
    // give. They must merge into one action that keeps the first old value and the last new one:
    // 1.0 to 0.9, 0.7, 0.55 and 0.3 becomes 1.0 to 0.3.
    for (float v : { 0.9f, 0.7f, 0.55f, 0.3f })
        ref.performChangeParameter (parameter (*a, P::idxMix), v);

    EXPECT_EQ (manager.getNumActionsInCurrentTransaction(), 1);
    juce::Array<const juce::UndoableAction*> actions;
    manager.getActionsInCurrentTransaction (actions);
    // The cast yields a readable action only if the stored step is a parameter change. The
    // assertion on the next line stops the test before a null pointer is used.
    auto* merged = dynamic_cast<const ChangeParameterAction*> (actions[0]);
    ASSERT_NE (merged, nullptr);
    EXPECT_FLOAT_EQ (merged->getOldValue(), 1.0f);
    EXPECT_FLOAT_EQ (merged->getNewValue(), 0.3f);

    manager.undo();
    EXPECT_FLOAT_EQ (valueOf (*a, P::idxMix), 1.0f);
    // Nothing is left after one undo, which shows that the intermediate values were not kept as
    // steps.
    EXPECT_FALSE (manager.canUndo());
    manager.redo();
    EXPECT_FLOAT_EQ (valueOf (*a, P::idxMix), 0.3f);

    // A different parameter, or the same one in a new transaction, is a step of its own.
    manager.beginNewTransaction();
    // Mix goes from 0.3 to 0.2 and Speed from 0.669 to 0.2 in one transaction. The indices differ,
    // so two actions are stored, yet a single undo reverts both. Mix returns to 0.3 and not to
    // 1.0, because the new transaction kept it apart from the drag.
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
    // Actions are built directly here, so that one manager can receive changes for two ungrouped
    // instances. Index and values are identical and only the target differs. Were they merged, the
    // count would be 1 and undo would restore just one of the two instances.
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

    // shared says whether the other members are expected to take the new value; if not, they must
    // keep the value they had before.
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
        // Old values are taken per instance and per case, since the redo at the end of a case
        // leaves its change applied.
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

        // Redo comes from a third editor. For a shared parameter members 1 and 2 must follow
        // again; for an unshared one they must still hold their old values.
        editor (1).getUndoManager()->redo();
        for (int i = 1; i < 3; ++i)
            EXPECT_FLOAT_EQ (valueOf (proc (i), c.index), c.shared ? c.newValue : before[(size_t) i]);
    }
}

TEST_F (GroupFixture, ReferencesFollowAHistoryChangedFromAnotherEditor)
{
    joinAll (2);
    // Change messages are delivered asynchronously. Pumping here flushes those caused by joining,
    // so that the counter added next does not count them.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    ChangeCounter heardBy1;
    editor (1).addChangeListener (&heardBy1);

    history().beginNewTransaction();
    editor (0).performChangeParameter (parameter (proc (0), P::idxMix), 0.5f);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    // Only a lower bound is checked, as the exact number of messages does not matter, only that
    // editor 1 heard of a change made through editor 0.
    EXPECT_GE (heardBy1.count, 1);
    // The counter lives on the stack while the reference lasts until TearDown, so it has to be
    // removed before the test body ends.
    editor (1).removeChangeListener (&heardBy1);
}

TEST_F (GroupFixture, SwitchingManagersStopsFollowingTheOldOne)
{
    joinAll (2);
    // Editor 1 leaves the group history for a manager of its own, while its processor stays in the
    // group. The pump after it drains messages from before and during the switch, so that a later
    // count of 0 is meaningful.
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

    // Three transactions make three separate steps: Mix from member 0, Speed from member 1, and a
    // note switch that exists only in member 1. They are undone in reverse order, so the step
    // without a target comes first.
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
    // Three redo calls were needed for two visible changes, because the note step still counts as
    // a step and reports success although its instance is gone.
    EXPECT_FLOAT_EQ (valueOf (proc (2), P::idxMix), 0.5f);
    EXPECT_FLOAT_EQ (valueOf (proc (2), P::idxSpeed), 0.1f);
}

TEST (TargetedUndo, ChangeOfADestroyedInstanceIsNotRecorded)
{
    TargetedUndoManager manager;
    std::unique_ptr<ChangeParameterAction> action;
    {
        // The processor lives only inside this block, so the action outlasts its target.
        auto a = makeProcessor();
        action = std::make_unique<ChangeParameterAction> (*a, P::idxMix, 1.0f, 0.5f);
    }

    EXPECT_EQ (action->getTarget(), nullptr);
    // release() gives the action away, because perform takes ownership of what it is handed, even
    // when it fails. No pointer to it may be used afterwards.
    EXPECT_FALSE (manager.perform (action.release()));
    EXPECT_FALSE (manager.canUndo());
}

//==============================================================================
TEST_F (GroupFixture, ScaleChangeReachesEveryMemberAndUndoesEverywhere)
{
    joinAll (2);
    // Kept by value, as it is compared again after the processor's scale has changed twice.
    const Scale cChromatic = proc (0).getScale();
    const Scale dMinor (2, Scale::Minor);
    const Scale eCustom (4, Scale::Custom, 0x0A5);

    history().beginNewTransaction ("Set scale type");
    ASSERT_TRUE (editor (0).performSetScale (dMinor));
    history().beginNewTransaction ("Edit custom scale");
    // The second change is made through the other editor, so the history holds steps from two
    // members: chromatic to D minor, then D minor to the custom scale.
    ASSERT_TRUE (editor (1).performSetScale (eCustom));

    for (int i = 0; i < 2; ++i)
        EXPECT_EQ (proc (i).getScale(), eCustom);
    EXPECT_EQ (proc (2).getScale(), cChromatic); // not in the group

    editor (1).getUndoManager()->undo();
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ (proc (i).getScale(), dMinor);

    editor (0).getUndoManager()->undo();
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ (proc (i).getScale(), cChromatic);

    // One redo goes forward a single step, so both members must show D minor and not the custom
    // scale.
    editor (0).getUndoManager()->redo();
    for (int i = 0; i < 2; ++i)
    {
        // The scale object and the note switches are checked separately, since redo has to bring
        // back both.
        EXPECT_EQ (proc (i).getScale(), dMinor);
        EXPECT_FLOAT_EQ (valueOf (proc (i), P::idxNoteEnable0 + 1), 0.0f); // C# is not in D minor
    }
}

TEST_F (GroupFixture, UnchangedScaleIsNotRecorded)
{
    joinAll (2);
    history().beginNewTransaction();
    // The scale passed in is the current one, so the call reports false and leaves no empty step
    // that a user would have to undo.
    EXPECT_FALSE (editor (0).performSetScale (proc (0).getScale()));
    EXPECT_FALSE (history().canUndo());

    // Outside a group the own manager behaves the same.
    TargetedUndoManagerReference alone (proc (2));
    // Member 2 was left out by joinAll (2), so it can have its own manager. Its new scale must not
    // reach member 0, which still holds the default scale at the end.
    alone.setUndoManager (new TargetedUndoManager(), true);
    EXPECT_FALSE (alone.performSetScale (proc (2).getScale()));
    EXPECT_TRUE (alone.performSetScale (Scale (9, Scale::MajorPentatonic)));
    EXPECT_EQ (proc (2).getScale(), Scale (9, Scale::MajorPentatonic));
    EXPECT_EQ (proc (0).getScale(), Scale());
}

//==============================================================================
namespace
{
class PresetLoadFixture : public GroupFixture
{
protected:
    void SetUp() override {} // instances are made after the preset folders are in place

    // Appends to the vectors, so it can be called repeatedly: make (1) and then make (2) gives
    // indices 0 to 2. Presets saved between the calls are already on disk when the later instances
    // are made.
    void make (int count)
    {
        for (int i = 0; i < count; ++i)
        {
            processors.push_back (makeProcessor());
            references.push_back (std::make_unique<TargetedUndoManagerReference> (*processors.back()));
        }
    }

    PresetManager& presets (int i) { return *proc (i).getPresetManager(); }

    // Being a fixture member, it is constructed before the test body makes any processor, and it
    // is destroyed after TearDown has cleared them.
    presettest::TemporaryHome home;
};

// Sets the value directly on one processor, past the undo references, so it creates no step and
// does not spread to the group. The index must name a ranged parameter, as the cast is not
// checked.
void setPlain (LumarAudioProcessor& p, int index, float plain)
{
    auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p.getParameters()[index]);
    ranged->setValueNotifyingHost (ranged->convertTo0to1 (plain));
}

// Reverses the conversion in setPlain. The round trip through 0 to 1 can cost a little precision,
// hence the tolerances where results are compared.
float plainOf (LumarAudioProcessor& p, int index)
{
    auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p.getParameters()[index]);
    return ranged->convertFrom0to1 (ranged->getValue());
}
} // namespace

TEST_F (PresetLoadFixture, LoadUndoRedoAcrossTheGroupWithPerInstancePresetIds)
{
    make (1);

    // Saved, deleted and saved again: the first instance lists "Zeta" under a later id
    // than an instance made afterwards does.
    setPlain (proc (0), P::idxMix, 0.2f);
    setPlain (proc (0), P::idxSpeed, 0.1f);
    auto first = presets (0).savePreset ("User Presets", "Zeta", {});
    ASSERT_TRUE (first.result.wasOk()) << first.result.getErrorMessage();
    presets (0).rescan();
    ASSERT_TRUE (presets (0).deletePreset (first.id).wasOk());
    const auto zetaIn0 = presets (0).savePreset ("User Presets", "Zeta", {});
    ASSERT_TRUE (zetaIn0.result.wasOk());

    make (2);
    const int zetaIn1 = presets (1).findPreset ("User Presets", "Zeta").id;
    ASSERT_NE (zetaIn1, 0);
    // A precondition of the test: if the ids were equal, using member 0's id in member 1 would go
    // unnoticed.
    ASSERT_NE (zetaIn1, zetaIn0.id);

    joinAll (3);
    for (int i = 0; i < 3; ++i)
    {
        // Speed becomes 0.5, 0.6 and 0.7 for members 0, 1 and 2, so undo passes only if each
        // member gets its own old value and not a copy of member 0's.
        setPlain (proc (i), P::idxMix, 0.9f);
        setPlain (proc (i), P::idxSpeed, 0.5f + 0.1f * (float) i);
        setPlain (proc (i), P::idxPitchReference, 445.0f);
    }

    const auto zeta = presets (0).getPreset (zetaIn0.id);
    std::vector<int> previousIds;
    std::vector<bool> previousModified;
    for (int i = 0; i < 3; ++i)
    {
        previousIds.push_back (presets (i).getCurrentPresetId());
        previousModified.push_back (presets (i).isPresetModified());
    }

    history().beginNewTransaction ("Select preset Zeta");
    // The action carries an id that is valid in member 0's list only. The other members must find
    // their own entry for the same preset, which the last check confirms for member 1.
    ASSERT_TRUE (history().perform (new LoadPresetAction (proc (0), zetaIn0.id)));

    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE ("member " + std::to_string (i));
        EXPECT_EQ (presets (i).getCurrentPreset().name, "Zeta");
        EXPECT_FALSE (presets (i).isPresetModified());
        EXPECT_NEAR (plainOf (proc (i), P::idxMix), 0.2f, 1e-6f);
        EXPECT_NEAR (plainOf (proc (i), P::idxSpeed), 0.1f, 1e-6f);
        // Not in presets: untouched by the load, and later edits are not undone either.
        EXPECT_NEAR (plainOf (proc (i), P::idxPitchReference), 445.0f, 1e-3f);
        setPlain (proc (i), P::idxPitchReference, 450.0f);
    }
    EXPECT_EQ (zeta.name, "Zeta");

    editor (2).getUndoManager()->undo();
    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE ("member " + std::to_string (i));
        EXPECT_NEAR (plainOf (proc (i), P::idxMix), 0.9f, 1e-6f);
        EXPECT_NEAR (plainOf (proc (i), P::idxSpeed), 0.5f + 0.1f * (float) i, 1e-6f);
        EXPECT_NEAR (plainOf (proc (i), P::idxPitchReference), 450.0f, 1e-3f);
        EXPECT_EQ (presets (i).getCurrentPresetId(), previousIds[(size_t) i]);
        EXPECT_EQ (presets (i).isPresetModified(), previousModified[(size_t) i]);
    }

    editor (1).getUndoManager()->redo();
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ (presets (i).getCurrentPreset().name, "Zeta");
        EXPECT_NEAR (plainOf (proc (i), P::idxMix), 0.2f, 1e-6f);
    }
    EXPECT_EQ (presets (1).getCurrentPresetId(), zetaIn1);
}

TEST_F (PresetLoadFixture, EachMemberGetsItsOwnPreviousPresetBack)
{
    make (2);
    setPlain (proc (0), P::idxMix, 0.3f);
    ASSERT_TRUE (presets (0).savePreset ("User Presets", "Alpha", {}).result.wasOk());
    setPlain (proc (0), P::idxMix, 0.6f);
    ASSERT_TRUE (presets (0).savePreset ("User Presets", "Beta", {}).result.wasOk());
    // The presets were saved through member 0 after member 1 was made, so member 1 reads the
    // folders again before it is asked for "Beta".
    presets (1).rescan();

    // In one group, member 0 sits on "Alpha" unmodified, member 1 on "Beta" modified.
    joinAll (2);
    presets (0).setCurrentPreset (presets (0).findPreset ("User Presets", "Alpha").id);
    presets (1).setCurrentPreset (presets (1).findPreset ("User Presets", "Beta").id);
    // Beta was saved with Mix at 0.6, so 0.65 makes member 1 modified. Undo must bring back this
    // edited value and the modified flag, not the 0.6 from the file.
    setPlain (proc (1), P::idxMix, 0.65f);
    ASSERT_TRUE (presets (1).isPresetModified());

    history().beginNewTransaction();
    ASSERT_TRUE (history().perform (new LoadPresetAction (proc (0), 1))); // "Default"
    EXPECT_FLOAT_EQ (valueOf (proc (1), P::idxMix), 1.0f);

    history().undo();
    EXPECT_EQ (presets (0).getCurrentPreset().name, "Alpha");
    EXPECT_FALSE (presets (0).isPresetModified());
    EXPECT_EQ (presets (1).getCurrentPreset().name, "Beta");
    EXPECT_TRUE (presets (1).isPresetModified());
    EXPECT_NEAR (plainOf (proc (1), P::idxMix), 0.65f, 1e-6f);
}

TEST_F (PresetLoadFixture, InstancesThatCameLaterOnlyGetThePreviousPresetMarked)
{
    make (2);
    setPlain (proc (0), P::idxMix, 0.3f);
    ASSERT_TRUE (presets (0).savePreset ("User Presets", "Alpha", {}).result.wasOk());
    presets (1).rescan();
    joinAll (2);

    history().beginNewTransaction();
    ASSERT_TRUE (history().perform (new LoadPresetAction (proc (0), 1)));
    // Fetches the action while its transaction is still the current one. The history keeps
    // ownership, so the pointer is good only as long as the step stays in it.
    auto* action = [&]
    {
        juce::Array<const juce::UndoableAction*> actions;
        history().getActionsInCurrentTransaction (actions);
        return dynamic_cast<const LoadPresetAction*> (actions[0]);
    }();
    ASSERT_NE (action, nullptr);

    // Member 1 goes; a new instance (possibly at the same address) joins afterwards.
    const void* oldAddress = processors[1].get();
    references[1].reset();
    processors[1].reset();
    processors[1] = makeProcessor();
    references[1] = std::make_unique<TargetedUndoManagerReference> (*processors[1]);
    groups().moveToGroup (proc (1), group, true);
    // Snapshots must belong to the instance and not to its address, or a new processor placed in
    // the same memory would receive the old one's values. The address is compared only for the
    // failure message.
    EXPECT_FALSE (action->hasSnapshotFor (proc (1))) << "same address reused: " << (oldAddress == processors[1].get());

    // A value that neither the load nor the preset would give, so any restore in the new member
    // would show.
    setPlain (proc (1), P::idxMix, 0.7f);
    history().undo();

    EXPECT_NEAR (plainOf (proc (0), P::idxMix), 0.3f, 1e-6f);
    EXPECT_EQ (presets (0).getCurrentPreset().name, "Alpha");
    EXPECT_NEAR (plainOf (proc (1), P::idxMix), 0.7f, 1e-6f); // no snapshot: values stay
    EXPECT_EQ (presets (1).getCurrentPreset().name, "Alpha");
    EXPECT_TRUE (history().canRedo());
}

TEST (TargetedUndo, ManagerKeepsAtLeast200StepsAndUpToAMillionUnits)
{
    // Does nothing and always succeeds; it exists to report a chosen size, which the manager uses
    // to decide when old steps are dropped.
    struct Sized : public juce::UndoableAction
    {
        explicit Sized (int u) : units (u) {}
        bool perform() override { return true; }
        bool undo() override { return true; }
        int getSizeInUnits() override { return units; }
        int units;
    };

    auto undoableSteps = [] (int transactions, int unitsEach)
    {
        TargetedUndoManager manager;
        for (int i = 0; i < transactions; ++i)
        {
            manager.beginNewTransaction();
            manager.perform (new Sized (unitsEach));
        }

        int steps = 0;
        // undo() returns false once nothing is left, so the loop counts the steps that the manager
        // kept.
        while (manager.undo())
            ++steps;
        return steps;
    };

    EXPECT_EQ (undoableSteps (250, 4000), 250);   // 1,000,000 units: all kept
    // At 100,000 units a step, ten steps would already fill a million, so the 200 that remain are
    // held by the minimum step count alone.
    EXPECT_EQ (undoableSteps (250, 100000), 200); // far over the units: 200 steps stay
}

// Two files with the same name and another extension are two presets: loading either,
// undoing and redoing always comes back to the file that was chosen.
TEST_F (PresetLoadFixture, LoadsTheChosenFileWhenAnotherHasTheSameName)
{
    auto writePreset = [] (const juce::File& file, float mix)
    {
        presettest::writeText (file, "<Lumar pluginName=\"Corvan\" pluginVersion=\"66818\"><PARAM id=\"paramMix\" value=\""
                                         + juce::String (mix) + "\"/></Lumar>");
    };
    // Written before the instance is made, so that it finds them. The mix values differ, which
    // makes the loaded file recognisable from the parameter alone.
    writePreset (home.userRoot().getChildFile ("Lead.veskpr"), 0.2f);
    writePreset (home.userRoot().getChildFile ("Lead.Lumarpr"), 0.7f);
    writePreset (home.common.getChildFile ("Pack/Lead.veskpr"), 0.4f);
    make (1);

    struct Case { juce::String path; float mix; };
    const Case cases[] = { { home.userRoot().getChildFile ("Lead.veskpr").getFullPathName(), 0.2f },
                           { home.userRoot().getChildFile ("Lead.Lumarpr").getFullPathName(), 0.7f },
                           { home.common.getChildFile ("Pack/Lead.veskpr").getFullPathName(), 0.4f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path.toStdString());
        int id = 0;
        // Searches by full path, because the name "Lead" fits more than one entry. An id of 0
        // means not found, which the assertion below catches.
        for (const auto& p : presets (0).getPresets())
            if (p.path == c.path)
                id = p.id;
        ASSERT_NE (id, 0);

        // A fresh local history for each case, which hides the fixture's history() method. The
        // instance has joined no group here.
        TargetedUndoManager history;
        // 1.0 differs from the three file values, so both the load and its undo cause a visible
        // change.
        setPlain (proc (0), P::idxMix, 1.0f);
        presets (0).setCurrentPreset (PresetManager::defaultPresetId);
        const float before = plainOf (proc (0), P::idxMix);

        history.beginNewTransaction();
        ASSERT_TRUE (history.perform (new LoadPresetAction (proc (0), id)));
        EXPECT_EQ (presets (0).getCurrentPresetId(), id);
        EXPECT_NEAR (plainOf (proc (0), P::idxMix), c.mix, 1e-6f);

        history.undo();
        EXPECT_EQ (presets (0).getCurrentPresetId(), PresetManager::defaultPresetId);
        EXPECT_NEAR (plainOf (proc (0), P::idxMix), before, 1e-6f);

        history.redo();
        EXPECT_EQ (presets (0).getCurrentPresetId(), id);
        EXPECT_NEAR (plainOf (proc (0), P::idxMix), c.mix, 1e-6f);
    }
}
