/*
 * Turns rows of the layout tables into placed JUCE children: placeAll looks up each row's name
 * through the caller's resolver and hands the child to place, while names without a child are
 * collected and returned.
 */
#include "ui/editor/LayoutPlacement.h"

#include "ui/kit/SpriteButton.h"
#include "ui/kit/SpriteComponent.h"

namespace corvanlayout
{
void place (juce::Component& parent, juce::Component& child, const Entry& entry)
{
    child.setName (entry.name);
    const juce::String asset (entry.asset);

    if (asset.isNotEmpty())
    {
        if (auto* button = dynamic_cast<SpriteButton*> (&child))
            button->setSpriteName (asset);
        else if (auto* sprite = dynamic_cast<SpriteComponentBase*> (&child))
            sprite->setSpriteName (asset);
        else if (auto* image = dynamic_cast<ImageComponent*> (&child))
            image->setImageName (asset);
    }

    // Runs after the asset has been set, so an explicit size overrides the asset's own; with both
    // dimensions zero, the child keeps its size and setBounds below reuses it.
    if (entry.width > 0 || entry.height > 0)
        child.setSize (entry.width, entry.height);

    child.setBounds (entry.x, entry.y, child.getWidth(), child.getHeight());
    child.setVisible (true);
    parent.addChildComponent (child);
}

juce::StringArray placeAll (juce::Component& parent, const std::vector<Entry>& entries,
                            const std::function<juce::Component* (const juce::String&)>& resolve)
{
    juce::StringArray missing;

    for (const auto& entry : entries)
    {
        if (auto* child = resolve (entry.name))
            place (parent, *child, entry);
        else
            missing.add (entry.name);
    }

    jassert (missing.isEmpty());
    return missing;
}
} // namespace corvanlayout
