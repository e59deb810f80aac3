/*
 * Checks how a real plugin editor's window size, content transform and ticked size button follow
 * the stored "uiScale" value, whether it is written in this process, through a second settings
 * object or by a click. The fixture owns a processor and the editor made from it. A test typically
 * stores a scale, creates the editor, opens it through PeerDriver and pumps messages until a
 * change arrives. The content keeps its natural 1094 x 700 unless a test resizes it, and a
 * transform scales it to the window. Further tests cover the parameter index reported for a
 * control and the artwork requested by the first paint.
 */
#include "FrameTestSupport.h"
#include "ui/kit/GraphicsResourceTestAccess.h"
#include "ui/kit/SpriteParamButtons.h"

#include <gtest/gtest.h>

using namespace frametest;

namespace
{
class ResizableEditorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no window is opened
        // without a display. TearDown still runs, and resetting the empty pointers does nothing.
        ASSERT_TRUE (hasDisplay()) << "needs an X display: run under scripts/with-display.sh";
        processor = std::make_unique<CorvanAudioProcessor>();
        processor->init();
    }

    void TearDown() override
    {
        // The editor was made from the processor, so it has to go first.
        editor.reset();
        processor.reset();
    }

    void setUiScale (const juce::var& value)
    {
        SettingsFile::getInstance()->setValue ("uiScale", value);
    }

    float contentScale() const
    {
        const auto t = editor->getContent()->getTransform();
        // One factor describes the transform only if it is uniform and has no skew. The function
        // returns a value, so it can't use ASSERT: a bad transform is reported and the x factor is
        // returned anyway.
        EXPECT_FLOAT_EQ (t.mat00, t.mat11);
        EXPECT_FLOAT_EQ (t.mat01, 0.0f);
        EXPECT_FLOAT_EQ (t.mat10, 0.0f);
        return t.mat00;
    }

    juce::String tickedSizeButton() const
    {
        // Row 1 of a button's sprite is its ticked state. With no button ticked, as for a stored
        // 90, the result is an empty string.
        for (auto& button : editor->getContent()->uiScaleButtons)
            if (button.getCellForState (0).row == 1)
                return button.getName();
        return {};
    }

    // Declared first, so it exists before SetUp creates the processor and is destroyed after the
    // editor and processor.
    presettest::TemporaryHome home;
    std::unique_ptr<CorvanAudioProcessor> processor;
    std::unique_ptr<Editor> editor;
};
} // namespace

TEST_F (ResizableEditorTest, WindowSizeTransformAndTickFollowTheStoredScale)
{
    struct Case
    {
        juce::var stored; // void: no settings file at all
        int width, height;
        float transform;
        const char* ticked;
        bool resizable = false;
    };
    // The void case has to come first: the cases share one settings home, and once setUiScale has
    // run a value stays stored. Window sizes round to whole pixels: 80 gives 1094 x 0.8 = 875.2,
    // so 875, and 90 gives 984.6, so 985. A stored 100000 is held at 200 % and a stored 1 at 50 %.
    const Case cases[] = {
        { juce::var(), 1094, 700, 1.0f, "uiscale_100" },
        { 100, 1094, 700, 1.0f, "uiscale_100" },
        { 150, 1641, 1050, 1.5f, "uiscale_150" },
        { 50, 547, 350, 0.5f, "uiscale_50" },
        { 80, 875, 560, 0.8f, "uiscale_80" },
        { 90, 985, 630, 0.9f, "" },
        // Corrupt values from elsewhere: never a giant (or empty) window.
        { 100000, 2188, 1400, 2.0f, "" },
        { 1, 547, 350, 0.5f, "uiscale_50" },
        // Text reads as 0: free resizing from the natural size.
        { "garbage", 1094, 700, 1.0f, "", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stored.toString());
        if (! c.stored.isVoid())
            setUiScale (c.stored);

        editor = makeEditor (*processor);
        {
        // The inner scope destroys the driver, which was given a reference to the editor, before
        // the reset below deletes that editor.
        PeerDriver window (*editor);
        window.open();

        EXPECT_EQ (editor->getWidth(), c.width);
        EXPECT_EQ (editor->getHeight(), c.height);
        EXPECT_EQ (editor->getContent()->getBounds(), juce::Rectangle<int> (0, 0, 1094, 700));
        // The tolerance leaves room for a scale taken from the whole-pixel window size: 875 / 1094
        // is 0.7998, not 0.8.
        EXPECT_NEAR (contentScale(), c.transform, 1.0e-3f);
        EXPECT_EQ (editor->isResizable(), c.resizable);
        EXPECT_EQ (tickedSizeButton(), juce::String (c.ticked));

        // What the user sees: the logo's art sits at its place times the scale.
        const auto logoOnScreen = editor->getLocalArea (&editor->getContent()->pluginLogoButton,
                                                        editor->getContent()->pluginLogoButton.getLocalBounds());
        // getLocalArea yields whole pixels, so the scaled position may be off by up to one.
        EXPECT_NEAR (logoOnScreen.getX(), at::logo.getX() * c.transform, 1.0);
        EXPECT_NEAR (logoOnScreen.getWidth(), at::logo.getWidth() * c.transform, 1.0);
        }
        editor.reset();
    }
}

