#include "core/LumarAudioProcessor.h"
#include "processing/ParameterHelpers.h"
#include "core/InstanceGroupManager.h"
#include "core/PresetManager.h"
#include "processing/AsyncHelpers.h"
#include "processing/SafeXml.h"
#include <cmath>
#include <map>

LumarAudioProcessor::LumarAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      graph (std::make_unique<qolt::Graph> (1, 1)),
      hostType (juce::PluginHostType().type)
{
    fadeGain.reset (fadeRampLength);
    fadeGain.setCurrentAndTargetValue (1.0f);

    // Create the weak-reference master now: it is otherwise made on first use, and two
    // threads posting their first call at once would race to make it.
    juce::WeakReference<LumarAudioProcessor> { this };
}

void LumarAudioProcessor::stopCallbacks()
{
    stopTimer();
    masterReference.clear();
    fadeOutFinished.cancelPendingUpdate();

    if (presetManager != nullptr)
        presetManager->stopTimers();
}

LumarAudioProcessor::~LumarAudioProcessor()
{
    {
        const juce::ScopedLock sl (getCallbackLock());
        stopTimer();
    }

    // Leave the instance group outside the processor lock: a joining member's parameter
    // listeners take their processor's lock while the group's lock is held, so taking
    // the group's lock under this one would invert that order.
    if (auto* groups = InstanceGroupManager::getInstanceWithoutCreating())
        groups->removeFromGroup (*this);

    masterReference.clear();
    fadeOutFinished.cancelPendingUpdate();

    backgroundPresets.clear();
    presetManager.reset();
    pendingStateChanges.clear();
    parameterState.reset();

    if (graph != nullptr)
        graph->removeListener (static_cast<juce::AudioProcessorListener*> (this));
    graph.reset();
}

void LumarAudioProcessor::init()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    auto enable = std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "globalEnable", 1 }, "Global Enable", true);
    globalEnable = enable.get();
    layout.add (std::move (enable));

    addParameters (layout);

    parameterState = std::make_unique<juce::AudioProcessorValueTreeState> (*this, nullptr, juce::Identifier ("Lumar"), std::move (layout));

    loadBackgroundPresets();
    graph->addListener (static_cast<juce::AudioProcessorListener*> (this));

    // The graph renders itself, on the thread that builds or prepares it: building needs
    // nothing from the message thread, which may be busy (or waiting for this creation).
    // The nodes are under this processor's lock from the start (buildGraph holds it), so
    // a latency update the message thread runs meanwhile waits for the build.
    graph->setOwnerProcessor (this, true);
    buildGraph();
    graphBuilt();
    updateLatency (false);
    updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withNonParameterStateChanged (true));

    numGoodValues = getParameters().size();
    lastGoodValues.reset (new std::atomic<float>[(size_t) numGoodValues]);
    for (int i = 0; i < numGoodValues; ++i)
        lastGoodValues[(size_t) i] = getParameters()[i]->getValue();

    for (auto* p : getParameters())
        p->addListener (this);

    presetManager = std::make_unique<PresetManager> (*this);
    startTimer (25);
}

//==============================================================================
namespace
{
juce::String parameterIdOf (juce::AudioProcessorParameter* parameter)
{
    if (auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter))
        return withId->getParameterID();
    return {};
}

juce::XmlElement* findChildWithId (const juce::XmlElement& xml, const juce::String& id)
{
    for (auto* child : xml.getChildIterator())
        if (child->hasAttribute ("id") && child->getStringAttribute ("id") == id)
            return child;
    return nullptr;
}

/** True when the text reads (as the parameter state will read it) as a finite plain
    value within the parameter's range, allowing for the rounding of a written float. */
bool isAcceptableStateValue (const juce::RangedAudioParameter& parameter, const juce::String& text)
{
    const double plain = text.getDoubleValue();
    if (! std::isfinite (plain))
        return false;

    const auto& range = parameter.getNormalisableRange();
    const double tolerance = 1.0e-5 * std::abs ((double) range.end - (double) range.start) + 1.0e-6;
    return plain >= (double) range.start - tolerance && plain <= (double) range.end + tolerance;
}

