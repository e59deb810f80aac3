/*
 * Drives the group manager with real processors: joining with and without sync, moving, leaving
 * and being destroyed while a member, together with the undo history that each group keeps. A join
 * with sync makes the newcomer copy its state from the group's first member, which
 * RecordingProcessor makes visible. The manager is shared by the tests, so a processor has to
 * leave its group, by a call or by its destruction, before the next test counts members. The last
 * test makes the same calls from several threads at once.
 */
#include "core/CorvanAudioProcessor.h"
#include "core/InstanceGroupManager.h"
#include <gtest/gtest.h>
#include <atomic>
#include <limits>
#include <random>
#include <thread>

namespace
{
using P = CorvanAudioProcessor;

/** A product processor as the factory hook makes it. */
template <typename Processor = CorvanAudioProcessor>
std::unique_ptr<Processor> makeProcessor()
{
    auto p = std::make_unique<Processor>();
    p->init();
    return p;
}

// Returns the normalised value, 0 to 1, whatever the parameter's own range is.
float valueOf (LumarAudioProcessor& p, int index)
{
    return p.getParameters()[index]->getValue();
}

// Takes a normalised value and tells the listeners, as a change coming from a host or an editor
// does.
void setValue (LumarAudioProcessor& p, int index, float normalised)
{
    p.getParameters()[index]->setValueNotifyingHost (normalised);
}

InstanceGroupManager& groups()
{
    auto* manager = InstanceGroupManager::getInstance();
    jassert (manager != nullptr);
    return *manager;
}

/** Records which processor it was asked to copy its state from. */
struct RecordingProcessor : public CorvanAudioProcessor
{
    void copyStateFrom (LumarAudioProcessor& other) override
    {
        // Noted before the call is passed on, so a test can check both the source and the values
        // that the real copy brings.
        copiedFrom.push_back (&other);
        CorvanAudioProcessor::copyStateFrom (other);
    }

    std::vector<LumarAudioProcessor*> copiedFrom;
};

} // namespace

TEST (InstanceGroup, ProcessorInNoGroupHasIndexMinusOne)
{
    auto a = makeProcessor();
    // The static lookup and the manager's own search have to give the same answer.
    EXPECT_EQ (InstanceGroupManager::groupIndexOf (*a), -1);
    EXPECT_EQ (groups().findGroupIndex (*a), -1);
}

TEST (InstanceGroup, JoiningAnEmptyGroupKeepsOwnValues)
{
    auto a = makeProcessor<RecordingProcessor>();
    setValue (*a, P::idxMix, 0.4f);

    // Sync is asked for, but there is no member to copy from, so Mix stays at 0.4 and
    // copyStateFrom is not called.
    groups().moveToGroup (*a, 0, true);

    EXPECT_EQ (groups().findGroupIndex (*a), 0);
    EXPECT_FLOAT_EQ (valueOf (*a, P::idxMix), 0.4f);
    EXPECT_TRUE (a->copiedFrom.empty());
    EXPECT_EQ (groups().getGroup (0)->getNumMembers(), 1);
}

