#include "core/LumarAudioProcessor.h"
#include "core/InstanceGroupManager.h"
#include "core/PresetManager.h"
#include "processing/AsyncHelpers.h"

LumarAudioProcessor::LumarAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      graph (std::make_unique<qolt::Graph> (1, 1)),
      hostType (juce::PluginHostType().type)
{
    fadeGain.reset (fadeRampLength);
    fadeGain.setCurrentAndTargetValue (1.0f);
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
    buildGraph();
    graph->setOwnerProcessor (this, true);
    graphBuilt();
    updateLatency (false);
    updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withNonParameterStateChanged (true));

    for (auto* p : getParameters())
        p->addListener (this);

    presetManager = std::make_unique<PresetManager> (*this);
    startTimer (25);
}

//==============================================================================
std::unique_ptr<juce::XmlElement> LumarAudioProcessor::saveState (int)
{
    auto xml = std::make_unique<juce::XmlElement> ("Lumar");
    for (auto* p : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
        {
            auto* e = xml->createNewChildElement ("PARAM");
            e->setAttribute ("id", ranged->getParameterID());
            e->setAttribute ("value", ranged->convertFrom0to1 (ranged->getValue()));
        }
    return xml;
}

void LumarAudioProcessor::loadState (const juce::XmlElement& xml, int)
{
    for (auto* e : xml.getChildWithTagNameIterator ("PARAM"))
        if (auto* p = parameterState->getParameter (e->getStringAttribute ("id")))
            p->setValueNotifyingHost (p->convertTo0to1 ((float) e->getDoubleAttribute ("value")));
}

juce::String LumarAudioProcessor::parameterValueToText (juce::RangedAudioParameter* parameter)
{
    return parameter->getCurrentValueAsText();
}

float LumarAudioProcessor::parameterTextToValue (juce::RangedAudioParameter* parameter, const juce::String& text, int, int)
{
    return parameter->getValueForText (text);
}

void LumarAudioProcessor::resetParametersToDefaults()
{
    for (auto* p : getParameters())
        p->setValueNotifyingHost (p->getDefaultValue());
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

    juce::AudioProcessorParameter* bypass = graph->getBypassParameter();
    const bool wasBypassed = bypass->getValue() >= 0.5f;
    bypass->setValue (1.0f);
    bypass->sendValueChangedMessageToListeners (1.0f);
    graph->prepareToPlay (sampleRate, blockSize);
    const float restored = wasBypassed ? 1.0f : 0.0f;
    bypass->setValue (restored);
    bypass->sendValueChangedMessageToListeners (restored);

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

void LumarAudioProcessor::timerCallback()
{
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
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        auto* d = buffer.getWritePointer (c);
        for (int s = 0; s < buffer.getNumSamples(); ++s)
            if (! (std::abs (d[s]) <= 1000000.0f))
                d[s] = 0.0f;
    }
}

void LumarAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::AudioProcessorParameter* bypass = graph->getBypassParameter();
    const bool shouldBypass = ! globalEnable->get();

    if ((bypass->getValue() >= 0.5f) != shouldBypass)
    {
        const float v = shouldBypass ? 1.0f : 0.0f;
        bypass->setValue (v);
        bypass->sendValueChangedMessageToListeners (v);
    }

    processBlockInternal (buffer, midi);
}

void LumarAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::AudioProcessorParameter* bypass = graph->getBypassParameter();
    if (bypass->getValue() < 0.5f)
    {
        bypass->setValue (1.0f);
        bypass->sendValueChangedMessageToListeners (1.0f);
    }

    processBlockInternal (buffer, midi);
}

void LumarAudioProcessor::processBlockInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    if (fadeState.load() == fadedOut)
    {
        buffer.clear();
        return;
    }

    processBlockLocked (buffer, midi);

    // Offline rendering: a finished fade-out waits here, outside the processor lock,
    // until the message thread has applied the changes, so what is rendered does not
    // depend on when the message thread runs. Bounded, in case the host blocks it.
    if (awaitingOfflineChanges.exchange (false))
    {
        if (juce::MessageManager::existsAndIsCurrentThread())
            applyPendingStateChanges();
        else
            offlineChangesApplied.wait (2000);
    }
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

                if (isNonRealtime())
                {
                    offlineChangesApplied.reset();
                    awaitingOfflineChanges = true;

                    if (! juce::MessageManager::existsAndIsCurrentThread())
                        callAsyncSafe (this, [this] { applyPendingStateChanges(); offlineChangesApplied.signal(); });
                }
                else
                {
                    callAsyncSafe (this, [this] { applyPendingStateChanges(); });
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
    else if (juce::MessageManager::existsAndIsCurrentThread())
    {
        // No audio to fade: apply at once, so a host that renders right after creating
        // or restoring the instance (without pumping messages) gets the change in place.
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
    if (auto xml = getXmlFromBinary (data, sizeInBytes))
        loadState (*xml, 0);
    else
        juce::Logger::writeToLog ("Corvan: refused a state blob that is not a valid state (" + juce::String (sizeInBytes) + " bytes)");
}