void deleteChildrenNamed (juce::XmlElement& xml, juce::StringRef tag)
{
    for (auto* child = xml.getFirstChildElement(); child != nullptr;)
    {
        auto* next = child->getNextElement();
        if (child->getTagName().equalsIgnoreCase (tag))
            xml.removeChildElement (child, true);
        child = next;
    }
}
} // namespace

std::unique_ptr<juce::XmlElement> LumarAudioProcessor::saveState (int mode)
{
    std::unique_ptr<juce::XmlElement> xml;
    if (parameterState != nullptr)
        xml = parameterState->copyState().createXml();
    if (xml == nullptr)
        xml = std::make_unique<juce::XmlElement> ("Lumar");

    xml->setAttribute ("pluginName", getName());
    xml->setAttribute ("pluginVersion", pluginVersionCode);

    const auto& parameters = getParameters();
    for (int index = 0; index < parameters.size(); ++index)
    {
        const auto id = parameterIdOf (parameters[index]);
        if (id.isEmpty())
            continue;

        auto* child = findChildWithId (*xml, id);
        if (child == nullptr)
            continue;

        if (mode == 1 && ! isParameterInPreset (index))
        {
            xml->removeChildElement (child, true);
            continue;
        }

        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameters[index]);
        auto text = child->getStringAttribute ("value");
        bool rewrite = text.isEmpty();

        if (rewrite && ranged != nullptr)
            text = juce::var ((double) ranged->convertFrom0to1 (juce::jlimit (0.0f, 1.0f, ranged->getValue()))).toString();

        // A parameter that holds no finite value (a host sent one) is saved at its default.
        if (ranged != nullptr && ! isAcceptableStateValue (*ranged, text))
        {
            text = juce::var ((double) ranged->convertFrom0to1 (ranged->getDefaultValue())).toString();
            rewrite = true;
        }

        const auto result = ranged != nullptr ? parameterValueToText (ranged, text) : text;
        if (rewrite || result != text)
            child->setAttribute ("value", result);
    }

    deleteChildrenNamed (*xml, "PRESET");

    if (mode == 0)
    {
        auto* preset = xml->createNewChildElement ("PRESET");
        juce::String group, name;
        bool modified = false;

        if (presetManager != nullptr)
        {
            const auto current = presetManager->getCurrentPreset();
            if (current.id != 0)
            {
                group = current.group;
                name = current.name;
            }
            modified = presetManager->isPresetModified();
        }

        preset->setAttribute ("group", group);
        preset->setAttribute ("name", name);
        preset->setAttribute ("modified", modified ? "1" : "0");

        deleteChildrenNamed (*xml, "INSTANCEGROUP");
        xml->createNewChildElement ("INSTANCEGROUP")->setAttribute ("group", getInstanceGroupIndexForState());
    }

    return xml;
}

bool LumarAudioProcessor::isOwnState (const juce::XmlElement& xml) const
{
    return ! xml.hasAttribute ("pluginName") || xml.getStringAttribute ("pluginName") == getName();
}

