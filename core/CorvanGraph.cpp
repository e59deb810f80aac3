// The product's processing graph, its parameter listener, the scale and the quality modes.

#include "core/CorvanAudioProcessor.h"
#include "pitch/CaldrinKey.h"
#include "pitch/CycleAdjustPitchShifter.h"
#include "pitch/NotePlayer.h"
#include "pitch/PitchCorrectionSignalCombiner.h"
#include "pitch/PitchCorrector.h"
#include "pitch/PitchDetector2.h"
#include "pitch/PitchLookahead.h"
#include "pitch/PsolaShifter.h"
#include "processing/DryWetMixer.h"
#include "processing/IIRFilter.h"
#include "processing/ParamMapper.h"
#include "processing/ParameterHelpers.h"
#include "processing/PresetElements.h"
#include "processing/SafeXml.h"
#include "BinaryData.h"

namespace
{
// Creates and wires the node graph, then turns host parameter changes into node settings.
// buildGraph adds the nodes, connects them, pushes the present host values in through
// parameterValueChanged and ends with the quality mode and the scale. Later changes enter through
// parameterValueChanged, possibly on the audio thread, so a mode change that needs a fade is
// queued at once only on the message thread and is otherwise flagged for later. The scale is kept
// in one atomic word, scaleState, which edits replace with a compare-and-swap.
template <typename Node>
Node* addNode (qolt::Graph& graph, const char* name, Node* node)
{
    graph.addProcessor (node);
    node->setName (name);
    return node;
}

// A null node quietly gives null, while an id that an existing node does not know trips the
// assertion in debug builds and gives null otherwise.
juce::RangedAudioParameter* nodeParameter (qolt::Processor* node, const char* id)
{
    auto* p = node != nullptr ? node->getParameterById (id) : nullptr;
    jassert (node == nullptr || p != nullptr);
    return p;
}
} // namespace

