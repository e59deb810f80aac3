#include "core/CorvanAudioProcessor.h"
#include "processing/ParamMapper.h"
#include "processing/ParameterHelpers.h"
#include "processing/AsyncHelpers.h"

namespace
{
juce::String semitoneText (float v, int) { return qolt::formatSignedTwoDecimals (v); }

juce::AudioParameterFloatAttributes percentAttributes (std::function<juce::String (float, int)> toText)
{
    return juce::AudioParameterFloatAttributes()
        .withLabel ("%")
        .withStringFromValueFunction (std::move (toText))
        .withValueFromStringFunction ([] (const juce::String& t) { return qolt::parsePercent (t); });
}

const char* const noteNames[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
} // namespace

CorvanAudioProcessor::CorvanAudioProcessor() = default;

CorvanAudioProcessor::~CorvanAudioProcessor()
{
    // Before anything of this class goes: a timer tick or a queued change (a mode
    // change runs setPitchShiftMode) must not reach a product half destroyed.
    stopCallbacks();
}

void CorvanAudioProcessor::addParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout)
{
    using juce::ParameterID;
    int index = 1;

    auto add = [&] (auto parameter)
    {
        hostParameters[(size_t) index++] = parameter.get();
        layout.add (std::move (parameter));
    };

    add (std::make_unique<juce::AudioParameterBool> (ParameterID { "paramScaleDisplayFlats", 1 }, "Display flats in scale UI", false,
                                                     juce::AudioParameterBoolAttributes().withAutomatable (false)));
    add (std::make_unique<juce::AudioParameterBool> (ParameterID { "paramPitchCorrectionOn", 1 }, "Pitch Correction Module On", true));
    add (std::make_unique<juce::AudioParameterFloat> (ParameterID { "paramSpeed", 1 }, "Transition", juce::NormalisableRange<float> (0.0f, 1.0f), 0.669f,
                                                      percentAttributes ([] (float v, int n) { return qolt::formatPercentOneDecimal (v, n); })));
    add (std::make_unique<juce::AudioParameterFloat> (ParameterID { "paramStrength", 1 }, "Strength", juce::NormalisableRange<float> (0.0f, 1.0f), 1.0f,
                                                      percentAttributes ([] (float v, int n) { return qolt::formatPercentInteger (v, n); })));
    add (std::make_unique<juce::AudioParameterFloat> (ParameterID { "paramHumanize", 1 }, "Sustain", juce::NormalisableRange<float> (-1.0f, 1.0f), 0.0f,
                                                      percentAttributes ([] (float v, int n) { return qolt::formatSignedPercent (v, n); })));
    add (std::make_unique<juce::AudioParameterBool> (ParameterID { "paramPitchShiftOn", 1 }, "Pitch Shift Module On", true));
    add (std::make_unique<juce::AudioParameterChoice> (ParameterID { "paramPitchShiftMode", 1 }, "Pitch Shift Mode",
                                                       juce::StringArray { "Low Latency", "High Quality", "Realtime" }, 1));
    add (std::make_unique<juce::AudioParameterFloat> (ParameterID { "paramPitchShift", 1 }, "Pitch Shift", juce::NormalisableRange<float> (-24.0f, 24.0f, 0.1f), 0.0f,
                                                      juce::AudioParameterFloatAttributes().withLabel ("semitones").withStringFromValueFunction (semitoneText)));
    add (std::make_unique<juce::AudioParameterFloat> (ParameterID { "paramFormantShift", 1 }, "Formant Shift", juce::NormalisableRange<float> (-24.0f, 24.0f, 0.1f), 0.0f,
                                                      juce::AudioParameterFloatAttributes().withLabel ("semitones").withStringFromValueFunction (semitoneText)));
    add (std::make_unique<juce::AudioParameterBool> (ParameterID { "paramLinkPitchAndFormant", 1 }, "Link Pitch and Formant Shift", false,
                                                     juce::AudioParameterBoolAttributes().withAutomatable (false)));
    add (std::make_unique<juce::AudioParameterFloat> (ParameterID { "paramMix", 1 }, "Mix", juce::NormalisableRange<float> (0.0f, 1.0f), 1.0f,
                                                      percentAttributes ([] (float v, int n) { return qolt::formatPercentInteger (v, n); })));
    add (std::make_unique<juce::AudioParameterFloat> (ParameterID { "paramPitchReference", 1 }, "Pitch Reference", juce::NormalisableRange<float> (430.0f, 450.0f, 1.0f), 440.0f,
                                                      juce::AudioParameterFloatAttributes().withLabel ("Hz").withStringFromValueFunction (
                                                          [] (float v, int n) { return qolt::formatInteger (v, n); })));
    add (std::make_unique<juce::AudioParameterFloat> (ParameterID { "paramCaldrinAmount", 1 }, "Caldrin Amount", juce::NormalisableRange<float> (-1.0f, 1.0f), 0.0f,
                                                      percentAttributes ([] (float v, int n) { return qolt::formatSignedPercent (v, n); })
                                                          .withAutomatable (false)));

    for (int k = 0; k < 12; ++k)
        add (std::make_unique<juce::AudioParameterBool> (ParameterID { "paramNoteEnable_" + juce::String (k), 1 },
                                                         "Enable note " + juce::String (noteNames[k]), true));

    add (std::make_unique<juce::AudioParameterChoice> (ParameterID { "paramScaleRoot", 2 }, "Key",
                                                       juce::StringArray { "C", "C#/Db", "D", "D#/Eb", "E", "F", "F#/Gb", "G", "G#/Ab", "A", "A#/Bb", "B" }, 0,
                                                       juce::AudioParameterChoiceAttributes().withMeta (true)));
    add (std::make_unique<juce::AudioParameterChoice> (ParameterID { "paramScaleType", 2 }, "Scale",
                                                       juce::StringArray { "Major", "Minor", "Harmonic Minor", "Major Pentatonic", "Minor Pentatonic", "Chromatic", "Custom" }, 5,
                                                       juce::AudioParameterChoiceAttributes().withMeta (true)));
}

