#pragma once

// The editor frame under test: a small content editor of the tests' own on the base
// editor, laid out like the product's header and credit screen with plain test sheets,
// inside the resizable editor, opened as a real window on the test display and driven
// through its peer.

#include "ControlTestSupport.h"
#include "core/InstanceGroupManager.h"
#include "core/PresetTestSupport.h"
#include "core/SettingsFile.h"
#include "ui/kit/DocumentOpener.h"
#include "ui/kit/LumarAudioProcessorEditor.h"
#include "ui/kit/ResizableEditor.h"

namespace frametest
{
using controltest::pump;
using controltest::pumpUntil;

/** Where the header and credit-screen widgets sit (content coordinates). */
namespace at
{
inline const juce::Rectangle<int> logo { 10, 13, 190, 46 }, undo { 228, 17, 36, 34 }, redo { 268, 17, 36, 34 },
    presetName { 402, 13, 205, 40 }, prev { 607, 13, 42, 40 }, next { 649, 13, 42, 40 }, save { 700, 17, 36, 34 },
    tooltipToggle { 900, 17, 40, 34 }, bypass { 994, 17, 84, 34 }, close { 1040, 20, 32, 32 }, pdf { 300, 500, 170, 40 },
    update { 480, 500, 170, 40 }, support { 660, 500, 170, 40 }, browserPanel { 402, 60, 300, 400 };
/** The size buttons' artwork: x positions of the product's credit screen, 34 x 24 each. */
inline const int sizeX[] = { 425, 478, 525, 609, 655 };
inline const int sizeY = 600, sizeW = 34, sizeH = 24;
} // namespace at

inline void registerFrameSheets()
{
    controltest::registerSheet ("frame-logo", 1, 6, at::logo.getWidth(), at::logo.getHeight());
    controltest::registerSheet ("frame-small", 1, 6, 36, 34);
    controltest::registerSheet ("frame-arrow", 1, 6, 42, 40);
    controltest::registerSheet ("frame-toggle", 1, 6, 40, 34);
    controltest::registerSheet ("frame-bypass", 1, 6, 84, 34);
    controltest::registerSheet ("frame-close", 1, 3, 32, 32);
    controltest::registerSheet ("frame-wide", 1, 4, 170, 40); // normal, over, down, disabled
    controltest::registerSheet ("frame-size", 1, 3, at::sizeW, at::sizeH);
    controltest::registerSheet ("frame-full", 1, 1, LumarAudioProcessorEditor::naturalWidth, LumarAudioProcessorEditor::naturalHeight);
    controltest::registerSheet ("frame-tip", 1, 1, 120, 40);
}

/** The tests' content editor: the base editor's children placed as a generated layout
    would, and a record of what the base editor told it. */
class FrameTestEditor : public LumarAudioProcessorEditor
{
public:
    explicit FrameTestEditor (LumarAudioProcessor& p) : LumarAudioProcessorEditor (p) {}

    void initUI_pregen() override { ++pregenCalls; }
    void initUI_postgen() override { ++postgenCalls; }

    void initUI_gen() override
    {
        registerFrameSheets();

        place (backgroundImage, "frame-full");
        addAndMakeVisible (backgroundImage);

        place (pluginLogoButton, "pluginLogoButton", "frame-logo", at::logo);
        place (undoButton, "undoButton", "frame-small", at::undo);
        place (redoButton, "redoButton", "frame-small", at::redo);
        place (presetPrevButton, "presetPrevButton", "frame-arrow", at::prev);
        place (presetNextButton, "presetNextButton", "frame-arrow", at::next);
        place (presetSaveButton, "presetSaveButton", "frame-small", at::save);
        place (tooltipToggleButton, "tooltipToggleButton", "frame-toggle", at::tooltipToggle);
        place (bypassButton, "bypassButton", "frame-bypass", at::bypass);

        presetName->setName ("presetName");
        presetName->setBounds (at::presetName);
        addAndMakeVisible (*presetName);

        bypassImage.setImageName ("frame-full");
        addAndMakeVisible (bypassImage);

        auto* tip = tooltips.add (new Tooltip());
        tip->setImageName ("frame-tip");
        tip->setTopLeftPosition (228, 60);
        tip->addTarget (&undoButton);
        addAndMakeVisible (*tip);

        for (juce::Component* popUp : { (juce::Component*) presetBrowser.get(), (juce::Component*) savePresetDialog.get(),
                                        (juce::Component*) deletePresetDialog.get() })
            addChildComponent (*popUp);

        presetBrowser->setName ("presetBrowser");
        presetBrowser->panel.setBounds (at::browserPanel);

        creditScreenBackground.setImageName ("frame-full");
        creditScreen.addAndMakeVisible (creditScreenBackground);
        placeIn (creditScreen, creditCloseButton, "creditCloseButton", "frame-close", at::close);
        placeIn (creditScreen, creditPdfButton, "creditPdfButton", "frame-wide", at::pdf);
        placeIn (creditScreen, creditUpdateButton, "creditUpdateButton", "frame-wide", at::update);
        placeIn (creditScreen, creditSupportButton, "creditSupportButton", "frame-wide", at::support);
        creditVersionLabel.setBounds (0, 460, naturalWidth, 24);
        creditScreen.addAndMakeVisible (creditVersionLabel);

        for (size_t i = 0; i < uiScaleButtons.size(); ++i)
            placeIn (creditScreen, uiScaleButtons[i], "uiScaleButton", "frame-size", { at::sizeX[i], at::sizeY, at::sizeW, at::sizeH });

        addChildComponent (creditScreen);
    }