void LumarAudioProcessor::loadState (const juce::XmlElement& xml, int mode)
{
    if (parameterState == nullptr)
        return;

    if (! isOwnState (xml))
    {
        juce::Logger::writeToLog ("Corvan: refused a state written by \"" + xml.getStringAttribute ("pluginName") + "\"");
        return;
    }

    const int version = xml.getIntAttribute ("pluginVersion", 0);
    const auto& parameters = getParameters();
    const auto current = parameterState->copyState();

    // The new parameter state holds one child per parameter: the first child of the
    // state carrying the parameter's id and a value, converted, or else a copy of the
    // parameter's current child, so that the parameter keeps its value (the framework
    // would reset a parameter without a child to its default). Anything else (unknown
    // ids, the preset, group and scale children, metadata) stays out, so it cannot
    // travel into later states or presets.
    std::map<juce::String, juce::ValueTree> children;
    int applied = 0;
    juce::StringArray refused;

    for (int index = 0; index < parameters.size(); ++index)
    {
        const auto id = parameterIdOf (parameters[index]);
        if (id.isEmpty())
            continue;

        auto* child = findChildWithId (xml, id);
        const bool keep = (mode == 1 && ! isParameterResetByPreset (index))
                          || child == nullptr || ! child->hasAttribute ("value");
        if (keep)
        {
            const auto kept = current.getChildWithProperty ("id", id);
            if (kept.isValid())
                children[id] = kept.createCopy();
            continue;
        }

        juce::XmlElement converted (*child);
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameters[index]))
        {
            const auto text = converted.getStringAttribute ("value");
            const auto value = parameterTextToValue (ranged, text, mode, version);
            if (value != text)
                converted.setAttribute ("value", value);

            // A value that is not a finite number within the range never reaches the
            // parameter: a host state keeps the parameter's current value, a preset
            // gives it its default.
            if (! isAcceptableStateValue (*ranged, value))
            {
                refused.add (id + "=\"" + text.substring (0, 32) + "\"");
                if (auto kept = current.getChildWithProperty ("id", id).createCopy(); kept.isValid())
                {
                    if (mode == 1)
                        kept.setProperty ("value", (double) ranged->convertFrom0to1 (ranged->getDefaultValue()), nullptr);
                    children[id] = kept;
                }
                continue;
            }
        }

        children[id] = juce::ValueTree::fromXml (converted);
        ++applied;
    }

    // The children keep the order they have in the current state, so that a state saved
    // right after a restore is the very state restored (hosts compare the bytes).
    juce::ValueTree tree (current.getType());
    for (const auto& existing : current)
    {
        auto it = children.find (existing.getProperty ("id").toString());
        if (it != children.end())
        {
            tree.appendChild (it->second, nullptr);
            children.erase (it);
        }
    }
    for (int index = 0; index < parameters.size() && ! children.empty(); ++index)
    {
        auto it = children.find (parameterIdOf (parameters[index]));
        if (it != children.end())
        {
            tree.appendChild (it->second, nullptr);
            children.erase (it);
        }
    }

    if (! refused.isEmpty())
        juce::Logger::writeToLog (juce::String ("Corvan: ignored values that are not finite or out of range in the ")
                                  + (mode == 1 ? "preset (the parameters take their defaults): " : "state (the parameters keep their values): ")
                                  + refused.joinIntoString (", "));

    if (applied == 0)
        juce::Logger::writeToLog ("Corvan: the state holds no known parameter values");

    parameterState->replaceState (tree);

    if (mode != 0)
        return;

    if (auto* preset = xml.getChildByName ("PRESET"); preset != nullptr && presetManager != nullptr)
    {
        const auto found = presetManager->findPreset (preset->getStringAttribute ("group"), preset->getStringAttribute ("name"));
        if (found.id != 0)
        {
            const bool modified = ! preset->hasAttribute ("modified") || preset->getBoolAttribute ("modified");
            presetManager->setCurrentPresetWithoutChangingParameters (found.id, modified);
        }
    }

    if (auto* group = xml.getChildByName ("INSTANCEGROUP"); group != nullptr && group->hasAttribute ("group"))
    {
        const int index = group->getIntAttribute ("group", -1);
        if (index >= 0 && index <= 3)
            joinInstanceGroupFromState (index);
    }
}

int LumarAudioProcessor::getInstanceGroupIndexForState()
{
    return InstanceGroupManager::groupIndexOf (*this);
}

void LumarAudioProcessor::joinInstanceGroupFromState (int index)
{
    if (auto* groups = InstanceGroupManager::getInstance())
        groups->moveToGroup (*this, index, false);
}

juce::String LumarAudioProcessor::parameterValueToText (juce::RangedAudioParameter* parameter, const juce::String& text)
{
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter))
    {
        const int index = juce::roundToInt (text.getDoubleValue());
        if (juce::isPositiveAndBelow (index, choice->choices.size()))
            return choice->choices[index];
    }

    return text;
}

juce::String LumarAudioProcessor::parameterTextToValue (juce::RangedAudioParameter* parameter, const juce::String& text, int, int version)
{
    if (version == 0)
        return text;

    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter))
    {
        const int index = choice->choices.indexOf (text, true);
        if (index >= 0)
            return juce::String (index);
    }

    return text;
}

