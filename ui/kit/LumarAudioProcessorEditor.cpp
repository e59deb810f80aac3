/*
 * Connects the editor's controls to the processor, the undo history, the presets and the stored
 * settings. Clicks go outward through lambdas, and most do not touch the picture themselves: the
 * change comes back through a parameter, undo or settings listener, which redraws the affected
 * buttons. The timer covers what cannot arrive as a direct message: bypass changes from other
 * threads, a move to another instance group and loss of keyboard focus. The steps in init depend
 * on their order, because the header and credit screen work on children the layout has already
 * placed.
 */
#include "ui/kit/LumarAudioProcessorEditor.h"

#include "core/InstanceGroupManager.h"
#include "core/LumarAudioProcessor.h"
#include "core/PresetManager.h"
#include "core/SettingsFile.h"
#include "ui/kit/DocumentOpener.h"
#include "ui/kit/ErrorMessageBox.h"
#include "ui/kit/FontCache.h"
#include "ui/kit/ParameterRefresher.h"

namespace
{
// The order follows juce::BorderSize: top, left, bottom, right.
constexpr int creditPaddingTop = 15, creditPaddingLeft = 20, creditPaddingBottom = 15, creditPaddingRight = 20;
// ARGB: the leading 0x80 is the alpha, 128 of 255, so the text is about half transparent.
constexpr juce::uint32 versionTextColour = 0x80a3a6b5;
constexpr int bypassFadeMs = 100;
} // namespace

LumarAudioProcessorEditor::LumarAudioProcessorEditor (LumarAudioProcessor& p)
    : undoManagerReference (p),
      processor (p),
      presetManager (p.getPresetManager())
{
    // Without a preset manager presetName stays null, and so do both dialogs in initPopups; code
    // that uses these members has to allow for that.
    if (presetManager != nullptr)
        presetName = std::make_unique<PresetNameForPresetManager> (*presetManager);

    setSize (naturalWidth, naturalHeight);
    setLookAndFeel (&lookAndFeel);
    setWantsKeyboardFocus (true);
}

LumarAudioProcessorEditor::~LumarAudioProcessorEditor()
{
    stopTimer();
    // lookAndFeel is a member and dies before the Component base, so the component must let go of
    // it first.
    setLookAndFeel (nullptr);

    // These listeners are added in init, so an editor that was never initialised has none to
    // remove.
    if (initialised)
    {
        for (auto* parameter : processor.getParameters())
            parameter->removeListener (this);

        // Does not create the settings, so closing an editor late in shutdown cannot bring the
        // singleton back.
        if (auto* settings = SettingsFile::getInstanceWithoutCreating())
            settings->removeChangeListener (this);
    }

    undoManagerReference.removeChangeListener (this);
}

juce::String LumarAudioProcessorEditor::getVersionText()
{
    constexpr auto code = LumarAudioProcessor::pluginVersionCode;
    // Major sits above bit 16, minor and patch take eight bits each: 0x010203 gives "Version
    // 1.2.3".
    return "Version " + juce::String (code >> 16) + "." + juce::String ((code >> 8) & 0xff) + "." + juce::String (code & 0xff);
}

//==============================================================================
void LumarAudioProcessorEditor::init()
{
    jassert (! initialised);

    // The assertion is gone in release builds, so this return keeps a second call from rebuilding
    // the pop-ups and running the layout steps again.
    if (initialised)
        return;

    initialised = true;

    // Settled before the listeners are added, because parameterValueChanged may read it from
    // another thread. With no such parameter it stays -1 and value changes are ignored.
    if (auto* enable = processor.getGlobalEnableParameter())
        globalEnableIndex = enable->getParameterIndex();

    // The undo binding comes first because the header reads it for its buttons. The pop-ups must
    // exist before the generated layout places them, and the credit screen comes after the layout
    // because it computes click areas from the buttons' final bounds.
    initUndo();
    initPopups();
    initUI_pregen();
    initUI_gen();
    initHeader();
    initCreditScreen();
    initUI_postgen();

    // Added after the children are built, so a callback finds a complete editor.
    for (auto* parameter : processor.getParameters())
        parameter->addListener (this);

    if (auto* settings = SettingsFile::getInstance())
        settings->addChangeListener (this);

    startTimer (timerIntervalMs);
}

