/*
 * Replaces JUCE's drawing of scrollbars, text editors and alert boxes and adjusts slider geometry.
 * Alert boxes take two steps: createAlertWindow builds and enlarges the box, and because that box
 * carries a LumarLookAndFeel of its own, its later painting comes back to drawAlertBox. Sliders of
 * type LumarSlider supply their own thumb radius and track bounds, while others keep JUCE's
 * values. The methods store nothing between calls; the base colours of scrollbars, editors and
 * boxes are looked up on the component being drawn.
 */
#include "ui/kit/LumarLookAndFeel.h"

#include "ui/kit/LumarSlider.h"

void LumarLookAndFeel::drawScrollbar (juce::Graphics& g, juce::ScrollBar& scrollbar, int x, int y, int width, int height,
                                      bool isScrollbarVertical, int thumbStartPosition, int thumbSize,
                                      bool isMouseOver, bool isMouseDown)
{
    const auto base = scrollbar.findColour (juce::ScrollBar::thumbColourId);
    // The cast selects the 0 to 255 overload of withAlpha instead of the 0 to 1 one. 0xd9 is about
    // 85 % under the mouse, 0x99 is 60 % at rest.
    g.setColour (base.withAlpha ((juce::uint8) (isMouseOver || isMouseDown ? 0xd9 : 0x99)));

    // A bar 4 pixels thick, centred across the track: in a width of 12 it starts 4 pixels in.
    const juce::Rectangle<float> thumb = isScrollbarVertical
                                             ? juce::Rectangle<float> ((float) x + (float) (width - 4) * 0.5f, (float) thumbStartPosition, 4.0f, (float) thumbSize)
                                             : juce::Rectangle<float> ((float) thumbStartPosition, (float) y + (float) (height - 4) * 0.5f, (float) thumbSize, 4.0f);
    g.fillRoundedRectangle (thumb, 2.0f);
}

void LumarLookAndFeel::fillTextEditorBackground (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    const auto colour = editor.findColour (juce::TextEditor::backgroundColourId);

    // A fully transparent colour is how an editor asks for no background.
    if (colour.getAlpha() == 0)
        return;

    g.setColour (colour);
    // The same rectangle as the outline's, so fill and border share their rounded corners.
    g.fillRoundedRectangle (0.5f, 0.5f, (float) juce::jmax (0, width - 1), (float) juce::jmax (0, height - 1), 4.0f);
}

void LumarLookAndFeel::drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    const auto colour = editor.findColour (juce::TextEditor::outlineColourId);

    if (colour.getAlpha() == 0)
        return;

    g.setColour (colour);
    // A line of 1 pixel straddles its path, so the path lies half a pixel inside: at width 100 it
    // runs from 0.5 to 99.5 and the stroke covers 0 to 100 without being cut off. The jmax keeps
    // an editor of size zero from giving a negative size.
    g.drawRoundedRectangle (0.5f, 0.5f, (float) juce::jmax (0, width - 1), (float) juce::jmax (0, height - 1), 4.0f, 1.0f);
}

namespace
{
/** A message box that draws with a look and feel of its own. */
class KitAlertWindow : public juce::AlertWindow
{
public:
    KitAlertWindow (const juce::String& title, const juce::String& message, juce::MessageBoxIconType iconType, juce::Component* associated)
        : juce::AlertWindow (title, message, iconType, associated)
    {
        setLookAndFeel (&look);
    }

    // look is destroyed before the AlertWindow base, so the window must stop using it first.
    ~KitAlertWindow() override { setLookAndFeel (nullptr); }

private:
    // Owned by the box, so its drawing does not depend on how long the look and feel that created
    // it lives.
    LumarLookAndFeel look;
};
} // namespace

// The caller owns the returned box. Its result is the number given to addButton: 0 for a single
// button, 1 and 0 for two, and 1, 2 and 0 for three, so Escape gives 0 in all three cases.
juce::AlertWindow* LumarLookAndFeel::createAlertWindow (const juce::String& title, const juce::String& message, const juce::String& button1,
                                                        const juce::String& button2, const juce::String& button3,
                                                        juce::MessageBoxIconType iconType, int numButtons, juce::Component* associatedComponent)
{
    auto* box = new KitAlertWindow (title, message, iconType, associatedComponent);

    // The framework's buttons and keys.
    if (numButtons <= 1)
    {
        box->addButton (button1, 0, juce::KeyPress (juce::KeyPress::escapeKey), juce::KeyPress (juce::KeyPress::returnKey));
    }
    else
    {
        // The first letter in lower case is the shortcut: "Yes" and "No" give y and n. With "Save"
        // and "Skip" both would be s, so the second button loses its letter.
        const juce::KeyPress shortcut1 ((int) juce::CharacterFunctions::toLowerCase (button1[0]), 0, 0);
        juce::KeyPress shortcut2 ((int) juce::CharacterFunctions::toLowerCase (button2[0]), 0, 0);
        if (shortcut1 == shortcut2)
            shortcut2 = {};

        if (numButtons == 2)
        {
            box->addButton (button1, 1, juce::KeyPress (juce::KeyPress::returnKey), shortcut1);
            box->addButton (button2, 0, juce::KeyPress (juce::KeyPress::escapeKey), shortcut2);
        }
        else
        {
            box->addButton (button1, 1, shortcut1);
            box->addButton (button2, 2, shortcut2);
            box->addButton (button3, 0, juce::KeyPress (juce::KeyPress::escapeKey));
        }
    }

    // The dark scheme's roomier box, its buttons moved with it.
    constexpr int growth = 50;
    // Must follow the last addButton, because JUCE lays the box out again for each button added
    // and would undo the shift.
    box->setBounds (box->getBounds().withSizeKeepingCentre (box->getWidth() + growth, box->getHeight() + growth));
    for (auto* child : box->getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child))
            button->setBounds (button->getBounds() + juce::Point<int> (growth / 2, 40));

    return box;
}