TEST_F (ResizableEditorTest, AnotherProcessWritingTheScaleResizesAnOpenEditorWithinASecond)
{
    editor = makeEditor (*processor);
    PeerDriver window (*editor);
    window.open();
    // Starting from the natural size proves that the later width comes from the value written
    // below.
    ASSERT_EQ (editor->getWidth(), 1094);

    otherProcessSettings()->setValue ("uiScale", 150);

    EXPECT_TRUE (pumpUntil ([&] { return editor->getWidth() == 1641 && editor->getHeight() == 1050; }, 1000));
    EXPECT_NEAR (contentScale(), 1.5f, 1.0e-4f);
    EXPECT_EQ (tickedSizeButton(), "uiscale_150");

    // And back to free resizing: the corner appears, the size stays.
    otherProcessSettings()->setValue ("uiScale", 0);
    EXPECT_TRUE (pumpUntil ([&] { return editor->isResizable(); }, 1000));
    // Switching an open window to 0 keeps its 1641 pixels, whereas an editor that is created with
    // 0 stored starts at 1094.
    EXPECT_EQ (editor->getWidth(), 1641);
    EXPECT_EQ (tickedSizeButton(), "");
}

TEST_F (ResizableEditorTest, FreeModeKeepsTheAspectRatioAndTheScaleWithinLimits)
{
    setUiScale (0);
    editor = makeEditor (*processor);
    PeerDriver window (*editor);
    window.open();

    EXPECT_TRUE (editor->isResizable());
    EXPECT_EQ (editor->getWidth(), 1094);
    auto* constrainer = editor->getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_NEAR (constrainer->getFixedAspectRatio(), 1094.0 / 700.0, 1.0e-9);

    // The corner drag goes through the constrainer: aspect kept, 50 % to 200 %.
    for (const auto asked : { juce::Rectangle<int> (0, 0, 1200, 900), juce::Rectangle<int> (0, 0, 1300, 700),
                              juce::Rectangle<int> (0, 0, 10, 10), juce::Rectangle<int> (0, 0, 9000, 9000) })
    {
        SCOPED_TRACE (asked.toString());
        // The requests are too tall, too wide, too small and too large for the ratio and limits.
        // The limits checked below are the natural size times 0.5 and times 2.
        editor->setBoundsConstrained (asked);
        EXPECT_NEAR (editor->getWidth(), editor->getHeight() * 1094.0 / 700.0, 1.0);
        EXPECT_GE (editor->getWidth(), 547);
        EXPECT_LE (editor->getWidth(), 2188);
        EXPECT_GE (editor->getHeight(), 350);
        EXPECT_LE (editor->getHeight(), 1400);
        // The smaller of the two factors is used, so the content fits the window in both
        // directions after rounding.
        EXPECT_NEAR (contentScale(), juce::jmin (editor->getHeight() / 700.0f, editor->getWidth() / 1094.0f), 1.0e-4f);
    }

    // A host forcing a zero or tiny size never gets a singular transform.
    for (auto size : { juce::Point<int> (0, 0), juce::Point<int> (1, 1), juce::Point<int> (1094, 0) })
    {
        // setSize doesn't pass through the constrainer, so the transform needs a lower limit of
        // its own: 1094 x 0 would give min (1.0, 0.0) = 0, and 0.5 is used instead.
        editor->setSize (size.x, size.y);
        EXPECT_FLOAT_EQ (contentScale(), 0.5f);
        EXPECT_FALSE (editor->getContent()->getTransform().isSingularity());
    }

    // Back to a fixed size from a free window of 1200 x 767.
    editor->setSize (1200, 767);
    // The free size is dropped, not scaled: 1094 x 1.2 = 1312.8 rounds to 1313, and 700 x 1.2 =
    // 840.
    setUiScale (120);
    EXPECT_TRUE (pumpUntil ([&] { return ! editor->isResizable(); }));
    EXPECT_EQ (editor->getWidth(), 1313);
    EXPECT_EQ (editor->getHeight(), 840);
    EXPECT_FALSE (editor->isResizable());
    EXPECT_NEAR (contentScale(), 1.2f, 1.0e-4f);
}

