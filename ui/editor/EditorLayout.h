#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <vector>

/** The product's layouts as data: which child goes where, with which asset, in which
    order and under which parent. The editor and its panels place their children by
    walking these tables; all coordinates are in the editor's natural 1094 x 700. */
namespace corvanlayout
{
enum class Parent
{
    editor,
    creditScreen,
    key,
    panel
};

/** One placed child. A zero width means the child's own size after its asset is set. */
struct Entry
{
    const char* name;
    const char* asset; // empty: a plain component with the explicit size
    int x, y;
    int width = 0, height = 0;
    Parent parent = Parent::editor;
};

struct TooltipEntry
{
    const char* asset;
    int x, y;
    std::vector<const char*> targets;
};

struct ValueEditorEntry
{
    const char* knob;
    const char* asset;
    int x, y;
};

struct PopUpEntry
{
    const char* name;
    juce::Rectangle<int> panel;
};

/** The six children of one keyboard key, in z-order. */
struct KeyEntry
{
    bool black;
    const char* labelAsset;
    juce::Point<int> background, label, add, remove, play, current;
};

inline constexpr const char* keyColumns[] { "background", "label", "addButton", "removeButton", "playButton", "currentOverlay" };

/** The editor's children before the keys' children, then after them. */
const std::vector<Entry>& editorEntriesBeforeKeys();
const std::vector<Entry>& editorEntriesAfterKeys();
const std::array<KeyEntry, 12>& keyEntries();
const std::vector<ValueEditorEntry>& valueEditorEntries();
const std::vector<TooltipEntry>& tooltipEntries();
const std::vector<PopUpEntry>& popUpEntries();

const std::vector<Entry>& setScalePanelEntries();
const std::vector<Entry>& caldrinKeyPanelEntries();
const std::vector<Entry>& tuneDisplayEntries();

/** Asset of column `column` (0-5, see keyColumns) of key `key`. */
juce::String keyAsset (int key, int column);
juce::Point<int> keyPosition (int key, int column);
/** "keyboardNotes[i]->" + the column's name. */
juce::String keyChildName (int key, int column);

inline const juce::Rectangle<int> tuneDisplayHoverBounds { 80, 160, 96, 96 };
inline const juce::Rectangle<int> setScalePanelHoverBounds { 43, 120, 172, 210 };

/** The y at which the three quality-mode buttons are always placed. */
inline constexpr int shiftModeButtonY = 669;
} // namespace corvanlayout
