/*
 * Keeps processors in groups and moves them between groups. moveToGroup holds moveLock while it
 * takes the processor out of its old group and has addMember put it in the new one, where it may
 * take over the first member's state. When removeMember takes out the last member, the group's
 * undo history is cleared as well. The lists hold plain pointers and own no processor, so a
 * processor must leave its group before it is destroyed, as its destructor does.
 */
#include "core/InstanceGroupManager.h"
#include "core/LumarAudioProcessor.h"

//==============================================================================
InstanceGroup::InstanceGroup (int groupIndex) : index (groupIndex) {}

InstanceGroup::~InstanceGroup() = default;

// The caller must already hold the group's lock. Processors are matched by address.
int InstanceGroup::indexOfMemberLocked (const LumarAudioProcessor& processor) const
{
    for (int i = 0; i < members.size(); ++i)
        if (members.getUnchecked (i)->processor == &processor)
            return i;

    return -1;
}

bool InstanceGroup::isMember (const LumarAudioProcessor& processor) const
{
    const juce::ScopedLock sl (lock);
    return indexOfMemberLocked (processor) >= 0;
}

int InstanceGroup::getNumMembers() const
{
    const juce::ScopedLock sl (lock);
    return members.size();
}

juce::Array<juce::WeakReference<LumarAudioProcessor>> InstanceGroup::getMembers() const
{
    juce::Array<juce::WeakReference<LumarAudioProcessor>> result;
    const juce::ScopedLock sl (lock);

    // The references outlive the lock, so one may read null by the time a caller gets to it.
    for (auto* m : members)
        result.add (juce::WeakReference<LumarAudioProcessor> (m->processor));

    return result;
}

void InstanceGroup::addMember (LumarAudioProcessor& processor, bool sync)
{
    const juce::ScopedLock sl (lock);

    if (indexOfMemberLocked (processor) >= 0)
        return;

    auto member = std::make_unique<Member> (Member { *this, &processor, {} });
    auto& parameters = processor.getParameters();

    for (int i = 0; i < parameters.size(); ++i)
        if (processor.isParameterSyncedInGroup (i))
            member->sharedParameters[i] = parameters.getUnchecked (i);

    // Must be worked out before the add: afterwards the list is never empty, and a lone newcomer
    // would copy from itself.
    const bool takeOverValues = sync && ! members.isEmpty();
    members.add (member.release());

    if (! takeOverValues)
        return;

    // The newcomer was appended at the end, so the first entry is the longest-standing member.
    auto& first = *members.getFirst();
    processor.copyStateFrom (*first.processor);

    // The first member's good values: not one its host sent that is no value.
    for (auto& [parameterIndex, source] : first.sharedParameters)
        if (juce::isPositiveAndBelow (parameterIndex, parameters.size()))
            parameters.getUnchecked (parameterIndex)->setValueNotifyingHost (first.processor->getAcceptedValue (parameterIndex));
}

void InstanceGroup::removeMember (const LumarAudioProcessor& processor)
{
    bool nowEmpty = false;

    {
        const juce::ScopedLock sl (lock);
        bool removed = false;

        // Runs backwards, so a removal does not shift entries still to be visited.
        for (int i = members.size(); --i >= 0;)
        {
            if (members.getUnchecked (i)->processor == &processor)
            {
                members.remove (i);
                removed = true;
            }
        }

        // removeFromGroup asks every group, so those that never held the processor stop here and
        // keep their history.
        if (! removed)
            return;

        // (OwnedArray::remove releases storage once less than half of it is used.)
        nowEmpty = members.isEmpty();
    }

    if (nowEmpty)
        clearHistory();
}

void InstanceGroup::clearHistory()
{
    // The undo manager belongs to the message thread (editors use it there). A member that
    // leaves on another thread (a host restoring a state) has the history cleared there.
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();

    if (mm == nullptr || mm->isThisTheMessageThread())
    {
        undoManager.clearUndoHistory();
        return;
    }

    // Captures the index rather than this, because the group may be gone when the message runs;
    // manager and group are then looked up afresh.
    juce::MessageManager::callAsync ([groupIndex = index]
    {
        if (auto* manager = InstanceGroupManager::getInstanceWithoutCreating())
            if (auto* group = manager->getGroup (groupIndex))
                group->getUndoManager().clearUndoHistory();
    });
}

//==============================================================================
JUCE_IMPLEMENT_SINGLETON (InstanceGroupManager)

InstanceGroupManager::InstanceGroupManager()
{
    // Each group's index equals its slot, so findGroupIndex returns a number that getGroup
    // accepts.
    for (int i = 0; i < numGroups; ++i)
        groups[(size_t) i] = std::make_unique<InstanceGroup> (i);
}

InstanceGroupManager::~InstanceGroupManager()
{
    clearSingletonInstance();
}

InstanceGroup* InstanceGroupManager::getGroup (int index) noexcept
{
    return juce::isPositiveAndBelow (index, numGroups) ? groups[(size_t) index].get() : nullptr;
}

int InstanceGroupManager::findGroupIndex (const LumarAudioProcessor& processor) const
{
    // Does not take moveLock, so a processor in the middle of a move can be reported as -1.
    for (auto& group : groups)
        if (group->isMember (processor))
            return group->getIndex();

    return -1;
}

void InstanceGroupManager::removeFromGroup (const LumarAudioProcessor& processor)
{
    const juce::ScopedLock sl (moveLock);

    for (auto& group : groups)
        group->removeMember (processor);
}

void InstanceGroupManager::moveToGroup (LumarAudioProcessor& processor, int index, bool sync)
{
    auto* destination = getGroup (index);

    if (destination == nullptr)
        return;

    // removeFromGroup takes this lock again, which works because it is re-entrant. Holding it over
    // both steps keeps another thread's move from slipping in between.
    const juce::ScopedLock sl (moveLock);
    // Moving into the present group also leaves it first, so the processor goes to the end of the
    // joining order.
    removeFromGroup (processor);
    destination->addMember (processor, sync);
}

int InstanceGroupManager::groupIndexOf (const LumarAudioProcessor& processor)
{
    if (auto* manager = getInstanceWithoutCreating())
        return manager->findGroupIndex (processor);

    return -1;
}
