#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The kit's look and feel: the framework's dark scheme with slim thumb-only scroll bars,
    rounded text fields and the geometry of the kit's sliders. */
class LumarLookAndFeel : public juce::LookAndFeel_V4
{
public:
    LumarLookAndFeel() = default;

    void drawScrollbar (juce::Graphics& g, juce::ScrollBar& scrollbar, int x, int y, int width, int height,
                        bool isScrollbarVertical, int thumbStartPosition, int thumbSize,
                        bool isMouseOver, bool isMouseDown) override;
    void fillTextEditorBackground (juce::Graphics& g, int width, int height, juce::TextEditor& editor) override;
    void drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor) override;
    int getSliderThumbRadius (juce::Slider& slider) override;
    juce::Slider::SliderLayout getSliderLayout (juce::Slider& slider) override;
};
