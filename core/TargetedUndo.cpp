#include "core/TargetedUndo.h"
#include "core/InstanceGroupManager.h"
#include "core/LumarAudioProcessor.h"

//==============================================================================
TargetedUndoableAction::TargetedUndoableAction (LumarAudioProcessor& targetProcessor)
    : TargetedUndoableAction (juce::WeakReference<LumarAudioProcessor> (&targetProcessor),
                              InstanceGroupManager::groupIndexOf (targetProcessor))
{
}

TargetedUndoableAction::TargetedUndoableAction (juce::WeakReference<LumarAudioProcessor> targetProcessor, int group)
    : target (std::move (targetProcessor)), groupIndex (group)
{
}

TargetedUndoableAction::~TargetedUndoableAction() = default;

LumarAudioProcessor* TargetedUndoableAction::getTarget() const noexcept
{
    return target.get();
}

juce::Array<juce::WeakReference<LumarAudioProcessor>> TargetedUndoableAction::getProcessorsToActOn() const
{
    if (groupIndex >= 0)
    {
        if (auto* manager = InstanceGroupManager::getInstanceWithoutCreating())
            if (auto* group = manager->getGroup (groupIndex))
                return group->getMembers();

        return {};
    }

    juce::Array<juce::WeakReference<LumarAudioProcessor>> result;

    if (target.get() != nullptr)
        result.add (target);

    return result;
}

bool TargetedUndoableAction::apply (bool forward)
{
    auto run = [this, forward] (LumarAudioProcessor& p) { return forward ? performOn (p) : undoOn (p); };

    if (! appliesToGroup())
    {
        if (auto* p = target.get())
            return run (*p);

        return false;
    }

    // The member list is a copy, so a member's listeners may join or leave groups here.
    bool anyChanged = false;

    for (auto& ref : getProcessorsToActOn())
        if (auto* p = ref.get())
            anyChanged = run (*p) || anyChanged;

    return anyChanged;
}

bool TargetedUndoableAction::perform()
{
    const bool changed = apply (true);

    if (recorded)
        return true; // a redo: instances that are gone are skipped, the history stays

    recorded = true;
    return changed;
}

bool TargetedUndoableAction::undo()
{
    // juce::UndoManager clears the whole history when an undo reports failure, so an
    // instance that has gone since is skipped rather than reported.
    apply (false);
    recorded = true;
    return true;
}

//==============================================================================
ChangeParameterAction::ChangeParameterAction (LumarAudioProcessor& targetProcessor, int index, float oldV, float newV)
    : TargetedUndoableAction (targetProcessor),
      parameterIndex (index),
      oldValue (oldV),
      newValue (newV),
      sharedInGroup (targetProcessor.isParameterSyncedInGroup (index))
{
}

ChangeParameterAction::ChangeParameterAction (const ChangeParameterAction& first, const ChangeParameterAction& next)
    : TargetedUndoableAction (first.target, first.groupIndex),
      parameterIndex (first.parameterIndex),
      oldValue (first.oldValue),
      newValue (next.newValue),
      sharedInGroup (first.sharedInGroup)
{
    markAsRecorded();
}

bool ChangeParameterAction::setParameter (LumarAudioProcessor& processor, int index, float value)
{
    auto& parameters = processor.getParameters();

    if (! juce::isPositiveAndBelow (index, parameters.size()))
        return false;

    parameters.getUnchecked (index)->setValueNotifyingHost (value);
    return true;
}

bool ChangeParameterAction::performOn (LumarAudioProcessor& processor)
{
    return setParameter (processor, parameterIndex, newValue);
}

bool ChangeParameterAction::undoOn (LumarAudioProcessor& processor)
{
    return setParameter (processor, parameterIndex, oldValue);
}

bool ChangeParameterAction::appliesToGroup()
{
    // Asked of the target when the action was made: a shared change made in an instance
    // that has gone since still has to be undone in the members it reached.
    return sharedInGroup;
}

juce::UndoableAction* ChangeParameterAction::createCoalescedAction (juce::UndoableAction* nextAction)
{
    // Only changes of the same instance merge: a step made of another instance's change
    // would be undone on the wrong instance.
    if (auto* next = dynamic_cast<ChangeParameterAction*> (nextAction))
        if (next->parameterIndex == parameterIndex && next->target.get() == target.get() && target.get() != nullptr)
            return new ChangeParameterAction (*this, *next);

    return nullptr;
}

//==============================================================================
TargetedUndoManagerReference::TargetedUndoManagerReference (LumarAudioProcessor& p)
    : processor (p)
{
}

TargetedUndoManagerReference::~TargetedUndoManagerReference()
{
    releaseUndoManager(); // a pending change message is cancelled by the broadcaster
}

void TargetedUndoManagerReference::releaseUndoManager()
{
    if (undoManager != nullptr)
    {
        undoManager->removeChangeListener (this);

        if (ownsUndoManager)
            delete undoManager;
    }

    undoManager = nullptr;
    ownsUndoManager = false;
}

void TargetedUndoManagerReference::setUndoManager (TargetedUndoManager* manager, bool owned)
{
    if (manager != undoManager)
    {
        releaseUndoManager();
        undoManager = manager;

        if (undoManager != nullptr)
            undoManager->addChangeListener (this);
    }

    ownsUndoManager = owned && undoManager != nullptr;
    sendChangeMessage();
}

void TargetedUndoManagerReference::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source != nullptr && source == undoManager)
        sendSynchronousChangeMessage();
}

bool TargetedUndoManagerReference::performChangeParameter (juce::AudioProcessorParameter& parameter, float newValue)
{
    if (undoManager == nullptr)
        return false;

    const int index = parameter.getParameterIndex();

    if (! juce::isPositiveAndBelow (index, processor.getParameters().size())
        || processor.getParameters().getUnchecked (index) != &parameter)
        return false;

    return undoManager->perform (new ChangeParameterAction (processor, index, parameter.getValue(), newValue));
}
