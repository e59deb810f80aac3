#pragma once

// The product editor as a host gets it: the processor's createEditor, a temporary home
// for the settings and presets, and helpers to find children by their layout names.

#include "core/CorvanAudioProcessor.h"
#include "core/PresetTestSupport.h"
#include "ui/editor/CorvanAudioProcessorEditor.h"
#include "ui/kit/ControlTestSupport.h"
#include "ui/kit/ResizableEditor.h"

#include <gtest/gtest.h>

namespace editortest
{
using Idx = CorvanAudioProcessor::ParameterIndex;
using Wrapper = ResizableEditor<CorvanAudioProcessorEditor>;

/** A processor and its editor from createEditor; the editor goes first. */
struct ProductEditor
{
    ProductEditor()
    {
        processor.init();
        controltest::pump (20);
        open();
    }

    ~ProductEditor() { close(); }

    void open()
    {
        wrapper.reset (dynamic_cast<Wrapper*> (processor.createEditor()));
        ASSERT_NE (wrapper, nullptr);
        editor = wrapper->getContent();
        ASSERT_NE (editor, nullptr);
    }

    void close()
    {
        wrapper.reset();
        editor = nullptr;
    }

    juce::RangedAudioParameter& param (int index) { return *processor.getHostParameter (index); }
    float plain (int index) { return param (index).convertFrom0to1 (param (index).getValue()); }
    void setPlain (int index, float value) { param (index).setValueNotifyingHost (param (index).convertTo0to1 (value)); }
    TargetedUndoManager* undo() { return editor->getUndoManagerReference().getUndoManager(); }

    presettest::TemporaryHome home;
    CorvanAudioProcessor processor;
    std::unique_ptr<Wrapper> wrapper;
    CorvanAudioProcessorEditor* editor = nullptr;
};

/** The first child of `parent` named `name`, or null. */
inline juce::Component* childNamed (juce::Component& parent, const juce::String& name)
{
    for (auto* c : parent.getChildren())
        if (c->getName() == name)
            return c;

    return nullptr;
}

/** Bounds of `c` in the coordinates of `editor`. */
inline juce::Rectangle<int> inEditor (juce::Component& editor, juce::Component& c)
{
    return editor.getLocalArea (c.getParentComponent(), c.getBounds());
}

using controltest::pump;
using controltest::pumpUntil;

/** The product editor in a real window on the test display, at the window's top left. */
struct EditorWindow : ProductEditor
{
    EditorWindow()
    {
        window.addAndMakeVisible (*wrapper);
        wrapper->setTopLeftPosition (0, 0);
        window.open();
        pump (50);
    }

    ~EditorWindow()
    {
        if (wrapper != nullptr)
            window.removeChildComponent (wrapper.get());
    }

    juce::Point<float> centreOf (juce::Component& c) { return inEditor (*editor, c).getCentre().toFloat(); }
    void click (juce::Component& c) { window.pause(); window.click (centreOf (c)); pump (30); }
    void hover (juce::Point<float> p) { window.move (p); pump (30); }

    controltest::TestWindow window { LumarAudioProcessorEditor::naturalWidth, LumarAudioProcessorEditor::naturalHeight };
};
} // namespace editortest

#define SKIP_WITHOUT_DISPLAY() \
    if (! controltest::hasDisplay()) GTEST_SKIP() << "needs the test display"

