#pragma once

#include "processing/Processor.h"
#include "ui/kit/ComponentWithPadding.h"
#include "ui/kit/EditableParamValue.h"
#include "ui/kit/LumarSlider.h"

#include <array>

/** A bound parameter's value drawn as text (value and unit, each in its own font),
    dragged like a knob (one gesture and one "Slider change " transaction per drag,
    Alt-click resets to the default) and double-clicked to type a value into an embedded
    `EditableParamValue`, which hides again when focus leaves it. The text colour follows
    the state: normal, mouse over, dragging, disabled. Message thread. */
class DraggableParamValue : public LumarSlider,
                            public ComponentWithPadding,
                            public qolt::Processor::Listener
{
public:
    DraggableParamValue();
    ~DraggableParamValue() override;

    void setParameter (juce::AudioProcessorParameter* parameter, TargetedUndoManagerReference* undo) override;
    /** Shows `target` (one of the mapper's targets) and types through the mapper. */
    void setMapper (qolt::ParamMapper* mapper, juce::RangedAudioParameter* target);
    void refresh() override;

    void setFont (const juce::Font& font);
    void setUnitFont (const juce::Font& font);
    void setValueToTextFunction (EditableParamValue::ValueToText function);
    void setShowUnit (bool shouldShow);
    void setSpaceBeforeUnit (bool shouldSpace);
    void setJustification (juce::Justification justification);
    /** The area the text is justified in; empty = the whole bounds. */
    void setTextArea (juce::Rectangle<int> area);
    void setStateColours (juce::Colour normal, juce::Colour over, juce::Colour dragging, juce::Colour disabled);
    void setStateColour (int index, juce::Colour colour);
    /** Sets a colour on the display and on its embedded field. */
    void setColour (int colourId, juce::Colour colour);

    juce::BorderSize<int> getPadding() const override;
    EditableParamValue& getField() noexcept { return field; }
    /** The state drawn: 0 normal, 1 mouse over, 2 dragging, 3 disabled. */
    int getDrawState() const;
    /** The text as drawn (value and unit). */
    juce::String getDrawnText();

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void focusOfChildComponentChanged (FocusChangeType cause) override;
    void parameterValueChanged (int parameterIndex, float newValue) override;

private:
    juce::AudioProcessorParameter* getShownParameter() const noexcept;
    void markForLayout();
    void layoutText();

    juce::Rectangle<int> textArea;
    juce::Justification justification { juce::Justification::centred };
    juce::Font valueFont, unitFont;
    bool showUnit = true;
    bool spaceBeforeUnit = false;
    juce::GlyphArrangement glyphs;
    juce::String drawnText;
    bool needsLayout = true;
    qolt::ParamMapper* mapper = nullptr;
    juce::RangedAudioParameter* target = nullptr;
    EditableParamValue::ValueToText valueToText;
    EditableParamValue field;
    std::array<juce::Colour, 4> stateColours { juce::Colour (0x99ffffff), juce::Colour (0xccffffff),
                                               juce::Colour (0xf2ffffff), juce::Colour (0x66ffffff) };
    bool mouseIsOver = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DraggableParamValue)
};
