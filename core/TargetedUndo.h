#pragma once

#include "pitch/Scale.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <memory>
#include <vector>

class LumarAudioProcessor;

//==============================================================================
/** The undo manager of an instance group or of an editor whose instance is in no
    group: keeps at least 200 transactions and up to 1,000,000 units. */
class TargetedUndoManager : public juce::UndoManager
{
public:
    static constexpr int maxUnits = 1000000;
    static constexpr int minTransactions = 200;

    TargetedUndoManager() : juce::UndoManager (maxUnits, minTransactions) {}
};

//==============================================================================
/** An undoable edit aimed at one plug-in instance (its target). When the edit applies to
    the group and the target was in an instance group when the action was made, it is
    performed and undone on every current member of that group; otherwise on the target
    alone, and not at all once the target has been destroyed.

    Message thread only. */
class TargetedUndoableAction : public juce::UndoableAction
{
public:
    ~TargetedUndoableAction() override;

    /** The first call is the edit itself: false (nothing could be done) makes the undo
        manager drop the action. Later calls are redos of a recorded step: an instance
        that has gone since is skipped, and the step still counts as done, so that the
        rest of the history is kept. */
    bool perform() override;
    /** Undoes the edit on the instances that still exist; always keeps the history. */
    bool undo() override;

    virtual bool performOn (LumarAudioProcessor& processor) = 0;
    virtual bool undoOn (LumarAudioProcessor& processor) = 0;
    virtual bool appliesToGroup() = 0;

    LumarAudioProcessor* getTarget() const noexcept;
    int getGroupIndex() const noexcept { return groupIndex; }

protected:
    /** Targets the processor and the group it is in now (-1 for none). */
    explicit TargetedUndoableAction (LumarAudioProcessor& target);
    TargetedUndoableAction (juce::WeakReference<LumarAudioProcessor> target, int groupIndex);

    /** The instances a group-wide edit acts on: every current member of the target's
        group in joining order, or the target alone (when it still exists) for none. */
    juce::Array<juce::WeakReference<LumarAudioProcessor>> getProcessorsToActOn() const;

    /** Marks an action built from already-performed ones (coalescing) as recorded. */
    void markAsRecorded() noexcept { recorded = true; }

    const juce::WeakReference<LumarAudioProcessor> target;
    const int groupIndex;

private:
    /** Runs performOn / undoOn on the instances concerned; true when any reported a change. */
    bool apply (bool forward);

    bool recorded = false;

    JUCE_DECLARE_NON_COPYABLE (TargetedUndoableAction)
};

//==============================================================================
/** Sets one host parameter (normalised value) with host notification. Consecutive
    changes of the same parameter of the same target coalesce into one step. */
class ChangeParameterAction : public TargetedUndoableAction
{
public:
    ChangeParameterAction (LumarAudioProcessor& target, int parameterIndex, float oldValue, float newValue);

    bool performOn (LumarAudioProcessor& processor) override;
    bool undoOn (LumarAudioProcessor& processor) override;
    /** Shared parameters follow the group; others stay in the target. */
    bool appliesToGroup() override;
    int getSizeInUnits() override { return 0; }
    juce::UndoableAction* createCoalescedAction (juce::UndoableAction* nextAction) override;

    int getParameterIndex() const noexcept { return parameterIndex; }
    float getOldValue() const noexcept { return oldValue; }
    float getNewValue() const noexcept { return newValue; }

private:
    ChangeParameterAction (const ChangeParameterAction& first, const ChangeParameterAction& next);

    static bool setParameter (LumarAudioProcessor& processor, int index, float value);

    const int parameterIndex;
    const float oldValue, newValue;
    const bool sharedInGroup;
};

//==============================================================================
/** Changes the scale of the target (and of its group). An action whose new scale equals
    the old one changes nothing and is not recorded. */
class SetScaleAction : public TargetedUndoableAction
{
public:
    SetScaleAction (LumarAudioProcessor& target, const Scale& oldScale, const Scale& newScale);