TEST_F (ResizableEditorTest, ClickingASizeButtonResizesEveryOpenEditorAndMovesTheTick)
{
    editor = makeEditor (*processor);
    CorvanAudioProcessor second;
    second.init();
    // Locals are destroyed in reverse order: the window drivers, then this editor, then the
    // processor it was made from. Keep the declarations in this order.
    auto secondEditor = makeEditor (second);

    PeerDriver window (*editor), secondWindow (*secondEditor);
    window.open();
    secondWindow.open ({ 200, 740 }); // not over the first window's size buttons

    window.clickContent (at::logo);
    // The size buttons sit on the credit screen, which the logo click opens. Without it the next
    // click would land on something else.
    ASSERT_TRUE (editor->getContent()->creditScreen.isVisible());
    window.clickContent ({ at::sizeX[1], at::sizeY, at::sizeW, at::sizeH });

    EXPECT_EQ (SettingsFile::getInstance()->getIntValue ("uiScale"), 80);
    // The result is not checked here; a timeout shows up as failed size checks in the loop below.
    pumpUntil ([&] { return secondEditor->getWidth() == 875; });
    for (auto* e : { editor.get(), secondEditor.get() })
    {
        EXPECT_EQ (e->getWidth(), 875);
        EXPECT_EQ (e->getHeight(), 560);
        EXPECT_EQ (e->getContent()->uiScaleButtons[1].getCellForState (0).row, 1);
        EXPECT_EQ (e->getContent()->uiScaleButtons[2].getCellForState (0).row, 0);
    }
}

TEST_F (ResizableEditorTest, TheHostLearnsTheParameterOfTheControlUnderTheMouse)
{
    editor = makeEditor (*processor);

    SpriteParamToggleButton bound;
    auto* parameter = processor->getHostParameter (3);
    ASSERT_NE (parameter, nullptr);
    bound.setParameter (parameter, &editor->getContent()->getUndoManagerReference());
    SpriteParamToggleButton unbound;
    juce::Label label;
    // addChildComponent leaves the button invisible, so the lookup is shown not to depend on
    // visibility.
    editor->getContent()->addChildComponent (bound);

    EXPECT_EQ (editor->getControlParameterIndex (bound), parameter->getParameterIndex());
    EXPECT_EQ (editor->getControlParameterIndex (unbound), -1);
    EXPECT_EQ (editor->getControlParameterIndex (label), -1);
    EXPECT_EQ (editor->getControlParameterIndex (editor->getContent()->undoButton), -1);
    EXPECT_EQ (editor->getControlParameterIndex (*editor->getContent()), -1);

    // The lookup reads the current binding, so clearing it turns the same button's answer back to
    // -1.
    bound.setParameter (nullptr, nullptr);
    EXPECT_EQ (editor->getControlParameterIndex (bound), -1);
    editor->getContent()->removeChildComponent (&bound);
}

