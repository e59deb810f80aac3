#include "core/CorvanAudioProcessor.h"
#include "ui/editor/CorvanAudioProcessorEditor.h"
#include "ui/kit/ResizableEditor.h"

// The processor's editor lives here, with the plug-in target, so that the core library
// never depends on the interface.
juce::AudioProcessorEditor* CorvanAudioProcessor::createEditor()
{
    auto* editor = new ResizableEditor<CorvanAudioProcessorEditor> (*this, 1.0f);

    if (auto* content = editor->getContent())
        content->init();

    return editor;
}
