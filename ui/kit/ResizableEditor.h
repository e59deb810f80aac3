#pragma once

#include "core/SettingsFile.h"
#include "ui/kit/ComponentWithControlParameter.h"
#include "ui/kit/GraphicsResource.h"
#include "ui/kit/ResizeCorner.h"
#include "ui/kit/SpriteButton.h"
#include "ui/kit/SpriteComponent.h"
#include "ui/kit/SpriteSlider.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <memory>
#include <vector>

/** Shared arithmetic of every `ResizableEditor`. */
struct ResizableEditorGeometry
{
    /** The smallest and largest factor the content is ever drawn at. */
    static constexpr float minScale = 0.5f;
    static constexpr float maxScale = 2.0f;

    /** A usable fixed scale: non-finite values give 1, others are kept within the limits. */
    static float sanitiseScale (float scale) noexcept
    {
        if (! std::isfinite (scale))
            return 1.0f;

        return juce::jlimit (minScale, maxScale, scale);
    }

    /** Width / height, or 0 (no aspect constraint) when that is not a positive number. */
    static double aspectRatioOf (juce::Rectangle<int> natural) noexcept
    {
        if (natural.getHeight() <= 0)
            return 0.0;

        const auto ratio = (double) natural.getWidth() / (double) natural.getHeight();
        return ratio > 0.0 ? ratio : 0.0;
    }

    /** The factor that fits the natural size into `size`, within the limits, so that a
        host asking for a zero or tiny size never produces a singular transform. */
    static float fitScale (juce::Rectangle<int> natural, int width, int height) noexcept
    {
        if (natural.getWidth() <= 0 || natural.getHeight() <= 0)
            return 1.0f;

        const auto s = juce::jmin ((float) height / (float) natural.getHeight(),
                                   (float) width / (float) natural.getWidth());
        return sanitiseScale (s);
    }

    static int scaled (int naturalLength, float scale) noexcept
    {
        return juce::roundToInt ((float) naturalLength * scale);
    }
};

/** The editor that the host receives: owns the content editor, shows it scaled by one
    factor with the content's aspect ratio, and follows the per-user "uiScale" setting:
    a fixed size (value above 0, per cent) or free resizing by the host and the corner
    (0); the corner gives way to the controls beneath it (`ResizeCorner`). The setting is
    read sanitised (50 to 200 per cent), and the drawn scale stays within 50 % and 200 %
    whatever size the host asks for. Also tells the host which parameter the control
    under the mouse edits, and tells the graphics cache which variant of the artwork the
    content draws at its current size and display, so that a variant no open editor
    draws is let go of. Message thread only.

    `ContentType` is constructible from the processor and sets its natural size in its
    constructor. */