void CorvanAudioProcessor::buildGraph()
{
    // Held for the whole build, so no block is rendered through a half-wired graph. The lock is
    // re-entrant, so calls below may take it again on this thread.
    const juce::ScopedLock sl (getCallbackLock());

    auto& top = getGraph();
    top.setName ("graph");

    pitchPreLPF = addNode (top, "pitchPreLPF", new qolt::IIRFilter());
    pitchPreHPF = addNode (top, "pitchPreHPF", new qolt::IIRFilter());
    pitchDetector = addNode (top, "pitchDetector", new PitchDetector2());
    // The detector reads only channel 0 of its input and writes both of its output
    // channels, so the filters before it leave channel 1 alone.
    pitchPreLPF->setNumFilteredChannels (1);
    pitchPreHPF->setNumFilteredChannels (1);
    // The correction nodes sit in a graph of their own, so one bypass parameter switches them off
    // together. The same goes for pitchShiftBypasser below.
    pitchCorrectionBypasser = addNode (top, "pitchCorrectionBypasser", new qolt::Graph (2, 2));
    pitchCorrector = addNode (*pitchCorrectionBypasser, "pitchCorrector", new PitchCorrector());
    cycleAdjustPitchShifter = addNode (*pitchCorrectionBypasser, "cycleAdjustPitchShifter", new CycleAdjustPitchShifter());
    signalCombiner = addNode (*pitchCorrectionBypasser, "pitchCorrectionSignalCombiner", new PitchCorrectionSignalCombiner());
    pitchShiftBypasser = addNode (top, "pitchShiftBypasser", new qolt::Graph (2, 2));
    psolaShifter = addNode (*pitchShiftBypasser, "psolaShifter", new PsolaShifter());
    pitchLookahead = addNode (top, "pitchLookahead", new PitchLookahead());
    dryWetMixer = addNode (top, "dryWetMixer", new qolt::DryWetMixer());
    caldrinKey = addNode (top, "caldrinKey", new CaldrinKey());
    notePlayer = addNode (top, "notePlayer", new NotePlayer());

    // Ties one host parameter to one node parameter. The host parameters mapped this way need no
    // case in parameterValueChanged. The target node must exist by now, because its parameter is
    // looked up here.
    auto mapper = [&] (const char* name, int sourceIndex, qolt::Processor* node, const char* target, int flags)
    {
        std::vector<qolt::ParamMapper::TargetParam> targets { { node, nodeParameter (node, target), flags } };
        return addNode (top, name, new qolt::ParamMapper (getHostParameter (sourceIndex), targets));
    };

    mappers[0] = mapper ("mapperSpeed", idxSpeed, pitchCorrector, "paramSpeed", 0);
    mappers[1] = mapper ("mapperStrength", idxStrength, pitchCorrector, "paramStrength", 0);
    mappers[2] = mapper ("mapperHumanize", idxHumanize, pitchCorrector, "paramHumanizeAmount", qolt::ParamMapper::symmetricSkew);
    mappers[3] = mapper ("mapperMix", idxMix, dryWetMixer, "paramWetMix", 0);
    mappers[4] = mapper ("mapperCaldrinAmount", idxCaldrinAmount, caldrinKey, "paramThreshold", 0);

    // Looked up once: the listener runs on the audio thread, where building a
    // parameter id string would allocate.
    psolaPitchShift = nodeParameter (psolaShifter, "paramPitchShift");
    psolaFormantShift = nodeParameter (psolaShifter, "paramFormantShift");
    // Slot k matches bit k of the scale's note mask, which applyScaleToCorrector relies on when it
    // walks both with one index.
    for (int k = 0; k < 12; ++k)
        correctorNoteEnables[(size_t) k] = pitchCorrector->getParameterById ("paramNoteEnable_" + juce::String (k));

    const auto in = top.getInputNodeId();
    const auto out = top.getOutputNodeId();
    auto id = [] (qolt::Processor* p) { return p->getNodeId(); };

    // The numbers after the two ids are the first source channel, the first destination channel
    // and the channel count.
    top.connect (in, id (pitchPreLPF), 0, 0, 2);
    top.connect (id (pitchPreLPF), id (pitchPreHPF), 0, 0, 2);
    top.connect (id (pitchPreHPF), id (pitchDetector), 0, 0, 2);
    top.connect (id (pitchDetector), id (caldrinKey), 0, 0, 1);
    top.connect (in, id (pitchCorrectionBypasser), 0, 0, 2);
    top.connect (id (pitchCorrectionBypasser), id (pitchShiftBypasser), 0, 0, 2);
    // Detector outputs 0 and 1 land on channels 2 and 3, next to the audio on 0 and 1.
    top.connect (id (pitchDetector), id (pitchCorrectionBypasser), 0, 2, 2);
    // Channel 3 carries what signalCombiner puts out inside the correction graph. It reaches
    // psolaShifter on channel 2, by way of the lookahead.
    top.connect (id (pitchCorrectionBypasser), id (pitchLookahead), 3, 0, 1);
    top.connect (id (pitchLookahead), id (pitchShiftBypasser), 0, 2, 1);

    auto& pc = *pitchCorrectionBypasser;
    pc.connect (pc.getInputNodeId(), id (cycleAdjustPitchShifter), 0, 0, 2);
    // The two detector channels part here: channel 2 feeds the corrector, and channel 3 goes
    // straight to the combiner, which also takes the corrector's output 1.
    pc.connect (pc.getInputNodeId(), id (pitchCorrector), 2, 0, 1);
    pc.connect (id (pitchCorrector), id (cycleAdjustPitchShifter), 0, 2, 2);
    pc.connect (id (cycleAdjustPitchShifter), pc.getOutputNodeId(), 0, 0, 2);
    pc.connect (pc.getInputNodeId(), id (signalCombiner), 3, 0, 1);
    pc.connect (id (pitchCorrector), id (signalCombiner), 1, 1, 1);
    pc.connect (id (signalCombiner), pc.getOutputNodeId(), 0, 3, 1);

    auto& ps = *pitchShiftBypasser;
    ps.connect (ps.getInputNodeId(), id (psolaShifter), 0, 0, 2);
    ps.connect (id (psolaShifter), ps.getOutputNodeId(), 0, 0, 2);
    ps.connect (ps.getInputNodeId(), id (psolaShifter), 2, 2, 1);

    // The mixer's first pair comes from after the correction stage, not from the raw input; its
    // second pair has also been through the shift stage.
    top.connect (id (pitchCorrectionBypasser), id (dryWetMixer), 0, 0, 2);
    top.connect (id (pitchShiftBypasser), id (dryWetMixer), 0, 2, 2);
    top.connect (id (dryWetMixer), out, 0, 0, 2);
    // The note player goes to the output beside the mixer, so the mix setting does not act on it.
    top.connect (id (notePlayer), out, 0, 0, 2);

    // The rendering is made here, on whatever thread builds the product.
    pc.rebuildNow();
    ps.rebuildNow();
    top.rebuildNow();

    top.setTag ("Global");

    // Scale and note parameters are left out because they would run as user edits, and a single
    // note edit can turn the type into Custom. The mode is left out because it would ask for a
    // faded change.
    for (int i = 0; i < numParameters; ++i)
        if (! isNoteEnableParameter (i) && i != idxScaleRoot && i != idxScaleType && i != idxPitchShiftMode)
            parameterValueChanged (i, getParameters()[i]->getValue());

    // The quality mode is set up here, on the building thread: a host may render before
    // the message thread has run at all.
    lastRequestedMode = getPitchShiftModeIndex();
    setPitchShiftMode (lastRequestedMode.load());

    // Without a corrector applyScaleToCorrector returns early, so the present scale is set once
    // more now that the note switches exist.
    setScale (getScale());
}

