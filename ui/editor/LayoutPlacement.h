#pragma once

#include "ui/editor/EditorLayout.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace corvanlayout
{
/** Places one child: names it, gives it its asset (which sizes it) or the explicit size,
    moves it to (x, y), makes it visible and appends it to `parent`'s children. */
void place (juce::Component& parent, juce::Component& child, const Entry& entry);

/** Places every entry whose child `resolve` finds by name; returns the names it could not find. */
juce::StringArray placeAll (juce::Component& parent, const std::vector<Entry>& entries,
                            const std::function<juce::Component* (const juce::String&)>& resolve);
} // namespace corvanlayout