// Runs once from init and again from timerCallback whenever the processor's group differs from
// boundGroupIndex. A group index without a group object behind it falls through to the private
// history.
void LumarAudioProcessorEditor::initUndo()
{
    boundGroupIndex = InstanceGroupManager::groupIndexOf (processor);
    auto* groups = boundGroupIndex >= 0 ? InstanceGroupManager::getInstance() : nullptr;

    if (auto* group = groups != nullptr ? groups->getGroup (boundGroupIndex) : nullptr)
    {
        undoManagerReference.setUndoManager (&group->getUndoManager(), false);
        return;
    }

    // -1 records that no group is bound; the timer compares it with the processor's current group
    // to notice a later move.
    boundGroupIndex = -1;
    undoManagerReference.setUndoManager (new TargetedUndoManager(), true);
}

void LumarAudioProcessorEditor::initPopups()
{
    presetBrowser = std::make_unique<LegacyPresetBrowser> (processor, undoManagerReference);

    if (presetName != nullptr)
        presetName->onClick = [this] (const juce::MouseEvent&) { showPresetBrowser(); };

    presetBrowser->onOutsideClick = [this] { presetBrowser->setVisible (false); };

    if (presetManager != nullptr)
    {
        savePresetDialog = std::make_unique<SavePresetDialogV1ForPresetManager> (*presetManager);
        savePresetDialog->initUI_gen();
        // Can use savePresetDialog unchecked because the handler is installed only here, after the
        // dialog was made.
        presetSaveButton.onClick = [this] { savePresetDialog->showForCurrentPreset(); };

        deletePresetDialog = std::make_unique<DeletePresetDialog> (*presetManager);
        presetBrowser->onDeletePreset = [this] (int id) { deletePresetDialog->showForPreset (id); };
    }
}

void LumarAudioProcessorEditor::showPresetBrowser()
{
    if (presetBrowser == nullptr)
        return;

    // 0 stands for no preset, as it does in loadAdjacentPreset.
    const auto current = presetManager != nullptr ? presetManager->getCurrentPreset().id : 0;
    presetBrowser->scrollToItem (current);
    presetBrowser->setVisible (true);

    // The watchdog counts only once focus has been inside; take it now, so that a click
    // elsewhere (another window of the host) closes the browser again.
    focusLossTicks = 0;
    // Forgets focus from before the browser opened, so the countdown starts from this opening.
    focusWasInside = false;

    // JUCE expects a component to be on screen when it grabs the focus.
    if (isShowing())
        grabKeyboardFocus();
}

//==============================================================================
void LumarAudioProcessorEditor::initHeader()
{
    pluginLogoButton.onClick = [this] { creditScreen.setVisible (true); };

    // The history is looked up at the moment of the click rather than captured, because initUndo
    // may bind another one while the editor is open.
    undoButton.onClick = [this]
    {
        if (auto* manager = undoManagerReference.getUndoManager())
            manager->undo();
    };
    redoButton.onClick = [this]
    {
        if (auto* manager = undoManagerReference.getUndoManager())
            manager->redo();
    };

    updateUndoRedoButtons();
    undoManagerReference.addChangeListener (this);

    presetPrevButton.onClick = [this] { loadAdjacentPreset (-1); };
    presetNextButton.onClick = [this] { loadAdjacentPreset (+1); };

    presetSaveButton.setRowOffset (1);

    tooltipToggleButton.setToggleable (true);
    tooltipToggleButton.setClickingTogglesState (true);
    // JUCE also reports hover and press here. That does no harm, since the handler just reapplies
    // the current toggle state.
    tooltipToggleButton.onStateChange = [this] { updateTooltipsEnabled(); };

    auto* settings = SettingsFile::getInstance();
    // Tooltips start switched on at the first run and off afterwards. If the settings are
    // unavailable it counts as a first run.
    const bool firstRun = settings == nullptr || settings->getBoolValue ("FirstRun", true);

    if (firstRun && settings != nullptr)
        settings->setValue ("FirstRun", false);

    tooltipToggleButton.setToggleState (firstRun, juce::sendNotificationSync);
    // Needed as well as the notification: setting a toggle to the state it already has sends none,
    // so a start in the off state would leave the tooltips and the button row untouched.
    updateTooltipsEnabled();

    bypassButton.onClick = [this]
    {
        juce::AudioProcessorParameter* enable = processor.getGlobalEnableParameter();

        if (enable == nullptr)
            return;

        // The gesture lets the host record the click as one complete edit. The parameter means
        // "enabled", so a value of 0.0 becomes 1.0 and ends the bypass; the picture follows
        // through parameterValueChanged.
        enable->beginChangeGesture();
        enable->setValueNotifyingHost (enable->getValue() < 0.5f ? 1.0f : 0.0f);
        enable->endChangeGesture();
    };

    // Forced because bypassed starts as false: an active plug-in would look unchanged, and its
    // button rows and overlay would not be set.
    updateBypassState (true);
}