TEST (InstanceGroup, JoiningWithSyncTakesTheFirstMembersSharedValuesOnly)
{
    auto first = makeProcessor();
    auto second = makeProcessor();
    auto joiner = makeProcessor<RecordingProcessor>();

    // The order of joining decides who the first member is. Values are set only afterwards, since
    // the second processor's own join with sync would replace them with those of the first.
    groups().moveToGroup (*first, 1, true);
    groups().moveToGroup (*second, 1, true);

    // The first member moves every kind of parameter away from its default; the
    // second member differs again, so copying from the wrong member shows.
    struct Case { int index; float firstValue; float secondValue; bool shared; };
    // When shared is true the joiner must end with the first member's value; otherwise it must
    // keep the value it had before joining.
    const Case cases[] = {
        { P::idxMix, 0.4f, 0.9f, true },
        { P::idxPitchShiftMode, 0.0f, 1.0f, true },          // "Low Latency", not in presets
        { P::idxPitchReference, 0.75f, 0.25f, true },        // 445 Hz, not in presets
        { P::idxSpeed, 0.2f, 0.6f, true },
        { P::idxPitchShiftOn, 0.0f, 1.0f, true },
        { 0, 0.0f, 1.0f, true },                             // "globalEnable"
        { P::idxScaleDisplayFlats, 1.0f, 1.0f, false },
        { P::idxCaldrinAmount, 0.75f, 0.75f, false },
        { P::idxNoteEnable0 + 3, 0.0f, 0.0f, true },         // not synced itself, but follows the copied scale
    };

    for (auto& c : cases)
    {
        setValue (*first, c.index, c.firstValue);
        setValue (*second, c.index, c.secondValue);
    }

    // Read before the join, as the reference for the parameters that are not shared.
    std::vector<float> before;
    for (auto& c : cases)
        before.push_back (valueOf (*joiner, c.index));

    groups().moveToGroup (*joiner, 1, true);

    // Exactly one copy, from the first member; a stop here on an empty list keeps the next line
    // from reading past its end.
    ASSERT_EQ (joiner->copiedFrom.size(), 1u);
    EXPECT_EQ (joiner->copiedFrom[0], first.get());

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        SCOPED_TRACE ("parameter index " + std::to_string (cases[i].index));
        const float expected = cases[i].shared ? valueOf (*first, cases[i].index) : before[i];
        EXPECT_FLOAT_EQ (valueOf (*joiner, cases[i].index), expected);
    }
}

TEST (InstanceGroup, JoiningTakesTheFirstMembersGoodValuesNotOnesItsHostSentThatAreNone)
{
    // The first member's host has just sent values that are not numbers; its timer has
    // not put them back yet. A newcomer takes the values the first member plays with.
    auto first = makeProcessor();
    auto joiner = makeProcessor();
    groups().moveToGroup (*first, 2, true);
    setValue (*first, P::idxMix, 0.4f);
    setValue (*first, P::idxPitchShiftMode, 0.0f); // "Low Latency"

    setValue (*first, P::idxMix, std::numeric_limits<float>::quiet_NaN());
    setValue (*first, P::idxPitchShiftMode, std::numeric_limits<float>::quiet_NaN()); // the choice stores its first...
    setValue (*first, P::idxPitchShiftMode, std::numeric_limits<float>::infinity());  // ... or its last choice
    // Half of the range 0 to 2 is index 1, "High Quality". The expected 0.0 can therefore be
    // neither the joiner's own value nor the last choice that the infinity left on the first
    // member.
    setValue (*joiner, P::idxPitchShiftMode, 0.5f);

    groups().moveToGroup (*joiner, 2, true);

    EXPECT_FLOAT_EQ (valueOf (*joiner, P::idxMix), 0.4f);
    EXPECT_FLOAT_EQ (valueOf (*joiner, P::idxPitchShiftMode), 0.0f);
}

TEST (InstanceGroup, JoiningWithoutSyncCopiesNothing)
{
    auto first = makeProcessor();
    auto joiner = makeProcessor<RecordingProcessor>();
    groups().moveToGroup (*first, 2, true);
    setValue (*first, P::idxMix, 0.3f);

    groups().moveToGroup (*joiner, 2, false);

    EXPECT_EQ (groups().findGroupIndex (*joiner), 2);
    // 1.0 is Mix's default, so the 0.3 of the first member was not taken over.
    EXPECT_FLOAT_EQ (valueOf (*joiner, P::idxMix), 1.0f);
    EXPECT_TRUE (joiner->copiedFrom.empty());
}

