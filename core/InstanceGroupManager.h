#pragma once

#include "core/TargetedUndo.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <map>

class LumarAudioProcessor;

/** One of the four instance groups: its members in joining order, the lock over that
    list and the undo history shared by the members' editors.

    Joining and leaving may happen on the message thread or on the thread on which a
    host restores a state; everything else that touches the undo manager runs on the
    message thread. */
class InstanceGroup
{
public:
    explicit InstanceGroup (int index);
    ~InstanceGroup();

    int getIndex() const noexcept { return index; }

    /** True when the processor is in this group. Any thread. */
    bool isMember (const LumarAudioProcessor& processor) const;

    /** Adds the processor (nothing when it is already a member). With `sync`, and when
        the group had members before, the newcomer takes over the first member's state
        (copyStateFrom) and the values of the first member's group-shared parameters.
        The group's lock is held throughout, so listeners of the newcomer's parameters
        must not join or leave groups. */
    void addMember (LumarAudioProcessor& processor, bool sync);

    /** Removes the processor; the shared undo history is cleared when no member is left. */
    void removeMember (const LumarAudioProcessor& processor);

    /** A copy of the member list in joining order, taken under the lock, so callers can
        act on the members after the lock is released. */
    juce::Array<juce::WeakReference<LumarAudioProcessor>> getMembers() const;

    int getNumMembers() const;

    /** The history shared by every member's editor. Message thread. */
    TargetedUndoManager& getUndoManager() noexcept { return undoManager; }

private:
    struct Member
    {
        InstanceGroup& group;
        LumarAudioProcessor* processor;
        /** Parameter index -> parameter, for every parameter the processor shares in a group. */
        std::map<int, juce::AudioProcessorParameter*> sharedParameters;
    };

    int indexOfMemberLocked (const LumarAudioProcessor& processor) const;
    void clearHistory();

    const int index;
    juce::OwnedArray<Member> members;
    juce::CriticalSection lock;
    TargetedUndoManager undoManager;

    JUCE_DECLARE_NON_COPYABLE (InstanceGroup)
};

/** The process-wide set of four instance groups (indices 0 to 3).

    Created on first use under a static lock and deleted when the framework shuts down.
    getInstance() returns null while the manager is being created and after shutdown, so
    every caller checks; callers that only ask questions use getInstanceWithoutCreating()
    (no manager means no processor is in a group). */
class InstanceGroupManager : public juce::DeletedAtShutdown
{
public:
    static constexpr int numGroups = 4;

    InstanceGroupManager();
    ~InstanceGroupManager() override;

    /** The group with the index, or null outside 0 to 3. */
    InstanceGroup* getGroup (int index) noexcept;

    /** Index of the group holding the processor, else -1. Takes each group's lock in
        turn, never two at once. Any thread. */
    int findGroupIndex (const LumarAudioProcessor& processor) const;

    /** Leaves whichever group holds the processor, if any. Any thread. */
    void removeFromGroup (const LumarAudioProcessor& processor);

    /** Leaves the current group, if any, then joins the group with the index (see
        InstanceGroup::addMember for `sync`). An index outside 0 to 3 changes nothing.
        Any thread; the processor's parameter listeners run here when `sync` is true. */
    void moveToGroup (LumarAudioProcessor& processor, int index, bool sync);

    /** findGroupIndex on the existing manager; -1 when there is none. */
    static int groupIndexOf (const LumarAudioProcessor& processor);

    JUCE_DECLARE_SINGLETON (InstanceGroupManager, true)

private:
    std::array<std::unique_ptr<InstanceGroup>, numGroups> groups;
    /** Serialises leaving and moving, so that a processor moved on two threads at once
        still ends up in one group. Taken before a group's lock, never inside one. */
    juce::CriticalSection moveLock;

    JUCE_DECLARE_NON_COPYABLE (InstanceGroupManager)
};
