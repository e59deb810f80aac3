#include "core/LumarAudioProcessor.h"
#include "core/PresetManager.h"
#include "core/TargetedUndo.h"

namespace
{
struct PresetRoots
{
    juce::File user = PresetManager::getUserPresetsFolder();
    juce::File common = PresetManager::getCommonPresetsFolder();
};

LoadPresetAction::PresetKey keyOf (const PresetManager::Preset& preset, const PresetRoots& roots = {})
{
    if (preset.id == 0)
        return {};

    LoadPresetAction::PresetKey key;
    key.group = preset.group;
    key.name = preset.name;

    if (preset.path.isNotEmpty() && juce::File::isAbsolutePath (preset.path))
    {
        const juce::File file (preset.path);
        const auto& user = roots.user;
        const auto& common = roots.common;

        if (file.isAChildOf (user))
        {
            key.root = LoadPresetAction::PresetKey::userRoot;
            key.relativePath = file.getRelativePathFrom (user);
        }
        else if (file.isAChildOf (common))
        {
            key.root = LoadPresetAction::PresetKey::commonRoot;
            key.relativePath = file.getRelativePathFrom (common);
        }
    }

    return key;
}

/** The id of the preset in this manager's own list, 0 when it has no such preset. A
    preset file is found by its file (the same name with another extension is another
    preset); letter case decides only between two files that differ in nothing else. */
int idIn (const PresetManager& manager, const LoadPresetAction::PresetKey& key)
{
    if (! key.isValid())
        return 0;

    if (key.root == LoadPresetAction::PresetKey::noFile)
        return manager.findPreset (key.group, key.name).id;

    const PresetRoots roots;
    int ignoringCase = 0;
    for (const auto& p : manager.getPresets())
    {
        const auto candidate = keyOf (p, roots);
        if (candidate.root != key.root || ! candidate.group.equalsIgnoreCase (key.group))
            continue;
        if (candidate.relativePath == key.relativePath)
            return p.id;
        if (ignoringCase == 0 && candidate.relativePath.equalsIgnoreCase (key.relativePath))
            ignoringCase = p.id;
    }

    return ignoringCase;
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

    const auto loaded = manager->setCurrentPreset (id);
    if (&processor == target.get())
        *outcome = loaded;

    return loaded.wasOk();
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