TEST (InstanceGroup, WhenTheFirstMemberLeavesTheNextOneIsTheSource)
{
    auto a = makeProcessor();
    auto b = makeProcessor();
    auto joiner = makeProcessor<RecordingProcessor>();
    groups().moveToGroup (*a, 3, true);
    groups().moveToGroup (*b, 3, true);
    setValue (*a, P::idxMix, 0.1f);
    setValue (*b, P::idxMix, 0.6f);

    // With a gone, b moves up to be the first member, and its 0.6 is what the joiner must get, not
    // the 0.1 of a.
    groups().removeFromGroup (*a);
    groups().moveToGroup (*joiner, 3, true);

    ASSERT_EQ (joiner->copiedFrom.size(), 1u);
    EXPECT_EQ (joiner->copiedFrom[0], b.get());
    EXPECT_FLOAT_EQ (valueOf (*joiner, P::idxMix), 0.6f);
    EXPECT_EQ (groups().findGroupIndex (*a), -1);
}

TEST (InstanceGroup, MovingLeavesTheOldGroupAndBadIndicesChangeNothing)
{
    auto a = makeProcessor();
    groups().moveToGroup (*a, 0, false);
    // No call to leave group 0: moving has to do that itself, as a processor is in at most one
    // group.
    groups().moveToGroup (*a, 2, false);

    EXPECT_FALSE (groups().getGroup (0)->isMember (*a));
    EXPECT_TRUE (groups().getGroup (2)->isMember (*a));

    // Valid indices are 0 to 3. -1 is the answer for "no group", but as a target it does not mean
    // leaving; the processor stays in group 2.
    for (int bad : { -1, 4, 100 })
    {
        groups().moveToGroup (*a, bad, true);
        EXPECT_EQ (groups().findGroupIndex (*a), 2);
    }

    EXPECT_EQ (groups().getGroup (4), nullptr);
    EXPECT_EQ (groups().getGroup (-1), nullptr);

    // Joining the group it is already in adds no second record.
    groups().getGroup (2)->addMember (*a, true);
    EXPECT_EQ (groups().getGroup (2)->getNumMembers(), 1);
}

TEST (InstanceGroup, DestroyedProcessorLeavesItsGroup)
{
    auto a = makeProcessor();
    auto b = makeProcessor();
    groups().moveToGroup (*a, 1, false);
    groups().moveToGroup (*b, 1, false);

    // Destroying the processor has to take it off the list without any call to the manager.
    b.reset();

    auto members = groups().getGroup (1)->getMembers();
    ASSERT_EQ (members.size(), 1);
    EXPECT_EQ (members[0].get(), a.get());
}

TEST (InstanceGroup, HistorySurvivesMembersLeavingUntilTheLastOne)
{
    auto a = makeProcessor();
    auto b = makeProcessor();
    groups().moveToGroup (*a, 0, false);
    groups().moveToGroup (*b, 0, false);

    // The history belongs to the group and not to a member, so this reference stays usable while
    // members come and go, even when none is left.
    auto& history = groups().getGroup (0)->getUndoManager();
    history.beginNewTransaction();
    // The undo manager takes ownership of the action and performs it at once, which gives the
    // group something to undo.
    history.perform (new ChangeParameterAction (*a, P::idxMix, 1.0f, 0.5f));
    ASSERT_TRUE (history.canUndo());

    groups().removeFromGroup (*a);
    EXPECT_TRUE (history.canUndo());

    groups().moveToGroup (*a, 0, false); // a member joining keeps the history too
    EXPECT_TRUE (history.canUndo());

    // With a gone again, b is the only member, so its destruction below is what empties the group.
    groups().removeFromGroup (*a);
    b.reset(); // the last member leaves by being destroyed
    EXPECT_FALSE (history.canUndo());
    EXPECT_FALSE (history.canRedo());

    groups().moveToGroup (*a, 0, false);
    EXPECT_FALSE (history.canUndo());
    groups().removeFromGroup (*a);
}

TEST (InstanceGroup, LastMemberLeavingOnAnotherThreadClearsTheHistoryOnTheMessageThread)
{
    auto a = makeProcessor();
    groups().moveToGroup (*a, 3, false);
    // Fetched while a is still a member, so that the same history can be looked at after the
    // removal.
    auto& history = groups().getGroup (3)->getUndoManager();
    history.beginNewTransaction();
    history.perform (new ChangeParameterAction (*a, P::idxMix, 1.0f, 0.5f));

    // The removal happens off the message thread and is complete once the thread is joined. What
    // may still be waiting is the clearing of the history.
    std::thread restore ([&] { groups().removeFromGroup (*a); });
    restore.join();

    // Runs the message loop for 50 ms so that the clearing can take place there.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_FALSE (history.canUndo());
}

