#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class LumarAudioProcessor;
class LumarAudioProcessorEditor;

/** A panel of the editor that builds itself in three steps, which the owning editor
    calls in order: `initUI_pregen` (hand-written set-up), `initUI_gen` (the generated
    layout, which places every child by asset name and bounds), then, once the panel is
    added to the editor, `initUI_postgen` (hand-written follow-up).

    Takes no clicks itself but lets them through to its children. */
class UISubComponent : public juce::Component
{
public:
    /** `editor` creates the panel and `processor` is the one the editor belongs to;
        both are plain back references and may be null in tests. */
    UISubComponent (LumarAudioProcessorEditor* editor, LumarAudioProcessor* processor);

    virtual void initUI_pregen() = 0;
    virtual void initUI_gen() = 0;
    virtual void initUI_postgen() = 0;

    /** Takes the union of the children of non-zero size as bounds (a position in the
        parent) and moves every child by minus the union's origin, so that children keep
        their place on screen when the panel started at (0, 0). With no such child the
        panel becomes (0, 0, 0, 0). */
    void fitToChildren();

    LumarAudioProcessorEditor* getEditor() const noexcept { return editor; }
    LumarAudioProcessor* getProcessor() const noexcept { return processor; }

protected:
    LumarAudioProcessor* processor;
    LumarAudioProcessorEditor* editor;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UISubComponent)
};
