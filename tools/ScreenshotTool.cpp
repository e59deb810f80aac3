// Renders Corvan's editor and its panels and pop-ups to PNG files at 1x and 2x:
//   corvan-screenshots OUTPUT_FOLDER [PERCENT ...]
// Writes editor, credit-screen, tune-display-flats, tune-module-off, key-states,
// scale-panel, scale-panel-flats, caldrin-key-panel, caldrin-key-learned,
// caldrin-key-panel-off, caldrin-key-display, preset-browser and save-dialog, each as
// NAME.png and NAME@2x.png. Given interface sizes in per cent (such as 50 100 150), it
// instead pictures the window the host shows at each of those sizes on a display of
// scale 1, as NAME-PERCENT.png. Needs no display. Runs with a
// temporary home folder, so the user's settings and presets are never touched.

#include "core/CorvanAudioProcessor.h"
#include "core/PresetManager.h"
#include "pitch/CaldrinKey.h"
#include "pitch/PitchCorrector.h"
#include "ui/editor/CorvanAudioProcessorEditor.h"
#include "ui/kit/ResizableEditor.h"
#include "tools/PrivateHome.h"

#include <juce_events/juce_events.h>

#include <cstdlib>
#include <iostream>
#include <vector>

namespace
{
void pump (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

bool writePng (const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    return out.openedOk() && png.writeImageToStream (image, out);
}

/** Plays `seconds` of a sine at `hz` through the processor (as a singer would). */
void play (CorvanAudioProcessor& processor, double hz, double seconds)
{
    constexpr double rate = 48000.0;
    constexpr int block = 480;
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    double phase = 0.0;

    for (int b = 0; b < (int) (seconds * rate) / block; ++b)
    {
        for (int s = 0; s < block; ++s)
        {
            const auto x = 0.4f * (float) std::sin (phase);
            phase += juce::MathConstants<double>::twoPi * hz / rate;
            buffer.setSample (0, s, x);
            buffer.setSample (1, s, x);
        }

        processor.processBlock (buffer, midi);
    }
}

int render (const juce::File& folder, const std::vector<int>& percents)
{
    CorvanAudioProcessor processor;
    processor.init();
    pump (50);

    std::unique_ptr<juce::AudioProcessorEditor> wrapper (processor.createEditor());
    auto* resizable = dynamic_cast<ResizableEditor<CorvanAudioProcessorEditor>*> (wrapper.get());
    if (resizable == nullptr)
    {
        std::cerr << "the processor did not create the product's editor\n";
        return 1;
    }
    auto* editor = resizable->getContent();

    int failures = 0;

    auto write = [&] (const juce::Image& image, const juce::String& fileName)
    {
        const auto file = folder.getChildFile (fileName);
        if (writePng (image, file))
            std::cout << "Wrote " << file.getFullPathName() << " (" << image.getWidth() << " x " << image.getHeight() << ")\n";
        else
            ++failures;
    };

    // Pictures `component` at 1x and 2x as NAME.png and NAME@2x.png (or at each of the
    // given per cents as NAME-PERCENT.png), once fades and posted refreshes have finished.
    auto picture = [&] (juce::Component& component, const juce::String& name)
    {
        pump (400);
        if (percents.empty())
        {
            for (auto scale : { 1.0f, 2.0f })
                write (component.createComponentSnapshot (component.getLocalBounds(), true, scale), name + (scale > 1.0f ? "@2x.png" : ".png"));
            return;
        }
        for (auto percent : percents)
            write (component.createComponentSnapshot (component.getLocalBounds(), true, (float) percent / 100.0f),
                   name + "-" + juce::String (percent) + ".png");
    };

    // The editor as the host shows it: the window sized to the interface size, its
    // content drawn through the window's scale.
    auto shoot = [&] (const juce::String& name)
    {
        if (percents.empty())
        {
            picture (*editor, name);
            return;
        }
        pump (400);
        for (auto percent : percents)
        {
            resizable->setScale ((float) percent / 100.0f);
            write (resizable->createComponentSnapshot (resizable->getLocalBounds(), true, 1.0f), name + "-" + juce::String (percent) + ".png");
        }
        resizable->setScale (1.0f);
    };

    auto setParameter = [&processor] (int index, float normalised)
    {
        processor.getParameters()[index]->setValueNotifyingHost (normalised);
    };
    auto* flats = processor.getParameters()[CorvanAudioProcessor::idxScaleDisplayFlats];

    shoot ("editor");

    editor->creditScreen.setVisible (true);
    shoot ("credit-screen");
    editor->creditScreen.setVisible (false);

    // The tuning display spelling with flats, then with the module off.
    const auto startScale = processor.getScale();
    processor.setScale (Scale (3, Scale::Minor));
    flats->setValueNotifyingHost (1.0f);
    shoot ("tune-display-flats");
    setParameter (CorvanAudioProcessor::idxPitchCorrectionOn, 0.0f);
    shoot ("tune-module-off");
    setParameter (CorvanAudioProcessor::idxPitchCorrectionOn, 1.0f);
    flats->setValueNotifyingHost (0.0f);

    // Keys: C major, E hovered (its buttons up), the corrector pulling to A. Set as an
    // undoable edit, so this and the later pictures show undo live and redo disabled.
    editor->getUndoManagerReference().performSetScale (Scale (0, Scale::Major));
    pump (100);
    editor->keyboardNotes[4]->setHover (true);
    editor->keyboardNotes[1]->setHover (true);
    if (auto* corrector = processor.getPitchCorrector())
    {
        corrector->targetNote.store (69);
        corrector->sendSynchronousChangeMessage();
    }
    shoot ("key-states");
    if (auto* corrector = processor.getPitchCorrector())
    {
        corrector->targetNote.store (-1);
        corrector->sendSynchronousChangeMessage();
    }
    editor->keyboardNotes[4]->setHover (false);
    editor->keyboardNotes[1]->setHover (false);

    editor->showPanel (&editor->setScalePanel);
    shoot ("scale-panel");
    flats->setValueNotifyingHost (1.0f);
    shoot ("scale-panel-flats");
    flats->setValueNotifyingHost (0.0f);

    editor->startCaldrinLearning();
    shoot ("caldrin-key-panel");

    // Learned A and E from sung tones, D forced on, F hovered: reset and lock are live.
    processor.prepareToPlay (48000.0, 480);
    play (processor, 440.0, 1.5);
    play (processor, 329.63, 1.0);
    editor->setNoteState (2, CorvanAudioProcessorEditor::noteEnabled);
    editor->keyboardNotes[5]->setHover (true);
    editor->keyboardNotes[9]->setHover (true);
    editor->caldrinKeyPanel.caldrinSlider.setValue (0.35, juce::sendNotificationSync);
    shoot ("caldrin-key-learned");
    editor->keyboardNotes[5]->setHover (false);
    editor->keyboardNotes[9]->setHover (false);

    setParameter (CorvanAudioProcessor::idxPitchCorrectionOn, 0.0f);
    shoot ("caldrin-key-panel-off");
    setParameter (CorvanAudioProcessor::idxPitchCorrectionOn, 1.0f);

    // The learned key's diagnostic display, on its own.
    if (auto* key = processor.getCaldrinKey())
    {
        if (auto display = key->createDisplay())
        {
            // Twice its first size, so that the shares fit their cells.
            display->setSize (400, 200);
            picture (*display, "caldrin-key-display");
        }
    }

    editor->cancelCaldrinLearning();
    processor.releaseResources();
    processor.setScale (startScale);

    editor->showPresetBrowser();
    shoot ("preset-browser");
    editor->presetBrowser->setVisible (false);

    if (editor->savePresetDialog != nullptr)
    {
        editor->savePresetDialog->showForCurrentPreset();
        shoot ("save-dialog");
        editor->savePresetDialog->setVisible (false);
    }

    wrapper.reset();
    return failures == 0 ? 0 : 1;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::cerr << "usage: corvan-screenshots OUTPUT_FOLDER [PERCENT ...]\n";
        return 2;
    }

    std::vector<int> percents;
    for (int i = 2; i < argc; ++i)
    {
        const auto percent = juce::String (argv[i]).getIntValue();
        if (percent < 50 || percent > 200)
        {
            std::cerr << "interface sizes are 50 to 200 per cent, not " << argv[i] << "\n";
            return 2;
        }
        percents.push_back (percent);
    }

    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);

    // A home of its own: the editor writes its settings, and presets are scanned.
    const auto home = toolsetup::enterPrivateHome ("corvan-screenshots-home");
    if (home == juce::File())
        return 1;

    toolsetup::useNoDisplay();

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;

        if (! folder.createDirectory())
        {
            std::cerr << "cannot create " << folder.getFullPathName() << "\n";
            result = 1;
        }
        else
        {
            result = render (folder, percents);
        }
    }

    home.deleteRecursively();
    return result;
}
