/*
 * Shows preset names, lists presets for loading and asks before one is deleted; the preset data
 * itself stays in the managers. The setters of a name only mark its layout as stale, and the next
 * paint or `getGlyphs` call lays it out again. Views bound to a manager register as its listeners
 * when built and unregister when destroyed, so the manager must outlive them. In the list, a press
 * on a row becomes a load action, while a delete request only passes the preset's id to
 * `onDeletePreset`.
 */
#include "ui/kit/PresetViews.h"

#include "core/LumarAudioProcessor.h"
#include "core/SubPresetManager.h"
#include "core/TargetedUndo.h"
#include "ui/kit/ErrorMessageBox.h"
#include "ui/kit/FontCache.h"

PresetName::PresetName()
    : font (FontCache::getFont (1, 16.0f))
{
}

void PresetName::setText (const juce::String& newText)
{
    text = newText;
    needsLayout = true;
    repaint();
}

void PresetName::setModified (bool isModified)
{
    modified = isModified;
    needsLayout = true;
    repaint();
}

juce::Rectangle<int> PresetName::getTextArea() const
{
    // With the default padding, a width of 120 gives a text area that starts at x 12 and is 120 -
    // 8 - 12 = 100 wide.
    return { textPadding.getLeft(), textPadding.getTop(),
             getWidth() - textPadding.getRight() - textPadding.getLeft(),
             getHeight() - textPadding.getBottom() - textPadding.getTop() };
}

const juce::GlyphArrangement& PresetName::getGlyphs()
{
    if (needsLayout)
        layOut();

    return glyphs;
}

void PresetName::layOut()
{
    needsLayout = false;

    static const juce::String marker (" *");
    const auto area = getTextArea();
    // Rounded up so the marker never gets less than its measured width: 9.3 reserves 10, which
    // leaves 90 of a 100 wide area for the name, modified or not.
    const int markerWidth = (int) std::ceil (font.getStringWidthFloat (marker));

    glyphs.clear();
    glyphs.addCurtailedLineOfText (font, text, 0.0f, 0.0f, (float) (area.getWidth() - markerWidth), true);

    if (modified)
    {
        // The marker starts where the name, as cut, ends. An empty name has no glyphs to measure,
        // so the marker then starts at 0.
        const float x = glyphs.getNumGlyphs() > 0 ? glyphs.getBoundingBox (0, -1, true).getRight() : 0.0f;
        glyphs.addLineOfText (font, marker, x, 0.0f);
    }

    // Everything above is placed around the origin. This moves name and marker together into the
    // padded area, so it must come after the marker is added.
    glyphs.justifyGlyphs (0, glyphs.getNumGlyphs(), (float) area.getX(), (float) area.getY(),
                          (float) area.getWidth(), (float) area.getHeight(), juce::Justification::centredLeft);
}

void PresetName::mouseDown (const juce::MouseEvent& e)
{
    // Calls a copy, so the callable stays alive even if the handler replaces `onClick` or deletes
    // this component.
    if (auto handler = onClick)
        handler (e);
}

void PresetName::resized()
{
    // The width decides where the name is cut, so glyphs from the old size can't be kept.
    needsLayout = true;
    repaint();
}

void PresetName::paint (juce::Graphics& g)
{
    if (needsLayout)
        layOut();

    // The glyphs carry no colour, so a new `textColour` needs a repaint but no new layout.
    g.setColour (textColour);
    glyphs.draw (g);
}

//==============================================================================
PresetNameForPresetManager::PresetNameForPresetManager (PresetManager& manager)
    : presetManager (manager)
{
    // Listeners hear only of later changes, so the state at construction is read here.
    refresh();
    presetManager.addListener (this);
}

PresetNameForPresetManager::~PresetNameForPresetManager()
{
    presetManager.removeListener (this);
}

void PresetNameForPresetManager::refresh()
{
    setText (presetManager.getPreset (presetManager.getCurrentPresetId()).name);
    setModified (presetManager.isPresetModified());
}

//==============================================================================
PresetNameForSubPresetManager::PresetNameForSubPresetManager (SubPresetManager& manager)
    : subPresetManager (manager)
{
    refresh();
    // Both broadcasters end in the same `refresh`, which rereads everything and ignores the
    // source.
    subPresetManager.getCurrentChangeBroadcaster().addChangeListener (this);
    subPresetManager.getListChangeBroadcaster().addChangeListener (this);
}

PresetNameForSubPresetManager::~PresetNameForSubPresetManager()
{
    subPresetManager.getCurrentChangeBroadcaster().removeChangeListener (this);
    subPresetManager.getListChangeBroadcaster().removeChangeListener (this);
}

