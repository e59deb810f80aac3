/*
 * Looks sprites and images up by name in the shared GraphicsResource instance, sizes components to
 * them and paints them. Setting a name fetches the size and, for sprites, the grid, then resizes
 * and repaints the component. Later cell choices end in setCell, and paint hands the stored name
 * and cell to the static draw functions. The instance is fetched and null-checked on each use, so
 * nothing here holds on to it.
 */
#include "ui/kit/SpriteComponent.h"

#include "ui/kit/GraphicsResource.h"

//==============================================================================
SpriteComponentBase::SpriteComponentBase (juce::Component& ownerComponent) noexcept
    : owner (&ownerComponent)
{
}

void SpriteComponentBase::setSpriteName (const juce::String& key)
{
    spriteName = key;

    // Without a GraphicsResource instance both keep their defaults, and the owner shrinks to zero
    // size.
    juce::Rectangle<int> frame;
    GraphicsResource::Grid grid;

    if (auto* resources = GraphicsResource::getInstance())
    {
        frame = resources->getFrameSize (key);
        grid = resources->getGrid (key);
    }

    columns = grid.columns;
    rows = grid.rows;
    // A square grid, 1 x 1 included, counts as horizontal. The grid fields are set before
    // setBounds because that can call resized at once.
    vertical = columns < rows;
    owner->setBounds (owner->getX(), owner->getY(), frame.getWidth(), frame.getHeight());
    // setBounds does nothing when the bounds stay the same, so a new sheet with equal cell size
    // depends on this repaint.
    owner->repaint();
}

void SpriteComponentBase::setFrame (int frameIndex, int variantIndex)
{
    if (vertical)
        setCell (variantIndex, frameIndex);
    else
        setCell (frameIndex, variantIndex);
}

void SpriteComponentBase::setCell (int column, int row)
{
    // Callers may set the cell on every value or mouse event; only a real change costs a repaint.
    if (column == cellColumn && row == cellRow)
        return;

    cellColumn = column;
    cellRow = row;
    owner->repaint();
}

void SpriteComponentBase::drawFrame (juce::Graphics& g, juce::Rectangle<int> area) const
{
    drawSpriteCell (g, spriteName, cellColumn, cellRow, area);
}

void SpriteComponentBase::drawSpriteCell (juce::Graphics& g, const juce::String& key, int column, int row,
                                          juce::Rectangle<int> area)
{
    if (key.isEmpty())
        return;

    if (auto* resources = GraphicsResource::getInstance())
        resources->drawCell (g, key, column, row, area);
}

//==============================================================================
SpriteComponent::SpriteComponent()
    : SpriteComponentBase (static_cast<juce::Component&> (*this))
{
    setInterceptsMouseClicks (false, true);
    setAccessible (false);
}

void SpriteComponent::paint (juce::Graphics& g)
{
    drawFrame (g, getLocalBounds());
}

//==============================================================================
ImageComponent::ImageComponent()
{
    setInterceptsMouseClicks (false, true);
    setAccessible (false);
}

void ImageComponent::setImageName (const juce::String& key)
{
    // Because of this early return, setting the same name again does not restore a size changed
    // from outside.
    if (key == imageName)
        return;

    imageName = key;
    const auto bounds = getImageBounds (key);
    setBounds (getX(), getY(), bounds.getWidth(), bounds.getHeight());
    repaint();
}

void ImageComponent::paint (juce::Graphics& g)
{
    drawImage (g, imageName, getLocalBounds());
}

juce::Rectangle<int> ImageComponent::getImageBounds (const juce::String& key)
{
    auto* resources = GraphicsResource::getInstance();
    return resources != nullptr ? resources->getImageBounds (key) : juce::Rectangle<int>();
}

void ImageComponent::drawImage (juce::Graphics& g, const juce::String& key, juce::Rectangle<int> area)
{
    if (key.isEmpty())
        return;

    if (auto* resources = GraphicsResource::getInstance())
        resources->drawImage (g, key, area);
}
