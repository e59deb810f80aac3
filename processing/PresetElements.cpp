/*
 * Applies preset XML to a tree of processors. applyBackgroundPreset() makes one context, and
 * visit() carries it down the tree, loading the element whose name matches each node that bears
 * the preset's tag. loadProcessorPresetElement() sets one node's parameters from an element and
 * passes nested elements on to its children.
 */
#include "processing/PresetElements.h"

namespace qolt
{
void loadProcessorPresetElement (Processor& node, const juce::XmlElement& element,
                                 Processor::PresetLoadContext& context)
{
    const auto parameters = node.getParameters();

    for (auto* p : parameters)
    {
        if (! context.shouldLoadParameter (p))
            continue;

        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        if (ranged == nullptr)
            continue;

        for (auto* child : element.getChildIterator())
        {
            if (child->getStringAttribute ("id") == ranged->getParameterID())
            {
                const auto text = child->getStringAttribute ("value");
                // getValueForText() returns a normalised value, which is what setValue() takes.
                const auto value = ranged->getValueForText (text);

                // A text the conversion cannot turn into a number (a negative value on a
                // logarithmic range) must not leave the parameter holding NaN.
                if (! std::isfinite (value))
                {
                    juce::Logger::writeToLog ("Preset element \"" + element.getStringAttribute ("name") + "\": refused value \""
                                              + text + "\" for parameter \"" + ranged->getParameterID() + "\"");
                    break;
                }

                ranged->setValue (value);
                ranged->sendValueChangedMessageToListeners (value);
                // The first child with a matching id wins; a parameter with no match keeps its
                // value.
                break;
            }
        }
    }

    // Only the presence of the attribute counts, not its number.
    if (element.hasAttribute ("numChildren"))
    {
        const auto children = node.getChildren();

        for (auto* child : element.getChildWithTagNameIterator ("Processor"))
        {
            // A missing childIndex becomes -1 and fails the range test, as does index 3 among
            // three children.
            const auto index = child->getIntAttribute ("childIndex", -1);
            if (juce::isPositiveAndBelow (index, children.size()))
                children[index]->loadPresetElement (*child, context);
        }
    }
}

namespace
{
void visit (Processor& node, const juce::XmlElement& document, BackgroundPresetLoadContext& context)
{
    if (node.getTag() == context.presetTag)
    {
        for (auto* element : document.getChildIterator())
        {
            if (element->getStringAttribute ("name") == node.getName())
            {
                node.loadPresetElement (*element, context);
                break;
            }
        }
    }

    // Children are visited whether or not this node matched, and after it, so a child's own
    // element is applied on top of anything its parent's element loaded.
    for (auto* child : node.getChildren())
        visit (*child, document, context);
}
} // namespace

void applyBackgroundPreset (const juce::XmlElement& document, Processor& top,
                            std::optional<BackgroundPresetLoadContext::Filter> filter)
{
    BackgroundPresetLoadContext context (document.getStringAttribute ("tag"), std::move (filter));
    visit (top, document, context);
}

} // namespace qolt