void LumarAudioProcessor::resetParametersToDefaults()
{
    const auto& parameters = getParameters();
    for (int index = 0; index < parameters.size(); ++index)
        if (isParameterResetByPreset (index))
            parameters[index]->setValueNotifyingHost (parameters[index]->getDefaultValue());
}

void LumarAudioProcessor::loadBackgroundPresets() {}

void LumarAudioProcessor::addBackgroundPreset (const juce::String& name, std::unique_ptr<juce::XmlElement> document)
{
    // The first document under a name wins.
    if (document != nullptr)
        backgroundPresets.emplace (name.toStdString(), std::move (document));
}

void LumarAudioProcessor::loadBackgroundPreset (const juce::String& name,
                                                std::optional<qolt::BackgroundPresetLoadContext::Filter> filter)
{
    if (auto* document = getBackgroundPreset (name))
        qolt::applyBackgroundPreset (*document, *graph, std::move (filter));
}

const juce::XmlElement* LumarAudioProcessor::getBackgroundPreset (const juce::String& name) const
{
    auto it = backgroundPresets.find (name.toStdString());
    return it != backgroundPresets.end() ? it->second.get() : nullptr;
}

//==============================================================================
const juce::String LumarAudioProcessor::getProgramName (int index)
{
    if (index != 0)
        return {};

    if (presetManager != nullptr)
        if (const auto current = presetManager->getCurrentPreset(); current.id != 0 && current.name.isNotEmpty())
            return current.name;

    return "Default";
}

bool LumarAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();

    return in == out && (in == juce::AudioChannelSet::mono() || in == juce::AudioChannelSet::stereo());
}

bool LumarAudioProcessor::isAudioRunning() const noexcept
{
    return prepared.load() && ticksWithoutAudio.load() <= tickLimit.load();
}

void LumarAudioProcessor::prepareToPlay (double sampleRate, int blockSize)
{
    // A rate outside what the nodes support is refused: nothing is prepared and blocks
    // come out silent until the host prepares a supported rate.
    sampleRateRefused = ! qolt::Processor::isSupportedSampleRate (sampleRate);
    if (sampleRateRefused.load())
    {
        qolt::Processor::logRefusedSampleRate (getName(), sampleRate);
        return;
    }

    // The graph is prepared with its bypass on. The bypass parameter is switched outside
    // the processor lock: its listeners take that lock, and the audio thread switches it
    // the same way, so switching it under the lock would invert the two locks' order.
    juce::AudioProcessorParameter* bypass = graph->getBypassParameter();
    const bool wasBypassed = bypass->getValue() >= 0.5f;
    bypass->setValue (1.0f);
    bypass->sendValueChangedMessageToListeners (1.0f);

    prepareLocked (sampleRate, blockSize);

    const float restored = wasBypassed ? 1.0f : 0.0f;
    bypass->setValue (restored);
    bypass->sendValueChangedMessageToListeners (restored);

    // Switching the bypass back may have found the lock taken (by a latency update on
    // the message thread) and left the change for the first block, where it would
    // reset the graph and prime it with silence. A reset under the lock applies it now
    // and leaves the state a resumed graph starts from: no cross-fade, nothing to prime,
    // whenever the first block comes and whoever held the lock.
    reset();

    callAsyncSafe (this, [this] { updateLatency (false); });
    callDelayedSafe (100, this, [this]
    {
        if (hostType == juce::PluginHostType::AppleLogic)
            updateLatency (true);
        else if (pendingLatency.load() >= 0)
            applyPendingLatency();

        prepared = true;
    });
}

void LumarAudioProcessor::prepareLocked (double sampleRate, int blockSize)
{
    const juce::ScopedLock sl (getCallbackLock());

    ticksWithoutAudio = 0;
    tickLimit = juce::jmax (4, (int) std::ceil ((double) blockSize / sampleRate * 1000.0 / 25.0 * 4.0));

    fadeRampLength = (int) std::floor (sampleRate * 0.1);
    fadeGain.reset (fadeRampLength);
    fadeGain.setCurrentAndTargetValue (fadeGain.getTargetValue());

    bool changesPending;
    {
        const juce::ScopedLock ql (pendingStateChanges.getLock());
        changesPending = ! pendingStateChanges.isEmpty();
    }

    if (changesPending)
    {
        fadeGain.setCurrentAndTargetValue (0.0f);
        callAsyncSafe (this, [this] { applyPendingStateChanges(); });
    }
    else
    {
        // The queue was emptied elsewhere (by the timer while audio was stopped): a fade
        // left half-way would otherwise never finish and block later changes.
        fadeGain.setCurrentAndTargetValue (1.0f);
        fadeState = fadeIdle;
    }

    // Sized here so that processing never allocates for blocks up to this size.
    workingBuffer.setSize (2, blockSize, false, false, true);

    graph->prepareToPlay (sampleRate, blockSize);
}