bool CorvanAudioProcessor::isParameterInPreset (int index)
{
    return ! (index == idxScaleDisplayFlats || index == idxPitchShiftMode || index == idxPitchReference
              || index == idxCaldrinAmount || isNoteEnableParameter (index) || index == idxScaleRoot || index == idxScaleType);
}

bool CorvanAudioProcessor::isParameterSyncedInGroup (int index)
{
    return ! (index == idxScaleDisplayFlats || index == idxCaldrinAmount || isNoteEnableParameter (index)
              || index == idxScaleRoot || index == idxScaleType);
}

qolt::ParamMapper* CorvanAudioProcessor::getParamMapper (const juce::String& name) const noexcept
{
    for (auto* m : mappers)
        if (m != nullptr && m->getName() == name)
            return m;

    return nullptr;
}

//==============================================================================
namespace
{
void setHostParameterWithGesture (juce::RangedAudioParameter* parameter, float normalised)
{
    if (parameter == nullptr || parameter->getValue() == normalised)
        return;

    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (normalised);
    parameter->endChangeGesture();
}
} // namespace

// The audio thread stores scales too: the scale and the restore count must never be
// behind a lock.
static_assert (std::atomic<uint64_t>::is_always_lock_free);

void CorvanAudioProcessor::storeScale (const Scale& s) noexcept
{
    auto state = scaleState.load();
    while (! scaleState.compare_exchange_weak (state, packScaleState (restoresIn (state), s)))
    {
    }
}

void CorvanAudioProcessor::setScale (const Scale& newScale)
{
    storeScale (newScale);
    scaleStored();
}

