#include "ui/kit/LumarLookAndFeel.h"

#include "ui/kit/LumarSlider.h"

void LumarLookAndFeel::drawScrollbar (juce::Graphics& g, juce::ScrollBar& scrollbar, int x, int y, int width, int height,
                                      bool isScrollbarVertical, int thumbStartPosition, int thumbSize,
                                      bool isMouseOver, bool isMouseDown)
{
    const auto base = scrollbar.findColour (juce::ScrollBar::thumbColourId);
    g.setColour (base.withAlpha ((juce::uint8) (isMouseOver || isMouseDown ? 0xd9 : 0x99)));

    const juce::Rectangle<float> thumb = isScrollbarVertical
                                             ? juce::Rectangle<float> ((float) x + (float) (width - 4) * 0.5f, (float) thumbStartPosition, 4.0f, (float) thumbSize)
                                             : juce::Rectangle<float> ((float) thumbStartPosition, (float) y + (float) (height - 4) * 0.5f, (float) thumbSize, 4.0f);
    g.fillRoundedRectangle (thumb, 2.0f);
}

void LumarLookAndFeel::fillTextEditorBackground (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    const auto colour = editor.findColour (juce::TextEditor::backgroundColourId);

    if (colour.getAlpha() == 0)
        return;

    g.setColour (colour);
    g.fillRoundedRectangle (0.5f, 0.5f, (float) juce::jmax (0, width - 1), (float) juce::jmax (0, height - 1), 4.0f);
}

void LumarLookAndFeel::drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    const auto colour = editor.findColour (juce::TextEditor::outlineColourId);

    if (colour.getAlpha() == 0)
        return;

    g.setColour (colour);
    g.drawRoundedRectangle (0.5f, 0.5f, (float) juce::jmax (0, width - 1), (float) juce::jmax (0, height - 1), 4.0f, 1.0f);
}

int LumarLookAndFeel::getSliderThumbRadius (juce::Slider& slider)
{
    if (auto* lumar = dynamic_cast<LumarSlider*> (&slider))
        return lumar->getThumbRadius();

    return juce::LookAndFeel_V4::getSliderThumbRadius (slider);
}

juce::Slider::SliderLayout LumarLookAndFeel::getSliderLayout (juce::Slider& slider)
{
    auto layout = juce::LookAndFeel_V2::getSliderLayout (slider);

    if (auto* lumar = dynamic_cast<LumarSlider*> (&slider))
        layout.sliderBounds = lumar->getSliderBounds();

    return layout;
}
