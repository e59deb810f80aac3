#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The kit's look and feel: the framework's dark scheme with slim thumb-only scroll bars,
    rounded text fields, message boxes that show their whole icon and the geometry of the
    kit's sliders. */
class LumarLookAndFeel : public juce::LookAndFeel_V4
{
public:
    LumarLookAndFeel() = default;

    void drawScrollbar (juce::Graphics& g, juce::ScrollBar& scrollbar, int x, int y, int width, int height,
                        bool isScrollbarVertical, int thumbStartPosition, int thumbSize,
                        bool isMouseOver, bool isMouseDown) override;
    void fillTextEditorBackground (juce::Graphics& g, int width, int height, juce::TextEditor& editor) override;
    void drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor) override;
    /** The framework's message box (its buttons and size), drawn by a look and feel of
        this kind that the box owns: the box is a window of its own and may outlive the
        component whose look and feel made it. */
    juce::AlertWindow* createAlertWindow (const juce::String& title, const juce::String& message, const juce::String& button1,
                                          const juce::String& button2, const juce::String& button3, juce::MessageBoxIconType iconType,
                                          int numButtons, juce::Component* associatedComponent) override;
    /** The framework's dark message box with its icon wholly inside the box, in the
        column the box keeps free for it, instead of running off its top left corner. */
    void drawAlertBox (juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>& textArea,
                       juce::TextLayout& textLayout) override;
    int getSliderThumbRadius (juce::Slider& slider) override;
    juce::Slider::SliderLayout getSliderLayout (juce::Slider& slider) override;
};
