#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The bottom-right corner that resizes a freely resizable editor, made to give way to
    the controls beneath it.

    It lies over `content` (a sibling below it). A point of the corner over a control
    of the content belongs to the control: the corner takes no click there, and its grip
    is drawn only in the largest bottom-right square that covers no control. A control
    is any component of the content that takes clicks, other than the content itself
    and layers as large as the content (pop-ups, the credit screen). Elsewhere in its
    triangle it resizes `target` through the constrainer, as the framework's corner does.
    Message thread only. */
class ResizeCorner : public juce::ResizableCornerComponent
{
public:
    /** `target` and `content` must outlive the corner. */
    ResizeCorner (juce::Component& target, juce::ComponentBoundsConstrainer* constrainer, juce::Component& content);

    /** Width and height of the corner, in the target's pixels. */
    static constexpr int size = 18;

    /** True when the point of the corner lies over a control of the content. */
    bool isOverControl (juce::Point<int> pointInCorner) const;

    /** Side of the grip: the largest bottom-right square of the corner that covers no
        control (0 when the very corner pixel does). */
    int getGripSize() const;

    bool hitTest (int x, int y) override;
    void paint (juce::Graphics& g) override;

private:
    juce::Component& content;

    JUCE_DECLARE_NON_COPYABLE (ResizeCorner)
};