void PresetNameForSubPresetManager::refresh()
{
    setText (subPresetManager.getCurrent().name);
    setModified (subPresetManager.isCurrentModified());
}

//==============================================================================
LegacyPresetBrowser::LegacyPresetBrowser (LumarAudioProcessor& p, TargetedUndoManagerReference& undoReference)
    : PopUpBrowser(),
      processor (p),
      presetManager (*p.getPresetManager()),
      undoManagerReference (undoReference)
{
    populateList();
    presetManager.addListener (this);
}

LegacyPresetBrowser::~LegacyPresetBrowser()
{
    presetManager.removeListener (this);
    onDeletePreset = nullptr;
}

void LegacyPresetBrowser::populateList()
{
    // Taken before the groups are cleared and put back once they are rebuilt, so a rebuild keeps
    // what the user had expanded.
    const auto expansion = getGroupExpansion();
    clearGroups();

    const auto presets = presetManager.getPresets();
    const int currentId = presetManager.getPreset (presetManager.getCurrentPresetId()).id;

    for (const auto& entry : presets)
    {
        // Skipped before the group lookup, so a group holding only such entries is not created.
        if (entry.isQuickLoad)
            continue;

        auto& group = getOrCreateGroup (entry.group);
        auto* row = new Item (entry.id, entry.name, entry.isUser, style);
        row->setHighlighted (entry.id == currentId);
        // The row outlives the local `presets`, so the entry is captured by value.
        row->onSelect = [this, entry] { selectPreset (entry); };
        row->onDelete = [this, entry] { requestDelete (entry); };
        group.addItem (row);
    }

    setGroupExpansion (expansion);
}

void LegacyPresetBrowser::currentPresetChanged (PresetManager::Preset entry)
{
    setHighlightedItem (entry.id);
}

void LegacyPresetBrowser::presetListChanged()
{
    populateList();
}

void LegacyPresetBrowser::selectPreset (const PresetManager::Preset& entry)
{
    auto& target = undoManagerReference.getProcessor();
    auto action = std::make_unique<LoadPresetAction> (target, entry.id);
    // Fetched first because `release` below gives the action away, and the result is still read
    // after that.
    const auto outcome = action->getOutcome();

    if (auto* undoManager = undoManagerReference.getUndoManager())
    {
        undoManager->beginNewTransaction (selectTransactionPrefix + entry.name);
        undoManager->perform (action.release());
    }
    else
    {
        // Without an undo manager the preset still loads, but no undo step is recorded.
        action->perform();
    }

    // The list is hidden by the time an error shows, so the box goes to the parent instead of this
    // component.
    setVisible (false);

    // The file went or changed since the list was made: nothing was loaded.
    if (outcome->failed())
        ErrorMessageBox::showError (outcome->getErrorMessage(), getParentComponent());
}

void LegacyPresetBrowser::requestDelete (const PresetManager::Preset& entry)
{
    if (auto handler = onDeletePreset)
        handler (entry.id);

    setVisible (false);
}

//==============================================================================
DeletePresetDialog::DeletePresetDialog (PresetManager& manager)
    : presetManager (manager)
{
    presetManager.addListener (this);
}

DeletePresetDialog::~DeletePresetDialog()
{
    presetManager.removeListener (this);
}

bool DeletePresetDialog::showForPreset (int id)
{
    const auto entry = presetManager.getPreset (id);

    // `getPreset` may return an entry with another id, so a mismatch means the preset is not
    // listed. An already open confirmation is closed too.
    if (id == 0 || entry.id != id)
    {
        setVisible (false);
        return false;
    }

    presetId = id;
    // The dialog is reused, and without this each showing would add two more buttons to the row.
    clearButtons();
    setTitle ("Delete User Preset");
    setMessage ("Are you sure you want to delete \"" + entry.name + "\"? This cannot be undone.");
    addButton (cancelSprite, [this] { setVisible (false); });
    addButton (deleteSprite, [this] { confirmDelete(); });
    setVisible (true);
    return true;
}

void DeletePresetDialog::confirmDelete()
{
    const int id = presetId;
    const auto result = presetManager.deletePreset (id);

    if (result.failed())
    {
        // The confirmation stays, so the user sees that nothing was deleted.
        ErrorMessageBox::showError (result.getErrorMessage(), this);
        return;
    }

    // If the manager reports the list change during `deletePreset`, `presetListChanged` has
    // already hidden the dialog and this changes nothing.
    setVisible (false);
}

void DeletePresetDialog::presetListChanged()
{
    if (isVisible() && presetManager.getPreset (presetId).id != presetId)
        setVisible (false);
}