void LumarAudioProcessorEditor::updateTooltipsEnabled()
{
    const bool on = tooltipToggleButton.getToggleState();
    tooltipToggleButton.setRowOffset (on ? 0 : 3);

    // Reaches the tooltips present now; one added later keeps its own state until the next call.
    for (auto* tooltip : tooltips)
        tooltip->setEnabled (on);
}

void LumarAudioProcessorEditor::updateUndoRedoButtons()
{
    auto* manager = undoManagerReference.getUndoManager();
    const bool canUndo = manager != nullptr && manager->canUndo();
    const bool canRedo = manager != nullptr && manager->canRedo();

    undoButton.setEnabled (canUndo);
    undoButton.setRowOffset (canUndo ? 0 : 3);
    redoButton.setEnabled (canRedo);
    redoButton.setRowOffset (canRedo ? 0 : 3);
}

void LumarAudioProcessorEditor::updateBypassState (bool force)
{
    juce::AudioProcessorParameter* enable = processor.getGlobalEnableParameter();
    // Below the midpoint counts as bypassed, so 0.3 does and 0.5 does not. Without the parameter
    // the editor shows itself as active.
    const bool nowBypassed = enable != nullptr && enable->getValue() < 0.5f;

    if (! force && nowBypassed == bypassed)
        return;

    // Stored before the hook at the end runs, so isShownBypassed already gives the new state
    // there.
    bypassed = nowBypassed;

    if (bypassed)
    {
        juce::Desktop::getInstance().getAnimator().fadeIn (&bypassImage, bypassFadeMs);
        pluginLogoButton.setRowOffset (3);
        bypassButton.setRowOffset (0);
    }
    else
    {
        // A fade still running would go on raising the alpha after it is set to 0. The false stops
        // it where it is instead of jumping to its end.
        juce::Desktop::getInstance().getAnimator().cancelAnimation (&bypassImage, false);
        bypassImage.setAlpha (0.0f);
        pluginLogoButton.setRowOffset (0);
        bypassButton.setRowOffset (3);
    }

    bypassStateChanged (bypassed);
}

void LumarAudioProcessorEditor::loadAdjacentPreset (int delta)
{
    if (presetManager == nullptr)
        return;

    const auto target = presetManager->getPresetRelativeToCurrent (delta);
    const auto currentId = presetManager->getCurrentPreset().id;

    // Leaves before a transaction is opened, so a step that leads nowhere adds nothing to the undo
    // history.
    if (target.id == 0 || target.id == currentId)
        return;

    auto* manager = undoManagerReference.getUndoManager();

    // Checked before the action is allocated, since nothing else would take ownership of it.
    if (manager == nullptr)
        return;

    auto* action = new LoadPresetAction (processor, target.id);
    // Fetched before perform, which hands the action to the manager; JUCE's undo manager deletes
    // an action that fails, so action must not be touched afterwards.
    const auto outcome = action->getOutcome();
    manager->beginNewTransaction (adjacentPresetTransactionPrefix + target.name);
    manager->perform (action);

    // The file went or changed since the list was made: nothing was loaded.
    if (outcome->failed())
        ErrorMessageBox::showError (outcome->getErrorMessage(), this);
}

