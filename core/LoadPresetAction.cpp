#include "core/LumarAudioProcessor.h"
#include "core/PresetManager.h"
#include "core/TargetedUndo.h"

namespace
{
LoadPresetAction::PresetKey keyOf (const PresetManager::Preset& preset)
{
    if (preset.id == 0)
        return {};

    return { preset.group, preset.name };
}

/** The id of the preset in this manager's own list, 0 when it has no such preset. */
int idIn (const PresetManager& manager, const LoadPresetAction::PresetKey& key)
{
    if (! key.isValid())
        return 0;

    return manager.findPreset (key.group, key.name).id;
}
} // namespace

LoadPresetAction::LoadPresetAction (LumarAudioProcessor& targetProcessor, int newPresetId)
    : TargetedUndoableAction (targetProcessor)
{
    if (auto* manager = targetProcessor.getPresetManager())
    {
        newPreset = keyOf (manager->getPreset (newPresetId));
        previousPreset = keyOf (manager->getCurrentPreset());
        previousModified = manager->isPresetModified();
    }

    for (auto& ref : getProcessorsToActOn())
    {
        auto* p = ref.get();

        if (p == nullptr)
            continue;

        Snapshot snapshot;
        snapshot.processor = ref;
        snapshot.state = std::shared_ptr<const juce::XmlElement> (p->saveState (1));

        if (auto* manager = p->getPresetManager())
        {
            snapshot.previousPreset = keyOf (manager->getCurrentPreset());
            snapshot.previousModified = manager->isPresetModified();
        }

        snapshots.push_back (std::move (snapshot));
    }
}

const LoadPresetAction::Snapshot* LoadPresetAction::findSnapshot (const LumarAudioProcessor& processor) const
{
    // Weak references of destroyed instances read null, so an instance created later
    // at the same address never matches an old snapshot.
    for (auto& s : snapshots)
        if (s.processor.get() == &processor)
            return &s;

    return nullptr;
}

bool LoadPresetAction::hasSnapshotFor (const LumarAudioProcessor& processor) const
{
    return findSnapshot (processor) != nullptr;
}

bool LoadPresetAction::performOn (LumarAudioProcessor& processor)
{
    auto* manager = processor.getPresetManager();

    if (manager == nullptr)
        return false;

    const int id = idIn (*manager, newPreset);

    if (id == 0)
        return false; // this instance does not have the preset

    manager->setCurrentPreset (id);
    return true;
}

bool LoadPresetAction::undoOn (LumarAudioProcessor& processor)
{
    auto* manager = processor.getPresetManager();
    const auto* snapshot = findSnapshot (processor);

    if (snapshot != nullptr && snapshot->state != nullptr)
    {
        if (processor.fadesPresetLoads())
        {
            auto state = snapshot->state;
            processor.enqueueStateChangeWithFade ([&processor, state] { processor.loadState (*state, 1); });
        }
        else
        {
            processor.loadState (*snapshot->state, 1);
        }
    }

    // Each instance that was snapshotted gets its own previous preset back; one that
    // joined the group afterwards gets the target's.
    const auto& previous = snapshot != nullptr ? snapshot->previousPreset : previousPreset;
    const bool modified = snapshot != nullptr ? snapshot->previousModified : previousModified;

    if (manager != nullptr)
        if (const int id = idIn (*manager, previous); id != 0)
            manager->setCurrentPresetWithoutChangingParameters (id, modified);

    return true;
}