void LumarAudioProcessor::releaseResources()
{
    if (hostType == juce::PluginHostType::FruityLoops)
        return;

    const juce::ScopedLock sl (getCallbackLock());
    updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withNonParameterStateChanged (true));
    graph->releaseResources();
}

void LumarAudioProcessor::reset()
{
    const juce::ScopedLock sl (getCallbackLock());
    graph->reset();
    lastPosition.reset();
}

void LumarAudioProcessor::setNonRealtime (bool isNonRealtime) noexcept
{
    if (hostType == juce::PluginHostType::AdobeAudition)
        isNonRealtime = true;

    if (nonRealtimeSetting.has_value() && *nonRealtimeSetting == isNonRealtime)
        return;

    nonRealtimeSetting = isNonRealtime;
    juce::AudioProcessor::setNonRealtime (isNonRealtime);
    graph->setNonRealtime (isNonRealtime);
}

//==============================================================================
void LumarAudioProcessor::updateLatency (bool force)
{
    graph->updateLatency (true);

    const int newLatency = reportsLatency ? graph->getLatencySamples() : 0;
    const int pending = pendingLatency.load();
    const int current = pending >= 0 ? pending : getLatencySamples();

    if (! force && newLatency == current)
        return;

    pendingLatency = newLatency;

    if (! prepared.load() && hostType != juce::PluginHostType::AppleLogic)
        return;

    callAsyncSafe (this, [this] { applyPendingLatency(); });
}

void LumarAudioProcessor::applyPendingLatency()
{
    const int taken = pendingLatency.exchange (-1);
    if (taken < 0)
        return;

    // Hosts that ignore a change to the same value still see two notifications:
    // the old value drops to 0, then the new value arrives.
    if (getLatencySamples() != 0)
        setLatencySamples (0);

    if (taken != getLatencySamples())
        setLatencySamples (taken);
}

void LumarAudioProcessor::setReportsLatency (bool shouldReport)
{
    if (reportsLatency == shouldReport)
        return;

    reportsLatency = shouldReport;
    updateLatency (false);
}

void LumarAudioProcessor::audioProcessorChanged (juce::AudioProcessor* processor, const juce::AudioProcessorListener::ChangeDetails& details)
{
    if (processor == graph.get() && details.latencyChanged)
        updateLatency (false);
}

bool LumarAudioProcessor::acceptParameterValue (int index) noexcept
{
    if (! juce::isPositiveAndBelow (index, numGoodValues))
        return true;

    const float value = getParameters()[index]->getValue();
    if (std::isfinite (value) && value >= 0.0f && value <= 1.0f)
    {
        lastGoodValues[(size_t) index].store (value);
        return true;
    }

    if (index < 64)
        refusedParameterMask.fetch_or ((juce::uint64) 1 << index);
    return false;
}

void LumarAudioProcessor::restoreRefusedParameterValues()
{
    auto mask = refusedParameterMask.exchange (0);
    for (int index = 0; mask != 0 && index < numGoodValues; ++index, mask >>= 1)
    {
        if ((mask & 1) == 0)
            continue;

        auto* parameter = getParameters()[index];
        const float value = parameter->getValue();
        if (std::isfinite (value) && value >= 0.0f && value <= 1.0f)
            continue; // set again meanwhile

        const float good = lastGoodValues[(size_t) index].load();
        juce::Logger::writeToLog ("Corvan: " + parameter->getName (100) + " was set to " + juce::String (value)
                                  + ", which is not a value; it is back at " + parameter->getText (good, 100));
        parameter->setValueNotifyingHost (good);
    }
}