//==============================================================================
void LumarAudioProcessorEditor::initCreditScreen()
{
    // The screen takes clicks itself, so they do not reach the controls underneath, and still
    // passes them to its own buttons.
    creditScreen.setInterceptsMouseClicks (true, true);

    creditCloseButton.onClick = [this] { creditScreen.setVisible (false); };
    creditPdfButton.onClick = [this] { openUserGuide(); };

    const auto versionHistory = DocumentOpener::getVersionHistoryAddress();
    const auto support = DocumentOpener::getSupportAddress();
    creditUpdateButton.onClick = [versionHistory] { DocumentOpener::openWebPage (versionHistory); };
    creditSupportButton.onClick = [support] { DocumentOpener::openWebPage (support); };
    // A build without the maker's addresses has nothing to open: the buttons show their
    // dimmed row (row 3 of their sheets) and take no clicks.
    creditUpdateButton.setDisabledRow (3);
    creditSupportButton.setDisabledRow (3);
    creditUpdateButton.setEnabled (versionHistory.isNotEmpty());
    creditSupportButton.setEnabled (support.isNotEmpty());

    creditVersionLabel.setText (getVersionText(), juce::dontSendNotification);
    creditVersionLabel.setFont (FontCache::getFont (2, 16.0f).withExtraKerningFactor (0.05f));
    creditVersionLabel.setColour (juce::Label::textColourId, juce::Colour (versionTextColour));
    creditVersionLabel.setJustificationType (juce::Justification::centredTop);

    for (size_t i = 0; i < uiScales.size(); ++i)
    {
        auto& button = uiScaleButtons[i];
        const auto percent = uiScales[i];
        // The name doubles as the key by which updateUiScaleButtons finds the button to tick.
        button.setName (getUiScaleButtonName (percent));
        button.setPadding ({ creditPaddingTop, creditPaddingLeft, creditPaddingBottom, creditPaddingRight });
        // Stores the number and nothing more; the tick moves when the settings report the change
        // to changeListenerCallback.
        button.onClick = [percent]
        {
            if (auto* settings = SettingsFile::getInstance())
                settings->setValue ("uiScale", percent);
        };
    }

    separateUiScaleClickAreas();
    updateUiScaleButtons();

    creditScreen.setBounds (getLocalBounds());
    // Adding a component that is already a child does not move it, so it is taken out first and
    // put back on top of its siblings. addChildComponent leaves it hidden if it was hidden.
    removeChildComponent (&creditScreen);
    addChildComponent (creditScreen);
}

void LumarAudioProcessorEditor::separateUiScaleClickAreas()
{
    for (auto& button : uiScaleButtons)
    {
        const auto padded = button.getBounds();
        const auto art = button.getPadding().subtractedFrom (padded);
        // Starts at the full padded size; the jmin and jmax below can only shrink it, so the
        // nearest neighbour on a side decides.
        auto area = padded;

        for (auto& other : uiScaleButtons)
        {
            // Bounds are relative to the parent, so buttons with different parents cannot be
            // compared.
            if (&other == &button || other.getParentComponent() != button.getParentComponent())
                continue;

            const auto otherArt = other.getPadding().subtractedFrom (other.getBounds());

            if (otherArt.isEmpty() || art.isEmpty())
                continue;

            // Strict comparisons: artworks that merely touch, such as 0 to 20 and 20 to 40, do not
            // share a row.
            const bool sameRow = otherArt.getY() < art.getBottom() && art.getY() < otherArt.getBottom();
            const bool sameColumn = otherArt.getX() < art.getRight() && art.getX() < otherArt.getRight();

            // With artwork at x 20 to 60 and 80 to 120 and 20 of padding, the areas overlap from
            // 60 to 80. Both buttons compute (60 + 80) / 2, so one ends at 70 and the other begins
            // there.
            if (sameRow && otherArt.getX() >= art.getRight())
                area.setRight (juce::jmin (area.getRight(), (art.getRight() + otherArt.getX()) / 2));
            else if (sameRow && otherArt.getRight() <= art.getX())
                area.setLeft (juce::jmax (area.getX(), (otherArt.getRight() + art.getX()) / 2));
            else if (sameColumn && otherArt.getY() >= art.getBottom())
                area.setBottom (juce::jmin (area.getBottom(), (art.getBottom() + otherArt.getY()) / 2));
            else if (sameColumn && otherArt.getBottom() <= art.getY())
                area.setTop (juce::jmax (area.getY(), (otherArt.getBottom() + art.getY()) / 2));
        }

        // From the parent's coordinates to the button's own: an untrimmed area starts at 0, 0.
        button.hitRect = area - padded.getPosition();
    }
}

