/*
 * Sets up a click-through panel and shrinks it around its children.
 */
#include "ui/kit/UISubComponent.h"

UISubComponent::UISubComponent (LumarAudioProcessorEditor* owningEditor, LumarAudioProcessor* owningProcessor)
    : processor (owningProcessor),
      editor (owningEditor)
{
    setInterceptsMouseClicks (false, true);
}

void UISubComponent::fitToChildren()
{
    juce::Rectangle<int> area;
    bool any = false;

    for (auto* child : getChildren())
    {
        const auto b = child->getBounds();

        if (b.getWidth() <= 0 || b.getHeight() <= 0)
            continue;

        // Children at (10, 20, 30, 10) and (50, 5, 10, 10) give (10, 5, 50, 25).
        area = any ? area.getUnion (b) : b;
        any = true;
    }

    setBounds (area);

    // Children skipped above for zero size are shifted too.
    for (auto* child : getChildren())
        child->setTopLeftPosition (child->getPosition() - area.getPosition());
}