void LumarAudioProcessor::timerCallback()
{
    if (refusedParameterMask.load() != 0)
        restoreRefusedParameterValues();

    if (tickLimit.load() < ticksWithoutAudio.load())
        runAllPendingChanges();

    if (isNonRealtime())
        ticksWithoutAudio = 0;
    else
        ++ticksWithoutAudio;
}

//==============================================================================
void LumarAudioProcessor::sanitise (juce::AudioBuffer<float>& buffer) noexcept
{
    const int n = buffer.getNumSamples();

    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        // A select rather than a branch, with the length held locally: the loop compiles
        // to vector compares. NaN fails the comparison and becomes 0.
        auto* d = buffer.getWritePointer (c);
        for (int s = 0; s < n; ++s)
            d[s] = std::abs (d[s]) <= 1000000.0f ? d[s] : 0.0f;
    }
}

void LumarAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    qolt::setSwitchParameter (graph->getBypassParameter(), ! globalEnable->get());
    processBlockInternal (buffer, midi);
}

void LumarAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    qolt::setSwitchParameter (graph->getBypassParameter(), true);
    processBlockInternal (buffer, midi);
}

void LumarAudioProcessor::processBlockInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    if (sampleRateRefused.load())
    {
        buffer.clear();
        return;
    }

    if (fadeState.load() == fadedOut)
    {
        buffer.clear();
        return;
    }

    // Offline, what parameter callbacks left for the timer is done here: the message
    // thread may be busy for the whole render.
    if (isNonRealtime() && ! juce::MessageManager::existsAndIsCurrentThread())
        handleDeferredChanges();

    processBlockLocked (buffer, midi);

    // Offline rendering: once a fade-out has finished, the rendering thread applies the
    // changes itself, outside the processor lock, so what is rendered does not depend on
    // when (or whether) the message thread runs.
    if (awaitingOfflineChanges.exchange (false))
        applyPendingStateChanges();
}

void LumarAudioProcessor::processBlockLocked (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const juce::ScopedLock sl (getCallbackLock());
    const juce::ScopedNoDenormals noDenormals;

    sanitise (buffer);

    const int n = buffer.getNumSamples();
    const int I = getMainBusNumInputChannels();
    const int O = getMainBusNumOutputChannels();

    bool didReset = false;
    if (ticksWithoutAudio.load() >= tickLimit.load())
    {
        reset();
        didReset = true;
    }

    ticksWithoutAudio.exchange (0);

    // The silence test after a pause looks at every input channel, so a signal on the
    // right channel alone is not mistaken for silence.
    float peak = 0.0f;
    if (I >= 1 && ! buffer.hasBeenCleared())
        for (int c = 0; c < juce::jmin (I, buffer.getNumChannels()); ++c)
            peak = juce::jmax (peak, buffer.getMagnitude (c, 0, n));

    if (auto* head = getPlayHead())
    {
        if (auto position = head->getPosition())
        {
            lastPosition = *position;
            positionInfoChanged (*position);
            graph->setPositionInfo (*position);
        }
    }

    if (workingBuffer.getNumSamples() != n || workingBuffer.getNumChannels() != 2)
        workingBuffer.setSize (2, n, false, false, true);

    if (n >= 1)
    {
        if (buffer.hasBeenCleared() || I < 1 || buffer.getNumChannels() < 1)
        {
            workingBuffer.clear();
        }
        else
        {
            workingBuffer.copyFrom (0, 0, buffer, 0, 0, n);
            workingBuffer.copyFrom (1, 0, buffer, juce::jmin (1 % I, buffer.getNumChannels() - 1), 0, n);
        }
    }

    graph->processBlock (workingBuffer, midi);

    const int outChannels = juce::jmin (2, O, buffer.getNumChannels());
    for (int c = 0; c < outChannels; ++c)
    {
        if (workingBuffer.hasBeenCleared())
            buffer.clear (c, 0, n);
        else
            buffer.copyFrom (c, 0, workingBuffer, c, 0, n);
    }

    for (int c = juce::jmax (0, O); c < buffer.getNumChannels(); ++c)
        buffer.clear (c, 0, n);

    processStateChangeFade (buffer);

    if (didReset && peak < 0.00001f)
        buffer.clear();

    sanitise (buffer);
}