void LumarAudioProcessorEditor::updateUiScaleButtons()
{
    // The sanitised value: a corrupt entry ticks the size the window really has.
    auto* settings = SettingsFile::getInstance();
    const auto name = getUiScaleButtonName (settings != nullptr ? settings->getUiScale() : 100);

    // A stored size that has no button leaves all of them unticked.
    for (auto& button : uiScaleButtons)
        button.setNormalRow (button.getName() == name ? 1 : 0);
}

void LumarAudioProcessorEditor::openUserGuide()
{
    const auto guide = DocumentOpener::findUserGuide();
    const auto message = guide.getFullPathName();
    juce::Component::SafePointer<juce::Component> safeThis (this);

    // Holds a copy of the path and a safe pointer instead of this, so it can still run after the
    // editor is gone; getComponent then gives null.
    auto warn = [safeThis, message]
    {
        DocumentOpener::showWarning (DocumentOpener::userGuideWarningTitle, message, safeThis.getComponent());
    };

    // The same warning serves both routes: openDocument receives it, and it is called here when
    // openDocument returns false.
    if (! DocumentOpener::openDocument (guide, warn))
        warn();
}

//==============================================================================
void LumarAudioProcessorEditor::mouseMove (const juce::MouseEvent&)
{
    juce::Desktop::getInstance().getMainMouseSource().forceMouseCursorUpdate();
}

void LumarAudioProcessorEditor::paint (juce::Graphics& g)
{
    if (backgroundImage.isVisible())
        return;

    const auto colour = findColour (juce::ResizableWindow::backgroundColourId);
    // Divides by 1.4 and drops the fraction, so 200 becomes 142; the alpha is kept.
    auto darken = [] (juce::uint8 c) { return (juce::uint8) ((float) c * (1.0f / 1.4f)); };
    g.fillAll (juce::Colour (darken (colour.getRed()), darken (colour.getGreen()), darken (colour.getBlue()), colour.getAlpha()));
}

void LumarAudioProcessorEditor::parameterValueChanged (int parameterIndex, float)
{
    // The second test matters because JUCE gives a parameter outside any processor the index -1,
    // which would match an unset globalEnableIndex.
    if (parameterIndex != globalEnableIndex || globalEnableIndex < 0)
        return;

    // Any thread: off the message thread only a flag (no allocation, lock or message);
    // the timer shows the change.
    if (juce::MessageManager::existsAndIsCurrentThread())
        updateBypassState (false);
    else
        bypassChangePending.store (true, std::memory_order_release);
}

void LumarAudioProcessorEditor::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    // The null test below keeps a missing source from matching settings that do not exist.
    if (source == &undoManagerReference)
        updateUndoRedoButtons();
    else if (source != nullptr && source == SettingsFile::getInstanceWithoutCreating())
        updateUiScaleButtons();
}

void LumarAudioProcessorEditor::timerCallback()
{
    // The flag is cleared before the value is read, so a change arriving in between sets it again
    // for the next tick. Several changes within one tick merge into one update.
    if (bypassChangePending.exchange (false, std::memory_order_acq_rel))
        updateBypassState (false);

    if (auto* refresher = ParameterRefresher::getInstanceWithoutCreating())
        refresher->refreshDirtyClients();

    // A host state restore may have moved the instance to another group.
    if (InstanceGroupManager::groupIndexOf (processor) != boundGroupIndex)
        initUndo();

    // True also when a child has the focus, such as a field in the browser.
    if (hasKeyboardFocus (true))
    {
        focusLossTicks = 0;
        focusWasInside = true;
        return;
    }

    // Only a loss of focus counts: a host that never gives the editor focus keeps it open.
    if (! focusWasInside)
        return;

    ++focusLossTicks;

    // With a limit of 10 the browser closes on the 11th tick without focus, about 176 ms at 16 ms
    // a tick.
    if (focusLossTicks > focusLossTickLimit && presetBrowser != nullptr && presetBrowser->isVisible())
        presetBrowser->setVisible (false);
}