//==============================================================================
int CorvanAudioProcessor::getPitchShiftModeIndex() const
{
    // Rounding gives the index that setPitchShiftMode switches on: 0.9 and 1.2 both become 1.
    return juce::roundToInt (getHostValue (idxPitchShiftMode));
}

float CorvanAudioProcessor::getHostValue (int index) const
{
    // What the nodes follow: a value a host sent that is not one is never read here.
    return getHostParameter (index)->convertFrom0to1 (getAcceptedValue (index));
}

// Two inputs decide the bypass, so both the switch's callback and setPitchShiftMode call this. In
// mode 2 the stage stays bypassed even with the switch on.
void CorvanAudioProcessor::updatePitchShiftBypass()
{
    const bool shiftOn = getHostValue (idxPitchShiftOn) >= 0.5f;
    qolt::setSwitchParameter (pitchShiftBypasser->getBypassParameter(), ! (shiftOn && getPitchShiftModeIndex() != 2));
}

// With a pitch shift of 3 and a formant shift of -2, the shifter gets 3 when linked and -2 when
// not. The pitch is read from the host, since the node's own value is held at 0 in some modes.
void CorvanAudioProcessor::updateFormantShift()
{
    const bool linked = getHostValue (idxLinkPitchAndFormant) >= 0.5f;
    qolt::setRangedParameterValue (psolaFormantShift,
                                   linked ? getHostValue (idxPitchShift) : getHostValue (idxFormantShift));
}

// Counts the accepted callbacks now running on this thread, nested ones included; other threads
// have their own count.
thread_local int CorvanAudioProcessor::parameterCallbackDepth = 0;
thread_local const CorvanAudioProcessor* CorvanAudioProcessor::scaleParameterWriter = nullptr;