void LumarAudioProcessor::processStateChangeFade (juce::AudioBuffer<float>& buffer)
{
    const int n = buffer.getNumSamples();

    auto applyGain = [&]
    {
        if (fadeGain.isSmoothing())
        {
            for (int s = 0; s < n; ++s)
            {
                const float g = fadeGain.getNextValue();
                for (int c = 0; c < buffer.getNumChannels(); ++c)
                    buffer.getWritePointer (c)[s] *= g;
            }
        }
        else
        {
            buffer.applyGain (fadeGain.getTargetValue());
        }
    };

    switch (fadeState.load())
    {
        case fadeOut:
            applyGain();
            if (! fadeGain.isSmoothing())
            {
                fadeState = fadedOut;

                // Posted through a message that exists already: nothing is allocated here.
                if (isNonRealtime())
                    awaitingOfflineChanges = true;
                else
                {
                    fadeOutFinished.triggerAsyncUpdate();
                }
            }
            break;

        case fadedOut:
            buffer.clear();
            break;

        case fadeSilentGap:
            buffer.clear();
            if ((silenceCountdown -= n) <= 0)
            {
                fadeGain.setTargetValue (1.0f);
                fadeState = fadeIn;
            }
            break;

        case fadeIn:
            applyGain();
            if (! fadeGain.isSmoothing())
                fadeState = fadeIdle;
            break;

        default:
            break;
    }
}

//==============================================================================
void LumarAudioProcessor::enqueueStateChangeWithFade (std::function<void()> change)
{
    const juce::ScopedLock sl (getCallbackLock());

    if (isAudioRunning())
    {
        pendingStateChanges.add (change);

        const int state = fadeState.load();
        if (state == fadeIdle || state == fadeSilentGap || state == fadeIn)
        {
            fadeGain.setCurrentAndTargetValue (fadeGain.getCurrentValue());
            fadeGain.setTargetValue (0.0f);
            fadeState = fadeOut;
        }
    }
    else if (juce::MessageManager::existsAndIsCurrentThread() || isNonRealtime())
    {
        // No audio to fade: apply at once, so a host that renders right after creating
        // or restoring the instance (without pumping messages) gets the change in place.
        // Offline, the rendering thread does not wait for the message thread either.
        runQueuedStateChanges (std::move (change));
    }
    else
    {
        callAsyncSafe (this, [this, change] { runQueuedStateChanges (change); });
    }
}

bool LumarAudioProcessor::takeFirstPendingChange (std::function<void()>& change)
{
    const juce::ScopedLock ql (pendingStateChanges.getLock());
    if (pendingStateChanges.isEmpty())
        return false;

    change = pendingStateChanges.removeAndReturn (0);
    return true;
}

void LumarAudioProcessor::runAllPendingChanges()
{
    std::function<void()> change;
    while (takeFirstPendingChange (change))
        if (change)
            change();
}

void LumarAudioProcessor::applyPendingStateChanges()
{
    // Under the processor lock, as every other change to the graph: a node's parameter
    // change then takes effect here, not later on the audio thread.
    const juce::ScopedLock sl (getCallbackLock());
    runAllPendingChanges();
    reset();
    updateLatency (false);

    int countdown = getLatencySamples();
    const int pending = pendingLatency.load();
    if (pending > countdown)
        countdown = pending;

    silenceCountdown = countdown;
    fadeState = fadeSilentGap;
}

void LumarAudioProcessor::runQueuedStateChanges (std::function<void()> change)
{
    const juce::ScopedLock sl (getCallbackLock());
    runAllPendingChanges();
    if (change)
        change();
    fadeState = fadeIdle;
}

//==============================================================================
void LumarAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    if (auto xml = saveState (0))
        copyXmlToBinary (*xml, destData);
}

void LumarAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    std::unique_ptr<juce::XmlElement> xml;
    if (data != nullptr && sizeInBytes > 0)
        xml = qolt::SafeXml::parseBinaryContainer (data, sizeInBytes);

    if (xml != nullptr)
        loadState (*xml, 0);
    else
        juce::Logger::writeToLog ("Corvan: refused a state blob that is not a valid state (" + juce::String (sizeInBytes) + " bytes)");
}
