#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Draws one cell of an asset's sprite sheet for its owner component.

    Giving it an asset name sizes the owner to one cell at normal resolution, at the
    owner's current position. The cell shown is chosen by `setCell` or `setFrame`.
    An unknown or empty name gives a zero size and draws nothing. Message thread only. */
class SpriteComponentBase
{
public:
    explicit SpriteComponentBase (juce::Component& ownerComponent) noexcept;
    virtual ~SpriteComponentBase() = default;

    /** Shows `key`: reads one cell's size and the grid, sets the owner's size to one
        cell keeping its position, and repaints it. */
    virtual void setSpriteName (const juce::String& key);

    /** On a vertical sheet (fewer columns than rows) shows (column = variant,
        row = frame), else (column = frame, row = variant); repaints on a change. */
    void setFrame (int frameIndex, int variantIndex);

    /** Shows the cell (column, row); repaints the owner on a change. */
    void setCell (int column, int row);

    /** Draws the current cell stretched into `area` of `g`. */
    void drawFrame (juce::Graphics& g, juce::Rectangle<int> area) const;

    const juce::String& getSpriteName() const noexcept { return spriteName; }
    int getColumns() const noexcept { return columns; }
    int getRows() const noexcept { return rows; }
    bool isVertical() const noexcept { return vertical; }
    int getCellColumn() const noexcept { return cellColumn; }
    int getCellRow() const noexcept { return cellRow; }

    /** Draws the cell (column, row) of asset `key` stretched into `area`, in the variant
        that the context's scale calls for. Out-of-range cells draw the fallback cell;
        an unknown key draws nothing. */
    static void drawSpriteCell (juce::Graphics& g, const juce::String& key, int column, int row,
                                juce::Rectangle<int> area);

protected:
    juce::Component* owner;
    juce::String spriteName;
    int columns = 1;
    int rows = 1;
    bool vertical = true;
    int cellColumn = 0;
    int cellRow = 0;
};

//==============================================================================
/** A plain sprite image: one cell of a sheet. Takes no clicks itself (its children may)
    and is hidden from accessibility. */
class SpriteComponent : public juce::Component,
                        public SpriteComponentBase
{
public:
    SpriteComponent();

    void paint (juce::Graphics& g) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpriteComponent)
};

//==============================================================================
/** A whole image, sized to the image at normal resolution. Takes no clicks itself and
    is hidden from accessibility. */
class ImageComponent : public juce::Component
{
public:
    ImageComponent();

    /** Shows `key` and takes its whole size, keeping the position. Does nothing when
        `key` is the current name. */
    void setImageName (const juce::String& key);
    const juce::String& getImageName() const noexcept { return imageName; }

    void paint (juce::Graphics& g) override;
    void resized() override {}

    /** The whole normal image of `key` at (0, 0); empty for an unknown or empty key. */
    static juce::Rectangle<int> getImageBounds (const juce::String& key);

    /** Draws image `key` stretched into `area`, in the variant that the context's scale
        calls for; an unknown or empty key draws nothing. */
    static void drawImage (juce::Graphics& g, const juce::String& key, juce::Rectangle<int> area);

private:
    juce::String imageName;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ImageComponent)
};