TEST_F (ResizableEditorTest, TheWindowFollowsANewNaturalSizeOfTheContentAtTheStoredScale)
{
    setUiScale (150);
    editor = makeEditor (*processor);
    PeerDriver window (*editor);
    window.open();

    // No messages are pumped before the checks, so the window must follow within this call: 1000 x
    // 500 at 150 % is 1500 x 750, with a ratio of 2.
    editor->getContent()->setSize (1000, 500);
    EXPECT_EQ (editor->getNaturalBounds(), juce::Rectangle<int> (0, 0, 1000, 500));
    EXPECT_EQ (editor->getWidth(), 1500);
    EXPECT_EQ (editor->getHeight(), 750);
    EXPECT_NEAR (editor->getConstrainer()->getFixedAspectRatio(), 2.0, 1.0e-9);
    EXPECT_NEAR (contentScale(), 1.5f, 1.0e-4f);

    // A content without height: no aspect constraint and still a usable transform.
    editor->getContent()->setSize (1000, 0);
    // JUCE's constrainer takes a ratio of 0 as no fixed ratio; dividing 1000 by a height of 0
    // would give no usable one.
    EXPECT_EQ (editor->getConstrainer()->getFixedAspectRatio(), 0.0);
    EXPECT_FALSE (editor->getContent()->getTransform().isSingularity());
}

TEST_F (ResizableEditorTest, FirstPaintAsksWorkersForTheVisibleArtworkOnly)
{
    setUiScale (100);

    // An opening that draws nothing: what earlier tests drew is no longer prefetched.
    makeEditor (*processor).reset();

    editor = makeEditor (*processor);
    auto* cache = GraphicsResource::getInstance();
    ASSERT_NE (cache, nullptr);
    const auto variant = editor->getArtworkVariant();
    ASSERT_GE (variant, 0);

    // On the main page: a sprite button, a whole image. On the hidden credit screen: the
    // close, wide and size buttons.
    const juce::StringArray shown { "frame-logo", "frame-bypass", "frame-full" };
    const juce::StringArray hidden { "frame-close", "frame-wide", "frame-size" };

    auto all = shown;
    all.addArray (hidden);

    // A key that was already decoded or pending would let the later checks pass without the paint
    // having requested anything.
    for (const auto& key : all)
        ASSERT_FALSE (GraphicsResourceTestAccess::isDecoded (*cache, variant, key) || GraphicsResourceTestAccess::isDecodePending (*cache, variant, key)) << key << ": registered afresh";

    // The editor's own paint comes first: it sends what is visible to the workers.
    juce::Image frame (juce::Image::RGB, editor->getWidth(), editor->getHeight(), true);
    {
        juce::Graphics g (frame);
        // Calling paint directly leaves out the children, so the requests checked next come from
        // the editor itself.
        editor->paint (g);
    }

    // Either state counts, because a worker may already have finished by the time of the check.
    for (const auto& key : shown)
        EXPECT_TRUE (GraphicsResourceTestAccess::isDecodePending (*cache, variant, key) || GraphicsResourceTestAccess::isDecoded (*cache, variant, key)) << key;

    for (const auto& key : hidden)
        EXPECT_FALSE (GraphicsResourceTestAccess::isDecodePending (*cache, variant, key) || GraphicsResourceTestAccess::isDecoded (*cache, variant, key)) << key;

    // The children take the images as they paint.
    {
        juce::Graphics g (frame);
        // This paints the editor with its visible children, so the credit screen's artwork stays
        // undecoded. The shown images must be ready when the call returns, with nothing left
        // pending.
        editor->paintEntireComponent (g, false);
    }

    for (const auto& key : shown)
    {
        EXPECT_TRUE (GraphicsResourceTestAccess::isDecoded (*cache, variant, key)) << key;
        EXPECT_FALSE (GraphicsResourceTestAccess::isDecodePending (*cache, variant, key)) << key;
    }

    for (const auto& key : hidden)
        EXPECT_FALSE (GraphicsResourceTestAccess::isDecoded (*cache, variant, key)) << key;
}