    bool performOn (LumarAudioProcessor& processor) override;
    bool undoOn (LumarAudioProcessor& processor) override;
    bool appliesToGroup() override { return true; }

private:
    static bool applyScale (LumarAudioProcessor& processor, const Scale& from, const Scale& to);

    const Scale oldScale, newScale;
};

//==============================================================================
/** Loads a preset in the target (and in its group); undo puts back each instance's
    parameters from before the load and marks its previous preset current again.

    Preset ids belong to one preset manager, so the action identifies presets by group
    and name and looks them up in each instance's own manager. Snapshots are keyed by
    weak references, so an instance created later at a reused address never matches. */
class LoadPresetAction : public TargetedUndoableAction
{
public:
    /** Builds the action and takes the snapshots of every instance it will act on.
        `newPresetId` is an id of the target's preset manager. */
    LoadPresetAction (LumarAudioProcessor& target, int newPresetId);

    bool performOn (LumarAudioProcessor& processor) override;
    bool undoOn (LumarAudioProcessor& processor) override;
    bool appliesToGroup() override { return true; }

    /** What identifies a preset in every instance's list: its group and name and, for a
        preset file, the file itself (which root, and its path below that root with the
        extension), since "Lead.veskpr" and "Lead.Lumarpr" share group and name. */
    struct PresetKey
    {
        enum Root { noFile = 0, userRoot, commonRoot };

        juce::String group, name;
        Root root = noFile;
        juce::String relativePath;
        bool isValid() const noexcept { return name.isNotEmpty(); }
    };

    const PresetKey& getNewPreset() const noexcept { return newPreset; }
    const PresetKey& getPreviousPreset() const noexcept { return previousPreset; }
    bool getPreviousModified() const noexcept { return previousModified; }
    bool hasSnapshotFor (const LumarAudioProcessor& processor) const;

    /** Whether the load on the target worked, or why not (a preset whose file cannot be
        loaded changes nothing, and an action whose load failed everywhere is not kept in
        the history). Shared, so it can be read after the undo manager has taken, and
        perhaps dropped, the action. */
    std::shared_ptr<const juce::Result> getOutcome() const { return outcome; }

private:
    std::shared_ptr<juce::Result> outcome = std::make_shared<juce::Result> (juce::Result::ok());

    struct Snapshot
    {
        juce::WeakReference<LumarAudioProcessor> processor;
        std::shared_ptr<const juce::XmlElement> state;
        PresetKey previousPreset;
        bool previousModified = false;
    };

    const Snapshot* findSnapshot (const LumarAudioProcessor& processor) const;

    PresetKey newPreset, previousPreset;
    bool previousModified = false;
    std::vector<Snapshot> snapshots;
};

//==============================================================================
/** The editor's handle on the undo manager in use: the group's (not owned) while its
    instance is in a group, else one of its own. Re-broadcasts the manager's change
    messages, so that undo and redo buttons follow a history changed from another
    member's editor. Message thread. */
class TargetedUndoManagerReference : public juce::ChangeBroadcaster,
                                     private juce::ChangeListener
{
public:
    explicit TargetedUndoManagerReference (LumarAudioProcessor& processor);
    ~TargetedUndoManagerReference() override;

    /** Switches to another manager, deleting the current one when owned, and tells the
        listeners (asynchronously). */
    void setUndoManager (TargetedUndoManager* manager, bool owned);

    TargetedUndoManager* getUndoManager() const noexcept { return undoManager; }
    LumarAudioProcessor& getProcessor() const noexcept { return processor; }

    /** Records and performs a change of the parameter to the new normalised value. */
    bool performChangeParameter (juce::AudioProcessorParameter& parameter, float newValue);
    /** Records and performs a change from the processor's current scale to the new one. */
    bool performSetScale (const Scale& newScale);

private:
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void releaseUndoManager();

    LumarAudioProcessor& processor;
    TargetedUndoManager* undoManager = nullptr;
    bool ownsUndoManager = false;

    JUCE_DECLARE_NON_COPYABLE (TargetedUndoManagerReference)
};
