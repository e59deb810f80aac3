/*
 * Implements the shared behaviour of processing nodes: bus layout, sample rate checks, control
 * connections, enabled flags and deferred parameter changes. Name, tag, position and owner calls
 * act on one node or travel down through getChildren(). Connection bookkeeping runs under the
 * owner's callback lock, which is absent until an owner is set. Parameter changes are first marked
 * in atomic bit words and then applied under that same lock, either at once or by a later
 * applyPendingParameterChanges().
 */
#include "processing/Processor.h"
#include "processing/PresetElements.h"

namespace qolt
{
// Static because it runs while the base class is still being constructed, before any member of the
// node exists.
juce::AudioProcessor::BusesProperties Processor::makeBuses (int numIn, int numOut)
{
    BusesProperties buses;
    for (int i = 0; i < numIn; ++i)
        buses.addBus (true, "Input " + juce::String (i), juce::AudioChannelSet::stereo(), true);
    for (int i = 0; i < numOut; ++i)
        buses.addBus (false, "Output " + juce::String (i), juce::AudioChannelSet::stereo(), true);
    return buses;
}

Processor::Processor (int numIn, int numOut)
    : juce::AudioProcessor (makeBuses (numIn, numOut)),
      numStereoInputs (numIn),
      numStereoOutputs (numOut)
{
}

Processor::~Processor() = default;

void Processor::logRefusedSampleRate (const juce::String& who, double sampleRate)
{
    juce::Logger::writeToLog (who + ": refused sample rate " + juce::String (sampleRate) + " Hz (supported: "
                              + juce::String (minimumSampleRate, 0) + " to " + juce::String (maximumSampleRate, 0) + " Hz)");
}

bool Processor::acceptSampleRate (double sampleRate)
{
    const bool supported = isSupportedSampleRate (sampleRate);
    // Stored on success as well as on failure, so a later supported rate clears an earlier
    // refusal. Relaxed order is enough since the flag publishes no other data.
    sampleRateRefused.store (! supported, std::memory_order_relaxed);

    if (! supported)
        logRefusedSampleRate (getName(), sampleRate);

    return supported;
}

void Processor::setName (const juce::String& newName) { name = newName; }

void Processor::setTag (const juce::String& newTag)
{
    tag = newTag;
    // Goes through each child's virtual setTag, so the tag reaches the whole subtree.
    for (auto* child : getChildren())
        child->setTag (newTag);
}

void Processor::loadPresetElement (const juce::XmlElement& element, PresetLoadContext& context)
{
    loadProcessorPresetElement (*this, element, context);
    // Sent after the parameters are set, so listeners that read them see the loaded values.
    listeners.call ([] (Listener& l) { l.presetElementLoaded(); });
}

void Processor::setPositionInfo (const juce::AudioPlayHead::PositionInfo& info)
{
    for (auto* child : getChildren())
        child->setPositionInfo (info);
}

void Processor::setOwnerProcessor (juce::AudioProcessor* owner, bool recursive)
{
    ownerProcessor = owner;
    if (recursive)
        for (auto* child : getChildren())
            child->setOwnerProcessor (owner, true);
}

bool Processor::isValidControlInput (int index)
{
    // Indices below 256 are the node's own control inputs; from 256 on they address parameters, so
    // 258 means parameter 2.
    if (index < 256)
        return index >= 0 && index < getNumControlInputs();
    return acceptsParameterControl() && index - 256 < getNumControllableParameters();
}

bool Processor::isValidControlOutput (int index)
{
    return index >= 0 && index < getNumControlOutputs();
}

void Processor::setControlInputId (int index, juce::int64 sourceId)
{
    OptionalScopedLock sl (getCallbackLock());
    // Read before the map entry is overwritten, because the old source id is needed to unlink the
    // parameter below. The getter takes the same lock again, which works because the lock is
    // re-entrant.
    const auto previous = getControlInputId (index);
    controlInputIds[index] = sourceId;

    const auto& params = getParameters();
    const int p = index - 256;

    if (index >= 256 && p < params.size())
    {
        auto* param = params[p];

        // Unlinking comes before linking, so setting the same source twice leaves a single entry.
        // Ids of 0 or less mean no source and get no list.
        if (previous > 0)
            controlledParameters[previous].removeAllInstancesOf (param);
        if (sourceId > 0)
            controlledParameters[sourceId].add (param);

        listeners.call ([param] (Listener& l) { l.parameterControlChanged (param); });
    }
}

void Processor::setControlOutputId (int index, juce::int64 id)
{
    OptionalScopedLock sl (getCallbackLock());
    controlOutputIds[index] = id;
}

juce::int64 Processor::getControlInputId (int index)
{
    OptionalScopedLock sl (getCallbackLock());
    auto it = controlInputIds.find (index);
    // An index that was never connected reads as 0, and the lookup adds no entry to the map.
    return it != controlInputIds.end() ? it->second : 0;
}

juce::int64 Processor::getControlOutputId (int index)
{
    OptionalScopedLock sl (getCallbackLock());
    auto it = controlOutputIds.find (index);
    return it != controlOutputIds.end() ? it->second : 0;
}

juce::String Processor::getControlInputName (int index)
{
    if (index < 256)
        return getNumControlInputs() == 1 ? juce::String() : "Control input " + juce::String (index);

    const auto& params = getParameters();
    const int p = index - 256;
    if (p >= 0 && p < params.size())
        return params[p]->getName (1000);
    return "ERROR";
}

juce::String Processor::getControlOutputName (int index)
{
    return getNumControlOutputs() == 1 ? juce::String() : "Control output " + juce::String (index);
}

juce::String Processor::getInputChannelPairName (int first)
{
    if (numStereoInputs == 1 && first == 0)
        return {};
    return "Input channels " + juce::String (first) + "/" + juce::String (first + 1);
}

juce::String Processor::getOutputChannelPairName (int first)
{
    if (numStereoOutputs == 1 && first == 0)
        return {};
    return "Output channels " + juce::String (first) + "/" + juce::String (first + 1);
}

bool Processor::acceptsMidi() const
{
    // The control getters are virtual and not const, so the cast is needed to ask them from here.
    auto* self = const_cast<Processor*> (this);
    return self->getNumControlInputs() >= 1 || self->acceptsParameterControl();
}

bool Processor::producesMidi() const
{
    return const_cast<Processor*> (this)->getNumControlOutputs() > 0;
}

juce::AudioProcessorEditor* Processor::createEditor()
{
    return new juce::GenericAudioProcessorEditor (*this);
}

bool Processor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    if (layouts.inputBuses.size() != numStereoInputs || layouts.outputBuses.size() != numStereoOutputs)
        return false;