void CorvanAudioProcessor::scaleStored()
{
    // Two threads may store scales one after the other and reach this in the other order:
    // whoever finishes last leaves the corrector with the scale that is stored now.
    for (int attempt = 0; attempt < 4; ++attempt)
    {
        const auto current = getScale();
        applyScaleToCorrector (current);
        if (getScale() == current)
            break;
    }

    // The host hears about the scale's parameters from the message thread only, and
    // never from inside a parameter callback (a host may drop changes made there).
    // Other threads (the audio thread among them) post nothing: the timer follows up.
    if (! juce::MessageManager::existsAndIsCurrentThread())
    {
        scaleSyncPending = true;
        return;
    }

    if (parameterCallbackDepth == 0)
        syncScaleParameters();
    else
        callAsyncSafe (static_cast<LumarAudioProcessor*> (this), [this] { syncScaleParameters(); });

    scaleChangeBroadcaster.sendChangeMessage();
}

void CorvanAudioProcessor::timerCallback()
{
    handleDeferredChanges();

    if (scaleSyncPending.exchange (false))
    {
        syncScaleParameters();
        scaleChangeBroadcaster.sendChangeMessage();
    }

    LumarAudioProcessor::timerCallback();
}

void CorvanAudioProcessor::handleDeferredChanges()
{
    if (modeChangePending.exchange (false))
    {
        const int mode = lastRequestedMode.load();
        enqueueStateChangeWithFade ([this, mode] { setPitchShiftMode (mode); });
    }
}

void CorvanAudioProcessor::syncScaleParameters()
{
    const juce::ScopedTryLock restoring (scaleParameterLock);
    if (! restoring.isLocked())
    {
        scaleParameterUpdateDeferred = true;
        return;
    }

    // These writes mirror the scale: they must not come back as scale edits.
    const juce::ScopedValueSetter<const CorvanAudioProcessor*> writing (scaleParameterWriter, this);

    // Another thread may change the scale while this runs: write again until the
    // parameters were written from the scale that is still current (each change also
    // posts a run of its own, so the bound only keeps this one short).
    for (int attempt = 0; attempt < 4; ++attempt)
    {
        const auto current = getScale();

        if (auto* root = hostParameters[idxScaleRoot])
            if (juce::roundToInt (root->convertFrom0to1 (root->getValue())) != (int) current.root)
                setHostParameterWithGesture (root, root->convertTo0to1 ((float) current.root));

        if (auto* type = hostParameters[idxScaleType])
            if (juce::roundToInt (type->convertFrom0to1 (type->getValue())) != (int) current.type)
                setHostParameterWithGesture (type, type->convertTo0to1 ((float) current.type));

        for (int k = 0; k < 12; ++k)
            if (auto* note = hostParameters[(size_t) (idxNoteEnable0 + k)])
                if ((note->getValue() >= 0.5f) != current.isNoteEnabled (k))
                    setHostParameterWithGesture (note, current.isNoteEnabled (k) ? 1.0f : 0.0f);

        if (getScale() == current)
            break;
    }
}

void CorvanAudioProcessor::writeScaleParameterValues (const Scale& s)
{
    const juce::ScopedValueSetter<const CorvanAudioProcessor*> writing (scaleParameterWriter, this);

    auto write = [] (juce::RangedAudioParameter* parameter, float normalised)
    {
        if (parameter != nullptr && parameter->getValue() != normalised)
            parameter->setValueNotifyingHost (normalised);
    };

    if (auto* root = hostParameters[idxScaleRoot])
        write (root, root->convertTo0to1 ((float) s.root));
    if (auto* type = hostParameters[idxScaleType])
        write (type, type->convertTo0to1 ((float) s.type));
    for (int k = 0; k < 12; ++k)
        write (hostParameters[(size_t) (idxNoteEnable0 + k)], s.isNoteEnabled (k) ? 1.0f : 0.0f);
}

void CorvanAudioProcessor::writeScaleParameters (juce::XmlElement& state, const Scale& s)
{
    auto write = [&] (int index, float plainValue)
    {
        auto* parameter = hostParameters[(size_t) index];
        if (parameter == nullptr)
            return;
        if (auto* child = state.getChildByAttribute ("id", parameter->getParameterID()))
            child->setAttribute ("value", parameterValueToText (parameter, juce::var ((double) plainValue).toString()));
    };

    write (idxScaleRoot, (float) s.root);
    write (idxScaleType, (float) s.type);
    for (int k = 0; k < 12; ++k)
        write (idxNoteEnable0 + k, s.isNoteEnabled (k) ? 1.0f : 0.0f);
}

