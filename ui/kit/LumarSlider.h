#pragma once

#include "core/LumarAudioProcessor.h"
#include "ui/kit/ComponentWithControlParameter.h"
#include "ui/kit/ParameterRefresher.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

class TargetedUndoManagerReference;
class ValueEditor;

/** The kit's slider bound to one host parameter; its own value is the parameter's
    normalised value (0..1, continuous, no text box).

    Each drag, wheel step, arrow-key step and reset is one user action: one change
    gesture and one undo transaction "Slider change " + the parameter's name, however
    many values it passes through (without an undo manager the values are set directly,
    still within the gesture). Alt-click and double-click reset to the default; Ctrl
    switches a drag to velocity mode; optional snapping in the parameter's units (one step
    without Shift, one with). A bound `ValueEditor` fades in on mouse-down and hides
    1500 ms after mouse-up.

    Parameter changes on the message thread update the slider at once; changes on other
    threads only mark it for the `ParameterRefresher`. Never drawn itself: subclasses paint.
    Unbind or destroy before the parameter. */
class LumarSlider : public juce::Slider,
                    public juce::AudioProcessorParameter::Listener,
                    public juce::Value::Listener,
                    public UIPropertiesSource,
                    public ComponentWithControlParameter,
                    private ParameterRefresher::Client
{
public:
    static constexpr int rotaryDragPixels = 450;
    static constexpr double velocitySensitivity = 0.339;
    static constexpr int velocityThreshold = 1;
    static constexpr double velocityOffset = 0.036;
    static constexpr juce::uint32 altClickHideMs = 500;
    static constexpr int valueEditorHideMs = 1500;
    static constexpr int valueEditorFadeMs = 100;

    explicit LumarSlider (SliderStyle style);
    ~LumarSlider() override;

    /** Binds (or, with null, unbinds) the parameter: follows its value, resets to its
        default on double-click and Alt-click, and binds the value editor too. */
    virtual void setParameter (juce::AudioProcessorParameter* parameter, TargetedUndoManagerReference* undo);
    virtual int getThumbRadius() { return 12; }
    virtual juce::Rectangle<int> getSliderBounds() { return getLocalBounds(); }
    /** Shows the current value again. */
    virtual void refresh() { repaint(); }

    void paint (juce::Graphics& g) override = 0;

    juce::AudioProcessorParameter* getParameter() const noexcept { return parameter; }
    TargetedUndoManagerReference* getUndoReference() const noexcept { return undoReference; }

    /** Null within 500 ms of an Alt-click, so that the host does not act on the click too. */
    juce::AudioProcessorParameter* getControlParameter() override;

    /** Snap step in the parameter's units: index 0 without Shift, 1 with Shift; 0 = none. */
    void setSnapStep (int index, float step);
    float getSnapStep (int index) const noexcept { return snapSteps[(size_t) (index & 1)]; }

    /** Creates (replacing any earlier one) the pop-up value editor showing image
        `imageName` at (x, y) in the parent's coordinates, added hidden to the parent. */
    void addValueEditor (int x, int y, const juce::String& imageName);
    ValueEditor* getValueEditor() const noexcept { return valueEditor.get(); }

    /** Designer properties, applied when they change. */
    juce::Value sliderStyleProperty, skewFactorProperty, symmetricSkewProperty,
        dragSensitivityProperty, velocitySensitivityProperty, velocityOffsetProperty;

    // juce::Slider
    void startedDragging() override;
    void stoppedDragging() override;
    void valueChanged() override;
    double snapValue (double attemptedValue, DragMode dragMode) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void parentHierarchyChanged() override;

    // juce::AudioProcessorParameter::Listener: any thread.
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}

    // juce::Value::Listener
    void valueChanged (juce::Value& property) override;

protected:
    /** Message thread: shows the parameter's current value without sending a change. */
    void updateFromParameter();

    std::unique_ptr<ValueEditor> valueEditor;
    TargetedUndoManagerReference* undoReference = nullptr;
    juce::AudioProcessorParameter* parameter = nullptr;

private:
    void refreshFromParameter() override { updateFromParameter(); }

    std::array<float, 2> snapSteps {};
    juce::uint32 lastAltClickMs = 0;
    juce::ModifierKeys dragModifiers;
    juce::AudioProcessorParameter* gestureParameter = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LumarSlider)
};
