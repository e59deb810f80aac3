#pragma once

#include "processing/Processor.h"
#include <functional>
#include <optional>

namespace qolt
{
/** Filter deciding which parameters a preset element may set. */
struct Processor::PresetLoadContext
{
    virtual ~PresetLoadContext() = default;
    virtual bool shouldLoadParameter (juce::AudioProcessorParameter*) { return true; }
    virtual juce::var getContextInfo() const = 0;
};

/** Context for background presets: the document's tag and an optional parameter filter. */
struct BackgroundPresetLoadContext : public Processor::PresetLoadContext
{
    using Filter = std::function<bool (juce::AudioProcessorParameter*)>;

    BackgroundPresetLoadContext (juce::String tag, std::optional<Filter> filter = std::nullopt)
        : presetTag (std::move (tag)), parameterFilter (std::move (filter)) {}

    bool shouldLoadParameter (juce::AudioProcessorParameter* p) override
    {
        return parameterFilter.has_value() && *parameterFilter ? (*parameterFilter) (p) : true;
    }

    juce::var getContextInfo() const override { return {}; }

    juce::String presetTag;
    std::optional<Filter> parameterFilter;
};

/** Sets the node's parameters from a "Processor" element (steps 1-3 of loading a preset
    element; the caller sends presetElementLoaded). Nested "Processor" elements are followed
    only when the element carries "numChildren"; a childIndex that names no child is skipped.
    A value whose conversion gives no finite number is refused (logged) and the parameter
    keeps its value. */
void loadProcessorPresetElement (Processor& node, const juce::XmlElement& element,
                                 Processor::PresetLoadContext& context);

/** Applies a background-preset document to `top` and every node below it (pre-order):
    each node whose tag equals the document's "tag" gets the first root child whose
    "name" equals the node's name. */
void applyBackgroundPreset (const juce::XmlElement& document, Processor& top,
                            std::optional<BackgroundPresetLoadContext::Filter> filter = std::nullopt);

} // namespace qolt