//==============================================================================
// Host and editor threads changing parameters while members join, leave and move.
// Run under ThreadSanitizer by scripts/tsan.sh.
TEST (InstanceGroupConcurrency, ParameterChangesWhileMembersJoinAndLeave)
{
    // The vector itself is not changed until the threads have ended, so they can index it without
    // a lock; only the processors and groups are contended.
    std::vector<std::unique_ptr<CorvanAudioProcessor>> processors;
    for (int i = 0; i < 3; ++i)
        processors.push_back (makeProcessor());

    std::atomic<bool> running { true };
    const int indices[] = { P::idxMix, P::idxSpeed, P::idxPitchReference, P::idxNoteEnable0 + 2, P::idxCaldrinAmount,
                            P::idxPitchCorrectionOn, P::idxPitchShiftOn };

    // Each thread has its own generator, since a generator must not be shared without a lock. The
    // fixed seeds repeat the choices, though not the way the threads interleave.
    auto changeParameters = [&] (unsigned seed)
    {
        std::mt19937 rng (seed);
        std::uniform_real_distribution<float> value (0.0f, 1.0f);
        int round = 0;

        // Goes on until the group moves are over, but for at least 200 rounds, so a thread that
        // starts late still does its share.
        while (running.load() || round < 200)
        {
            auto& p = *processors[(size_t) (rng() % processors.size())];
            setValue (p, indices[rng() % std::size (indices)], value (rng));
            (void) InstanceGroupManager::groupIndexOf (p);
            ++round;
        }
    };

    // A host thread restoring states: moves without taking over values.
    auto restoreStates = [&]
    {
        std::mt19937 rng (7);

        for (int i = 0; i < 300; ++i)
        {
            auto& p = *processors[(size_t) (rng() % processors.size())];

            // About one move in four is a removal; the others go to group 0 or 1, which keeps the
            // threads meeting in the same two groups.
            if (rng() % 4 == 0)
                groups().removeFromGroup (p);
            else
                groups().moveToGroup (p, (int) (rng() % 2), false);
        }
    };

    std::thread t1 (changeParameters, 1u), t2 (changeParameters, 2u), t3 (restoreStates);

    // The message thread: group buttons (joining with sync) and members' lists.
    std::mt19937 rng (3);
    for (int i = 0; i < 300; ++i)
    {
        auto& p = *processors[(size_t) (rng() % processors.size())];
        const int target = (int) (rng() % 2);

        // The other thread can move p between this question and the call that follows, so the
        // answer only picks an action and the resulting group is not checked.
        if (groups().findGroupIndex (p) == target)
            groups().removeFromGroup (p);
        else
            groups().moveToGroup (p, target, true);

        // The members are walked while the other thread changes the group, and even then no entry
        // may be null.
        for (auto& member : groups().getGroup (target)->getMembers())
            EXPECT_NE (member.get(), nullptr);
    }

    // The group moves end first and the parameter changes are stopped after that, so the moves
    // have changes running beside them until the end. Memberships are counted only once all three
    // threads are done.
    t3.join();
    running = false;
    t1.join();
    t2.join();

    for (auto& p : processors)
    {
        int memberships = 0;
        for (int g = 0; g < InstanceGroupManager::numGroups; ++g)
            memberships += groups().getGroup (g)->isMember (*p) ? 1 : 0;
        // At most one and not exactly one, because a processor's last move may have been a
        // removal.
        EXPECT_LE (memberships, 1);
    }

    // Destroyed while still in groups: each leaves its group on the way out.
    processors.clear();
    for (int g = 0; g < InstanceGroupManager::numGroups; ++g)
        EXPECT_EQ (groups().getGroup (g)->getNumMembers(), 0);

    // Lets messages still queued from the run be delivered before the test ends.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
}