std::unique_ptr<juce::XmlElement> CorvanAudioProcessor::saveState (int mode)
{
    // A host edit of the key, the scale or a note enable may still wait for the scale's
    // parameters to be brought in line with it; on the message thread do that now, so
    // the host reads what the state holds.
    if (mode == 0 && juce::MessageManager::existsAndIsCurrentThread() && parameterCallbackDepth == 0)
        syncScaleParameters();

    auto xml = LumarAudioProcessor::saveState (mode);

    if (mode == 0)
    {
        for (auto* child = xml->getFirstChildElement(); child != nullptr;)
        {
            auto* next = child->getNextElement();
            if (child->getTagName().equalsIgnoreCase ("Scale"))
                xml->removeChildElement (child, true);
            child = next;
        }

        // The scale and its parameters are written from one reading of the scale, so
        // that they agree even while its parameters are still being brought in line
        // with it (the pending update writes exactly these values).
        const auto current = getScale();
        writeScaleParameters (*xml, current);
        xml->addChildElement (current.toXml().release());
    }

    return xml;
}

void CorvanAudioProcessor::loadState (const juce::XmlElement& xml, int mode)
{
    if (! isOwnState (xml))
    {
        LumarAudioProcessor::loadState (xml, mode); // refuses and logs
        return;
    }

    const juce::ScopedLock restoring (scaleParameterLock);

    // From here on, a scale edit that read the scale before this restore began is
    // dropped instead of stored over the restored scale.
    if (mode == 0)
        scaleState.fetch_add (oneRestore);

    {
        const juce::ScopedValueSetter<const CorvanAudioProcessor*> writing (scaleParameterWriter, this);
        LumarAudioProcessor::loadState (xml, mode);
    }

    // An update of the scale's parameters that arrived meanwhile runs now, for the
    // restored scale.
    const juce::ScopeGuard updateDeferred { [this]
    {
        if (scaleParameterUpdateDeferred.exchange (false))
            setScale (getScale());
    } };

    if (mode != 0)
        return;

    auto restored = restoredScale (xml);
    if (! restored.has_value())
        return;

    // The key, scale and note enables are restored here with the rest of the state, on
    // this thread, so that nothing is left for later: a catch-up running after this
    // restore, perhaps after the next one, would tell the host about this state's values.
    writeScaleParameterValues (*restored);
    scaleParameterUpdateDeferred = false;
    setScale (*restored);
}

std::optional<Scale> CorvanAudioProcessor::restoredScale (const juce::XmlElement& xml) const
{
    if (auto* element = Scale::findScaleElement (xml))
        return Scale::fromXml (*element);

    // An older host state carries only the scale's parameters: rebuild the scale from
    // them, so that what the host shows and what the corrector uses agree.
    bool restoresScaleParameters = false;
    for (auto* child : xml.getChildIterator())
    {
        const auto id = child->getStringAttribute ("id");
        restoresScaleParameters = restoresScaleParameters || id == "paramScaleRoot" || id == "paramScaleType"
                                  || id.startsWith ("paramNoteEnable_");
    }

    if (! restoresScaleParameters)
        return std::nullopt;

    auto index = [this] (int parameterIndex)
    {
        auto* p = hostParameters[(size_t) parameterIndex];
        return p != nullptr ? juce::roundToInt (p->convertFrom0to1 (p->getValue())) : 0;
    };

    uint16_t mask = 0;
    for (int k = 0; k < 12; ++k)
        if (auto* note = hostParameters[(size_t) (idxNoteEnable0 + k)]; note != nullptr && note->getValue() >= 0.5f)
            mask = (uint16_t) (mask | (1u << k));

    const int root = juce::jlimit (0, 11, index (idxScaleRoot));
    int type = index (idxScaleType);
    if (type < Scale::Major || type > Scale::Custom)
        type = Scale::Chromatic;

    return Scale ((uint8_t) root, (uint8_t) type, mask);
}