// The incoming value is used only for the acceptance test. The cases read through getHostValue, so
// they work in plain units and from accepted values.
void CorvanAudioProcessor::parameterValueChanged (int index, float newValue)
{
    if (pitchCorrectionBypasser == nullptr)
        return; // before the graph exists

    if (! acceptParameterValue (index, newValue))
        return; // not a value: the timer puts the last good one back

    ++parameterCallbackDepth;
    // Declared after the early returns, so every decrement has its increment, whichever way the
    // switch is left.
    const juce::ScopeGuard leave { [] { --parameterCallbackDepth; } };

    switch (index)
    {
        case idxPitchCorrectionOn:
            qolt::setSwitchParameter (pitchCorrectionBypasser->getBypassParameter(), getHostValue (idxPitchCorrectionOn) < 0.5f);
            break;

        case idxPitchShiftOn:
            updatePitchShiftBypass();
            break;

        case idxPitchShift:
            // A host value of 5 reaches the shifter as 5 in mode 1 but as 0 in mode 0.
            qolt::setRangedParameterValue (psolaPitchShift,
                                           getPitchShiftModeIndex() >= 1 ? getHostValue (idxPitchShift) : 0.0f);
            if (getHostValue (idxLinkPitchAndFormant) >= 0.5f)
                qolt::setRangedParameterValue (psolaFormantShift, getHostValue (idxPitchShift));
            break;

        case idxFormantShift:
            // While linked, the formant setting has no effect; unlinking calls updateFormantShift,
            // which picks up its latest value.
            if (getHostValue (idxLinkPitchAndFormant) < 0.5f)
                updateFormantShift();
            break;

        case idxLinkPitchAndFormant:
            updateFormantShift();
            break;

        case idxPitchReference:
        {
            // All three nodes get the same frequency together; one left out would work to another
            // tuning.
            const double hz = getHostValue (idxPitchReference);
            pitchCorrector->referencePitch.store (hz);
            caldrinKey->setReferenceFrequency (hz);
            notePlayer->setReferenceFrequency (hz);
            break;
        }

        case idxPitchShiftMode:
        {
            // Automation inside one choice repeats the same index: no fade for that.
            const int mode = getPitchShiftModeIndex();
            // Compares and records in one atomic step: going from 1 to 2 returns 1 and carries on,
            // and a repeated 2 returns 2 and stops.
            if (lastRequestedMode.exchange (mode) == mode)
                break;

            // Queueing a faded change takes the processor lock and allocates: only the
            // message thread does it here; elsewhere the timer (or, offline, the
            // rendering thread) queues the latest requested mode.
            if (juce::MessageManager::existsAndIsCurrentThread())
                enqueueStateChangeWithFade ([this, mode] { setPitchShiftMode (mode); });
            else
                modeChangePending = true;
            break;
        }

        case idxScaleRoot:
        case idxScaleType:
            if (isScaleEditEnabled())
                applyScaleEdit (index);
            break;

        default:
            if (isNoteEnableParameter (index) && isScaleEditEnabled())
                applyScaleEdit (index);
            break;
    }
}

void CorvanAudioProcessor::applyScaleEdit (int index)
{
    auto state = scaleState.load();
    // Taken once, before the loop, so that a restore at any point during the edit shows up as a
    // different count.
    const auto restoresSoFar = restoresIn (state);

    if (insideScaleEditForTesting)
    {
        // Moved out and cleared before the call, so a scale edit made by the work itself does not
        // run it again. A different scale stored by the work makes the first exchange below fail.
        auto work = std::move (insideScaleEditForTesting);
        insideScaleEditForTesting = nullptr;
        work();
    }

    // Read, edit, store only if nothing else stored a scale meanwhile; else edit again
    // what is stored now, unless that came from a restore, which wins.
    for (;;)
    {
        const auto current = scaleIn (state);
        Scale s = current;

        if (index == idxScaleRoot || index == idxScaleType)
        {
            // Root and type are both read again whichever one changed, and clamped before the note
            // mask is rebuilt from them.
            s.root = (uint8_t) juce::jlimit (0, 11, juce::roundToInt (getHostValue (idxScaleRoot)));
            s.type = (uint8_t) juce::jlimit (0, 6, juce::roundToInt (getHostValue (idxScaleType)));
            s.updateScaleMask();
        }
        else
        {
            const int k = index - idxNoteEnable0;
            const bool on = getHostValue (index) >= 0.5f;
            // A repeated note value must not store anything, or it would turn a named scale into
            // Custom.
            if (current.isNoteEnabled (k) == on)
                return;
            s.type = Scale::Custom;
            // With only note 0 on the mask is 1; switching note 4 on gives 1 | 16 = 17, and
            // switching it off again gives 1.
            s.notes = (uint16_t) (on ? (current.notes | (1u << k)) : (current.notes & ~(1u << k)));
        }

        // A failed exchange loads the stored word into state, so the next pass edits the newest
        // scale. The weak form may also fail for no reason, which costs only another pass.
        if (scaleState.compare_exchange_weak (state, packScaleState (restoresSoFar, s)))
            break;

        // If the count was 4 on entry, another edit leaves it at 4 and the loop goes round; a
        // restore changes it and this edit is dropped without reaching scaleStored.
        if (restoresIn (state) != restoresSoFar)
            return;
    }

    scaleStored();
}

