/*
 * Makes a scale change undoable: performSetScale pairs the product's present scale with the new
 * one in an action, which applies the pair forwards to perform and swapped to undo.
 */
#include "core/CorvanAudioProcessor.h"
#include "core/TargetedUndo.h"

SetScaleAction::SetScaleAction (LumarAudioProcessor& targetProcessor, const Scale& from, const Scale& to)
    : TargetedUndoableAction (targetProcessor), oldScale (from), newScale (to)
{
}

// Returns false, with the processor untouched, when both scales are equal or the processor is not
// a CorvanAudioProcessor.
bool SetScaleAction::applyScale (LumarAudioProcessor& processor, const Scale& from, const Scale& to)
{
    if (from == to)
        return false;

    auto* product = dynamic_cast<CorvanAudioProcessor*> (&processor);

    if (product == nullptr)
        return false;

    product->setScale (to);
    return true;
}

bool SetScaleAction::performOn (LumarAudioProcessor& processor)
{
    return applyScale (processor, oldScale, newScale);
}

bool SetScaleAction::undoOn (LumarAudioProcessor& processor)
{
    return applyScale (processor, newScale, oldScale);
}

bool TargetedUndoManagerReference::performSetScale (const Scale& newScale)
{
    auto* product = dynamic_cast<CorvanAudioProcessor*> (&processor);

    // Tested before the action is allocated, so that nothing leaks without an undo manager.
    if (undoManager == nullptr || product == nullptr)
        return false;

    return undoManager->perform (new SetScaleAction (processor, product->getScale(), newScale));
}
