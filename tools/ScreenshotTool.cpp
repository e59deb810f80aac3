// Renders Corvan's editor and its panels and pop-ups to PNG files at 1x and 2x:
//   corvan-screenshots OUTPUT_FOLDER
// Writes editor, credit-screen, scale-panel, caldrin-key-panel, preset-browser and
// save-dialog, each as NAME.png and NAME@2x.png. Needs no display. Runs with a
// temporary home folder, so the user's settings and presets are never touched.

#include "core/CorvanAudioProcessor.h"
#include "core/PresetManager.h"
#include "ui/editor/CorvanAudioProcessorEditor.h"
#include "ui/kit/ResizableEditor.h"

#include <juce_events/juce_events.h>

#include <cstdlib>
#include <iostream>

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

int render (const juce::File& folder)
{
    CorvanAudioProcessor processor;
    processor.init();
    pump (50);

    std::unique_ptr<juce::AudioProcessorEditor> wrapper (processor.createEditor());
    auto* editor = dynamic_cast<ResizableEditor<CorvanAudioProcessorEditor>*> (wrapper.get())->getContent();

    // Let fades and posted refreshes finish before each picture.
    auto settle = [] { pump (400); };
    int failures = 0;

    auto shoot = [&] (const juce::String& name)
    {
        settle();
        for (auto scale : { 1.0f, 2.0f })
        {
            const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, scale);
            const auto file = folder.getChildFile (name + (scale > 1.0f ? "@2x.png" : ".png"));
            if (writePng (image, file))
                std::cout << "Wrote " << file.getFullPathName() << " (" << image.getWidth() << " x " << image.getHeight() << ")\n";
            else
                ++failures;
        }
    };

    shoot ("editor");

    editor->creditScreen.setVisible (true);
    shoot ("credit-screen");
    editor->creditScreen.setVisible (false);

    editor->showPanel (&editor->setScalePanel);
    shoot ("scale-panel");

    editor->startCaldrinLearning();
    shoot ("caldrin-key-panel");
    editor->cancelCaldrinLearning();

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
        std::cerr << "usage: corvan-screenshots OUTPUT_FOLDER\n";
        return 2;
    }

    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);

    // A home of its own: the editor writes its first-run flag, and presets are scanned.
    const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getNonexistentChildFile ("corvan-screenshots-home", "", false);
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_DATA_HOME", home.getChildFile (".local/share").getFullPathName().toRawUTF8(), 1);

    // Pictures are drawn offscreen. Without a DISPLAY the framework would try ":0.0", and
    // a display that goes away mid-run ends the program: point it at none at all.
    setenv ("DISPLAY", ":65535", 1);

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
            result = render (folder);
        }
    }

    home.deleteRecursively();
    return result;
}