void LumarLookAndFeel::drawAlertBox (juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>&,
                                     juce::TextLayout& textLayout)
{
    // The box lays its text out right of a column this wide when it has an icon.
    constexpr int iconColumn = 80;
    constexpr float cornerSize = 4.0f;

    g.setColour (alert.findColour (juce::AlertWindow::outlineColourId));
    g.drawRoundedRectangle (alert.getLocalBounds().toFloat(), cornerSize, 2.0f);

    const auto bounds = alert.getLocalBounds().reduced (1);
    // Keeps the fill, icon and text that follow off the outermost pixel, where the border stays
    // visible.
    g.reduceClipRegion (bounds);
    g.setColour (alert.findColour (juce::AlertWindow::backgroundColourId));
    g.fillRoundedRectangle (bounds.toFloat(), cornerSize);

    const auto type = alert.getAlertType();
    int iconSpaceUsed = 0;

    if (type != juce::MessageBoxIconType::NoIcon)
    {
        // Centred in its column, level with the title, never beyond the box.
        const int size = juce::jmax (0, juce::jmin (iconColumn - 20, bounds.getHeight() - 40));
        // In a box 240 high the bounds are 238 and the size is min(60, 198) = 60, which leaves 10
        // pixels on either side in the column of 80. A low box shrinks the icon, at the least to
        // 0.
        const juce::Rectangle<float> area ((float) (bounds.getX() + (iconColumn - size) / 2), (float) bounds.getY() + 20.0f,
                                           (float) size, (float) size);
        juce::Path icon;
        juce::Colour colour;
        juce::juce_wchar character;

        if (type == juce::MessageBoxIconType::WarningIcon)
        {
            icon.addTriangle (area.getCentreX(), area.getY(), area.getRight(), area.getBottom(), area.getX(), area.getBottom());
            // Rounded before the sign is added to the path, so the sign keeps its own corners.
            icon = icon.createPathWithRoundedCorners (3.0f);
            // The alpha 0x66 is 102 of 255, the same 40 % the other icons get below.
            colour = juce::Colour (0x66ff2a00);
            character = '!';
        }
        else
        {
            icon.addEllipse (area);
            colour = juce::Colour (0xff00b0b9).withAlpha (0.4f);
            // Types other than warning and info all show the question mark.
            character = type == juce::MessageBoxIconType::InfoIcon ? 'i' : '?';
        }

        // The sign is cut out of the shape (even-odd filling), lower in the triangle.
        const auto signArea = type == juce::MessageBoxIconType::WarningIcon ? area.withTrimmedTop (area.getHeight() * 0.3f).reduced (area.getWidth() * 0.2f, 0.0f)
                                                                           : area.reduced (area.getWidth() * 0.15f);
        juce::GlyphArrangement sign;
        sign.addFittedText ({ signArea.getHeight() * 0.85f, juce::Font::bold }, juce::String::charToString (character), signArea.getX(),
                            signArea.getY(), signArea.getWidth(), signArea.getHeight(), juce::Justification::centred, 1);
        // Appends the glyph's outline to the shape already in icon, so one fill draws both.
        sign.createPath (icon);
        icon.setUsingNonZeroWinding (false);

        g.setColour (colour);
        g.fillPath (icon);
        iconSpaceUsed = iconColumn;
    }

    g.setColour (alert.findColour (juce::AlertWindow::textColourId));
    // Starts right of the icon column if there is an icon, and its height leaves out the button
    // row.
    const juce::Rectangle<int> textBounds (bounds.getX() + iconSpaceUsed, 30, bounds.getWidth(),
                                           bounds.getHeight() - getAlertWindowButtonHeight() - 20);
    textLayout.draw (g, textBounds.toFloat());
}

int LumarLookAndFeel::getSliderThumbRadius (juce::Slider& slider)
{
    // The cast yields null for an ordinary slider, which then gets JUCE's own radius.
    if (auto* lumar = dynamic_cast<LumarSlider*> (&slider))
        return lumar->getThumbRadius();

    return juce::LookAndFeel_V4::getSliderThumbRadius (slider);
}

juce::Slider::SliderLayout LumarLookAndFeel::getSliderLayout (juce::Slider& slider)
{
    auto layout = juce::LookAndFeel_V2::getSliderLayout (slider);

    // Replaces just the track area; the text box position stays as JUCE worked it out.
    if (auto* lumar = dynamic_cast<LumarSlider*> (&slider))
        layout.sliderBounds = lumar->getSliderBounds();

    return layout;
}