    void bypassStateChanged (bool state) override { bypassReports.add (state); }

    int pregenCalls = 0, postgenCalls = 0;
    juce::Array<bool> bypassReports;

private:
    void place (ImageComponent& image, const juce::String& asset) { image.setImageName (asset); }

    void place (SpriteButton& button, const juce::String& name, const juce::String& asset, juce::Rectangle<int> r)
    {
        placeIn (*this, button, name, asset, r);
    }

    static void placeIn (juce::Component& parent, SpriteButton& button, const juce::String& name, const juce::String& asset,
                         juce::Rectangle<int> r)
    {
        button.setName (name);
        button.setTopLeftPosition (r.getPosition());
        button.setSpriteName (asset);
        parent.addAndMakeVisible (button);
    }
};

using Editor = ResizableEditor<FrameTestEditor>;

/** Builds the editor the way the product's createEditor does: the resizable editor
    first, then the content's second phase. */
inline std::unique_ptr<Editor> makeEditor (LumarAudioProcessor& processor)
{
    auto editor = std::make_unique<Editor> (processor, 1.0f);
    editor->getContent()->init();
    return editor;
}

/** Drives a top-level component's peer as the window system would. */
struct PeerDriver
{
    explicit PeerDriver (juce::Component& c) : component (c) {}

    ~PeerDriver()
    {
        juce::ModifierKeys::currentModifiers = {};

        if (component.isOnDesktop())
            component.removeFromDesktop();
    }

    void open (juce::Point<int> position = { 20, 20 })
    {
        component.setTopLeftPosition (position);
        component.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        component.setVisible (true);
        pump (150);
        ASSERT_NE (component.getPeer(), nullptr);
        ASSERT_TRUE (component.isShowing());
    }

    void mouse (juce::Point<float> p, int buttons)
    {
        juce::ModifierKeys::currentModifiers = juce::ModifierKeys (buttons);
        component.getPeer()->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, p, juce::ModifierKeys (buttons),
                                               juce::MouseInputSource::defaultPressure,
                                               juce::MouseInputSource::defaultOrientation, time += 400);
    }

    /** A click at a point of the window (the peer's own coordinates). */
    void click (juce::Point<float> p)
    {
        mouse (p, 0);
        mouse (p, juce::ModifierKeys::leftButtonModifier);
        mouse (p, 0);
    }

    /** A click at the centre of a content rectangle, at the editor's current scale. */
    void clickContent (juce::Rectangle<int> r, float scale = 1.0f) { click (r.toFloat().getCentre() * scale); }

    juce::Component& component;
    juce::int64 time = juce::Time::currentTimeMillis();
};

/** A settings-file writer of its own, as another process (another host) would be. */
inline std::unique_ptr<juce::PropertiesFile> otherProcessSettings()
{
    return std::make_unique<juce::PropertiesFile> (SettingsFile::getOptions());
}

/** Collects the warnings that would be shown. */
struct WarningRecorder
{
    WarningRecorder()
    {
        DocumentOpener::setWarningFunction ([this] (const juce::String& title, const juce::String& message)
                                            { shown.add ({ title, message }); });
    }

    ~WarningRecorder() { DocumentOpener::setWarningFunction ({}); }

    juce::Array<std::pair<juce::String, juce::String>> shown;
};

inline bool hasDisplay() { return controltest::hasDisplay(); }
} // namespace frametest