    for (auto& set : layouts.inputBuses)
        if (set != juce::AudioChannelSet::stereo())
            return false;

    for (auto& set : layouts.outputBuses)
        if (set != juce::AudioChannelSet::stereo())
            return false;

    return true;
}

const juce::CriticalSection* Processor::getCallbackLock() const noexcept
{
    return ownerProcessor != nullptr ? &ownerProcessor->getCallbackLock() : nullptr;
}

void Processor::setParameterEnabled (int index, bool enabled)
{
    // The list grows only on demand, filled with true: disabling parameter 3 on an empty list
    // makes four entries, then clears the last.
    while (index >= parameterEnabled.size())
        parameterEnabled.add (true);

    if (parameterEnabled[index] == enabled)
        return;

    parameterEnabled.set (index, enabled);

    // The array returns null for an index past the last parameter, so the flag is kept but no
    // listener is called.
    if (auto* param = getParameters()[index])
        listeners.call ([param] (Listener& l) { l.parameterEnabledChanged (param); });
}

bool Processor::isParameterEnabled (int index) const noexcept
{
    // Indices without a stored entry count as enabled, matching the fill value in
    // setParameterEnabled.
    return index < 0 || index >= parameterEnabled.size() || parameterEnabled[index];
}

juce::RangedAudioParameter* Processor::getParameterById (const juce::String& id) const
{
    for (auto* p : getParameters())
        if (auto* withId = dynamic_cast<juce::RangedAudioParameter*> (p))
            if (withId->getParameterID() == id)
                return withId;
    return nullptr;
}

void Processor::parameterChanged (int parameterIndex)
{
    if (parameterIndex < 0)
        return;

    jassert (parameterIndex < 64 * (int) pendingParameters.size());
    const auto word = (size_t) juce::jmin (parameterIndex / 64, (int) pendingParameters.size() - 1);
    // Index 70 sets bit 6 of word 1. The mark is made before the lock is tried, so a failed
    // attempt loses nothing.
    pendingParameters[word].fetch_or ((juce::uint64) 1 << (parameterIndex % 64));

    auto* lock = getCallbackLock();

    if (lock == nullptr)
    {
        applyPendingParameterChanges();
    }
    else if (lock->tryEnter())
    {
        applyPendingParameterChanges();
        lock->exit();
    }
}

void Processor::applyMarkedParameterChanges()
{
    // A change may mark others (a handler that moves another parameter): go round until
    // nothing is left.
    for (bool any = true; any;)
    {
        any = false;

        for (size_t word = 0; word < pendingParameters.size(); ++word)
        {
            // Takes and clears the word in one atomic step, so a mark set while handlers run lands
            // in the emptied word and is found by a later pass. Bit 6 of word 1 gives back index
            // 70.
            auto bits = pendingParameters[word].exchange (0);
            any = any || bits != 0;

            for (int bit = 0; bits != 0; ++bit, bits >>= 1)
                if ((bits & 1) != 0)
                    applyParameterChange ((int) word * 64 + bit);
        }
    }
}

} // namespace qolt