template <typename ContentType>
class ResizableEditor : public juce::AudioProcessorEditor,
                        public juce::ChangeListener,
                        public juce::ComponentListener
{
public:
    template <typename ProcessorType>
    ResizableEditor (ProcessorType& processor, float initialScale)
        : juce::AudioProcessorEditor (processor)
    {
        content = std::make_unique<ContentType> (processor);
        addAndMakeVisible (*content);

        naturalBounds = { 0, 0, content->getWidth(), content->getHeight() };
        updateConstrainer();

        setScale (initialScale);
        applyUiScaleSetting();

        if (auto* settings = SettingsFile::getInstance())
            settings->addChangeListener (this);

        content->addComponentListener (this);
    }

    ~ResizableEditor() override
    {
        if (auto* settings = SettingsFile::getInstanceWithoutCreating())
            settings->removeChangeListener (this);

        content->removeComponentListener (this);
        resizeCorner.reset();
        setConstrainer (nullptr);
        content.reset();
    }

    /** Reads "uiScale": a fixed size from a value above 0, else host resizing. */
    void applyUiScaleSetting()
    {
        auto* settings = SettingsFile::getInstance();
        const auto value = settings != nullptr ? settings->getUiScale() : 100;

        if (value > 0)
        {
            setResizable (false, false);
            resizeCorner.reset();
            setScale ((float) value / 100.0f);
        }
        else
        {
            // The framework's corner would lie over the controls in the content's bottom
            // right and take their clicks: the editor has its own.
            setResizable (true, false);

            if (resizeCorner == nullptr)
            {
                resizeCorner = std::make_unique<ResizeCorner> (*this, &constrainer, *content);
                addAndMakeVisible (*resizeCorner);
                resizeCorner->setAlwaysOnTop (true);
                placeResizeCorner();
            }
        }
    }

    /** The resize corner while freely resizable, else null. */
    ResizeCorner* getResizeCorner() const noexcept { return resizeCorner.get(); }

    /** Sizes the window to the natural size times `newScale` (kept within 50 % to 200 %). */
    void setScale (float newScale)
    {
        scale = ResizableEditorGeometry::sanitiseScale (newScale);
        setBounds (getX(), getY(),
                   ResizableEditorGeometry::scaled (naturalBounds.getWidth(), scale),
                   ResizableEditorGeometry::scaled (naturalBounds.getHeight(), scale));
    }

    float getScale() const noexcept { return scale; }
    juce::Rectangle<int> getNaturalBounds() const noexcept { return naturalBounds; }
    ContentType* getContent() const noexcept { return content.get(); }

    void resized() override
    {
        if (content != nullptr)
            content->setTransform (juce::AffineTransform::scale (ResizableEditorGeometry::fitScale (naturalBounds, getWidth(), getHeight())));

        placeResizeCorner();
        updateArtworkVariant();
    }

    void parentHierarchyChanged() override
    {
        juce::AudioProcessorEditor::parentHierarchyChanged();
        updateArtworkVariant();
    }

    void setScaleFactor (float newScale) override
    {
        juce::AudioProcessorEditor::setScaleFactor (newScale);
        updateArtworkVariant();
    }

    /** The artwork variant the content draws (0 normal, 1 double resolution), or -1
        before it has a size. */
    int getArtworkVariant() const noexcept { return artworkVariant.getVariant(); }

    int getControlParameterIndex (juce::Component& component) override
    {
        if (auto* control = dynamic_cast<ComponentWithControlParameter*> (&component))
            if (auto* parameter = control->getControlParameter())
                return parameter->getParameterIndex();

        return -1;
    }

    void changeListenerCallback (juce::ChangeBroadcaster* source) override
    {
        if (source != nullptr && source == SettingsFile::getInstanceWithoutCreating())
            applyUiScaleSetting();
    }

    void componentMovedOrResized (juce::Component& component, bool, bool wasResized) override
    {
        if (&component != content.get() || ! wasResized)
            return;

        naturalBounds = { 0, 0, content->getWidth(), content->getHeight() };
        updateConstrainer();
        setScale (scale);
    }

    /** Before the first paint in a newly claimed variant or scale, has the cache's
        workers decode (or resample to the drawn scale) the artwork of every visible
        sprite and image of the content, side by side; the children then take the
        finished images as they paint. */
    void paint (juce::Graphics& g) override
    {
        juce::AudioProcessorEditor::paint (g);
        const auto variant = artworkVariant.getVariant();
        const auto drawnScale = artworkVariant.getPhysicalScale();

        if (variant < 0 || content == nullptr || (variant == prefetchedVariant && drawnScale == prefetchedScale))
            return;

        prefetchedVariant = variant;
        prefetchedScale = drawnScale;

        auto* resources = GraphicsResource::getInstance();

        if (resources == nullptr)
            return;

        std::vector<GraphicsResource::PlannedDraw> draws;
        const auto device = GraphicsResource::getDeviceTransform (g);
        collectArtwork (*content, device.value_or (juce::AffineTransform()), draws);

        if (device.has_value() && ! juce::approximatelyEqual (drawnScale, variant == 1 ? 2.0f : 1.0f))
        {
            resources->prefetch (draws, drawnScale, juce::Graphics::mediumResamplingQuality);
            return;
        }

        juce::StringArray keys;

        for (const auto& d : draws)
            keys.addIfNotAlreadyThere (d.key);

        resources->prefetch (variant, keys);
    }

private:
    /** Every visible sprite and image of `component` and its children, with the area it
        draws into and that area's mapping to device pixels (`editorToDevice` maps this
        editor's coordinates there). */
    void collectArtwork (juce::Component& component, const juce::AffineTransform& editorToDevice,
                         std::vector<GraphicsResource::PlannedDraw>& draws)
    {
        // Hidden, fully transparent (a faded-out overlay) or empty: not drawn.
        if (! component.isVisible() || component.getAlpha() <= 0.0f || component.getBounds().isEmpty())
            return;

        // The component's own coordinates in the editor's (the content is scaled).
        const auto origin = getLocalPoint (&component, juce::Point<float>());
        const auto unitX = getLocalPoint (&component, juce::Point<float> (1.0f, 0.0f)) - origin;
        const auto unitY = getLocalPoint (&component, juce::Point<float> (0.0f, 1.0f)) - origin;
        const auto toDevice = juce::AffineTransform (unitX.x, unitY.x, origin.x, unitX.y, unitY.y, origin.y).followedBy (editorToDevice);
        const auto inner = [&component] (const ComponentWithPadding& padded) { return padded.getPadding().subtractedFrom (component.getLocalBounds()); };

        if (auto* sprite = dynamic_cast<SpriteComponent*> (&component))
            draws.push_back ({ sprite->getSpriteName(), false, component.getLocalBounds(), toDevice });
        else if (auto* slider = dynamic_cast<SpriteSlider*> (&component))
            draws.push_back ({ slider->getSpriteName(), false, inner (*slider), toDevice });
        else if (auto* button = dynamic_cast<SpriteButton*> (&component))
            draws.push_back ({ button->getSpriteName(), false, inner (*button), toDevice });
        else if (auto* image = dynamic_cast<ImageComponent*> (&component))
            draws.push_back ({ image->getImageName(), true, component.getLocalBounds(), toDevice });

        for (auto* child : component.getChildren())
            collectArtwork (*child, editorToDevice, draws);
    }

    /** Claims the variant that the content is drawn with: physical pixels per content
        pixel are the display's scale times every transform from the content up. */
    void updateArtworkVariant()
    {
        auto* resources = GraphicsResource::getInstance();

        if (content == nullptr || resources == nullptr || getWidth() <= 0 || getHeight() <= 0)
            return;

        auto* peer = getPeer();
        const auto displayScale = peer != nullptr ? (float) peer->getPlatformScaleFactor() : 1.0f;
        const auto drawnScale = displayScale * juce::Component::getApproximateScaleFactorForComponent (content.get());
        artworkVariant.use (resources->chooseVariant (drawnScale), drawnScale);
    }

    void placeResizeCorner()
    {
        if (resizeCorner != nullptr)
            resizeCorner->setBounds (getWidth() - ResizeCorner::size, getHeight() - ResizeCorner::size,
                                     ResizeCorner::size, ResizeCorner::size);
    }

    /** Fixed aspect ratio of the content and size limits of 50 % to 200 % of it. */
    void updateConstrainer()
    {
        constrainer.setFixedAspectRatio (ResizableEditorGeometry::aspectRatioOf (naturalBounds));

        if (naturalBounds.getWidth() > 0 && naturalBounds.getHeight() > 0)
            constrainer.setSizeLimits (ResizableEditorGeometry::scaled (naturalBounds.getWidth(), ResizableEditorGeometry::minScale),
                                       ResizableEditorGeometry::scaled (naturalBounds.getHeight(), ResizableEditorGeometry::minScale),
                                       ResizableEditorGeometry::scaled (naturalBounds.getWidth(), ResizableEditorGeometry::maxScale),
                                       ResizableEditorGeometry::scaled (naturalBounds.getHeight(), ResizableEditorGeometry::maxScale));

        setConstrainer (&constrainer);
    }

    std::unique_ptr<ContentType> content;
    juce::Rectangle<int> naturalBounds;
    float scale = 1.0f;
    juce::ComponentBoundsConstrainer constrainer;
    GraphicsResource::VariantUser artworkVariant;
    int prefetchedVariant = -1;   // the variant whose visible artwork the last paint asked for
    float prefetchedScale = 0.0f; // and the scale it asked for
    std::unique_ptr<ResizeCorner> resizeCorner;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ResizableEditor)
};