void CorvanAudioProcessor::applyScaleToCorrector (const Scale& s)
{
    if (pitchCorrector == nullptr)
        return;

    // While learning, all twelve notes are switched on whatever the scale says; the scale itself
    // is not changed.
    const bool learning = caldrinLearning.load();
    for (int k = 0; k < 12; ++k)
        qolt::setSwitchParameter (correctorNoteEnables[(size_t) k], learning || s.isNoteEnabled (k));
}

void CorvanAudioProcessor::copyStateFrom (LumarAudioProcessor& other)
{
    // Another kind of processor, or this one itself, is ignored. Only the scale is copied, since
    // InstanceGroup::addMember passes on the shared parameter values itself.
    if (auto* product = dynamic_cast<CorvanAudioProcessor*> (&other); product != nullptr && product != this)
        setScale (product->getScale());
}

void CorvanAudioProcessor::setCaldrinKeyLearning (bool on)
{
    // applyScaleToCorrector reads this flag, so it must hold the new value before the scale is set
    // again at the end.
    caldrinLearning = on;
    if (caldrinKey != nullptr)
        caldrinKey->setLearning (on);
    if (on)
    {
        if (caldrinKey != nullptr)
            caldrinKey->resetDetectedNotes();
        // The change reaches caldrinKey's threshold through its mapper. Switching learning off
        // leaves the amount where it is.
        qolt::setRangedParameterValue (getHostParameter (idxCaldrinAmount), 0.0f);
    }
    setScale (getScale());
}

//==============================================================================
void CorvanAudioProcessor::loadBackgroundPresets()
{
    // The two resource tables run in parallel, so one index gives both the file name and the
    // lookup name. init calls this before buildGraph, whose setPitchShiftMode needs the presets:
    // an unknown name loads nothing.
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        const juce::String file (BinaryData::originalFilenames[i]);
        if (! file.endsWith (".xml"))
            continue;

        int size = 0;
        const char* data = BinaryData::getNamedResource (BinaryData::namedResourceList[i], size);
        if (data == nullptr)
            continue;

        auto xml = qolt::SafeXml::parseText (juce::String::fromUTF8 (data, size), file);
        if (xml != nullptr && xml->hasTagName ("BackgroundPreset"))
            addBackgroundPreset (file.dropLastCharacters (4), std::move (xml));
    }
}

void CorvanAudioProcessor::setPitchShiftMode (int mode)
{
    switch (mode)
    {
        case 0:
            // Loaded before latency reporting is switched on, so that updateLatency measures the
            // graph as the preset leaves it.
            loadBackgroundPreset ("Corvan-LowLatency");
            setReportsLatency (true);
            break;
        case 1:
            loadBackgroundPreset ("Corvan-HQ");
            setReportsLatency (true);
            break;
        case 2:
            // Switched off first, so latency changes caused by loading the preset are counted as
            // 0.
            setReportsLatency (false);
            loadBackgroundPreset ("Corvan-Realtime");
            break;
        default:
            return;
    }

    // Written after the preset, so that the host's settings have the last word over any shift or
    // bypass value it carries.
    qolt::setRangedParameterValue (psolaPitchShift, mode == 1 ? getHostValue (idxPitchShift) : 0.0f);
    updatePitchShiftBypass();
}
