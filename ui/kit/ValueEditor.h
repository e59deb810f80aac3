#pragma once

#include "ui/kit/ComponentWithControlParameter.h"
#include "ui/kit/EditableParamValue.h"

/** The small pop-up a slider shows while it is used: a background image with an
    `EditableParamValue` on it. Fades in over 100 ms when shown; the hide timer fades it
    out over 100 ms unless its field has keyboard focus, and focus leaving the field
    starts the timer again. Owned by its slider, a child of the slider's parent. */
class ValueEditor : public juce::Component,
                    public juce::Timer,
                    public ComponentWithControlParameter
{
public:
    static constexpr int fadeMs = 100;
    static constexpr int hideDelayMs = 1500;

    ValueEditor();
    ~ValueEditor() override;

    /** The background picture; the editor takes its size at normal resolution, keeping its position. */
    void setImageName (const juce::String& key);
    const juce::String& getImageName() const noexcept { return imageName; }

    void setParameter (juce::AudioProcessorParameter* parameter, TargetedUndoManagerReference* undo);
    void setMapper (qolt::ParamMapper* mapper, juce::RangedAudioParameter* target);
    void setValueToTextFunction (EditableParamValue::ValueToText function);

    /** Stops the hide timer and, when hidden, fades in. */
    void showEditor();

    EditableParamValue& getField() noexcept { return field; }
    juce::AudioProcessorParameter* getControlParameter() override { return field.getControlParameter(); }

    void paint (juce::Graphics& g) override;
    void resized() override {}
    void timerCallback() override;
    void focusOfChildComponentChanged (FocusChangeType cause) override;

private:
    juce::String imageName;
    EditableParamValue field;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ValueEditor)
};
