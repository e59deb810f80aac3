// A host that sends a value that is not a number (NaN, infinity) for a parameter: the
// audio goes on as if the value had not come, on every path from a host parameter to a
// node, until this processor's timer puts the last good value back.

#include "common/MockNodes.h"
#include "common/TestSignals.h"
#include "core/CorvanAudioProcessor.h"
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <thread>

using namespace testsignals;
using P = CorvanAudioProcessor;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 256;
constexpr int firstBadBlock = 60;

const float notANumber = std::numeric_limits<float>::quiet_NaN();
const float infinity = std::numeric_limits<float>::infinity();

/** As a host's parameter path sets a normalised value: stored as given, listeners told. */
void hostSets (P& p, int index, float normalised)
{
    p.getParameters()[index]->setValueNotifyingHost (normalised);
}

void setPlain (P& p, int index, float plain)
{
    auto* param = p.getHostParameter (index);
    param->setValueNotifyingHost (param->convertTo0to1 (plain));
}

/** Renders the voice on a host audio thread, a fresh instance with the shift, the
    formant shift and the mix all in use; `atBadBlock` runs on that thread before the
    block `firstBadBlock`. The message thread does not run meanwhile, so nothing puts
    a value back during the render. */
std::vector<float> render (const std::vector<float>& voice, const std::function<void (P&)>& atBadBlock)
{
    P p;
    p.init();
    setPlain (p, P::idxPitchShiftMode, 1.0f);
    setPlain (p, P::idxPitchShift, 2.0f);
    setPlain (p, P::idxFormantShift, -1.0f);
    setPlain (p, P::idxMix, 0.7f);
    mocknodes::pumpMessages (10);

    std::vector<float> out;
    std::thread host ([&]
    {
        p.prepareToPlay (rate, blockSize);
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        for (size_t s = 0, b = 0; s + blockSize <= voice.size(); s += blockSize, ++b)
        {
            if (b == firstBadBlock && atBadBlock)
                atBadBlock (p);
            for (int c = 0; c < 2; ++c)
                buffer.copyFrom (c, 0, voice.data() + s, blockSize);
            p.processBlock (buffer, midi);
            for (int c = 0; c < 2; ++c)
                out.insert (out.end(), buffer.getReadPointer (c), buffer.getReadPointer (c) + blockSize);
        }
    });
    host.join();
    return out;
}
} // namespace

TEST (NonFiniteHostValue, EveryParameterKeepsItsLastGoodValueOnTheAudio)
{
    SungVoice voice;
    voice.vowel = sungFormants (Singer::female, 'e');
    const auto in = makeSungVowel (withVibrato (440.0, 40.0, 6.0), 0.8, rate, voice);

    struct Case
    {
        juce::String name;
        std::function<void (P&)> bad;  // what the host does
        std::function<void (P&)> same; // what it amounts to
    };
    std::vector<Case> cases;

    P named;
    named.init();
    for (int index = 0; index < P::numParameters; ++index)
        cases.push_back ({ "NaN for " + named.getParameters()[index]->getName (100) + " (" + juce::String (index) + ")",
                           [index] (P& p) { hostSets (p, index, notANumber); }, {} });

    cases.push_back ({ "+inf for Mix", [] (P& p) { hostSets (p, P::idxMix, infinity); }, {} });
    cases.push_back ({ "-inf for Mix", [] (P& p) { hostSets (p, P::idxMix, -infinity); }, {} });
    cases.push_back ({ "+inf for Transition", [] (P& p) { hostSets (p, P::idxSpeed, infinity); }, {} });

    // Another parameter's listener reads the one that holds no value: it reads the
    // last good value instead.
    cases.push_back ({ "NaN for Pitch Shift, then the link switched on",
                       [] (P& p) { hostSets (p, P::idxPitchShift, notANumber); hostSets (p, P::idxLinkPitchAndFormant, 1.0f); },
                       [] (P& p) { hostSets (p, P::idxLinkPitchAndFormant, 1.0f); } });
    cases.push_back ({ "NaN for Pitch Shift Module On, then the pitch shift moved",
                       [] (P& p) { hostSets (p, P::idxPitchShiftOn, notANumber); setPlain (p, P::idxPitchShift, 3.0f); },
                       [] (P& p) { setPlain (p, P::idxPitchShift, 3.0f); } });

    const auto reference = render (in, {});
    ASSERT_GT (rms (reference.data() + reference.size() / 2, reference.size() / 2), 0.05);

    for (const auto& c : cases)
    {
        const auto expected = c.same ? render (in, c.same) : reference;
        const auto out = render (in, c.bad);
        ASSERT_EQ (out.size(), expected.size());

        size_t firstDifference = out.size();
        for (size_t i = 0; i < out.size() && firstDifference == out.size(); ++i)
            if (out[i] != expected[i])
                firstDifference = i;

        // The level through the bad blocks, as a listener would notice it.
        const size_t from = (size_t) firstBadBlock * blockSize * 2;
        EXPECT_NEAR (toDb (rms (out.data() + from, out.size() - from)), toDb (rms (expected.data() + from, expected.size() - from)), 0.01)
            << c.name;
        EXPECT_EQ (firstDifference, out.size()) << c.name << ": differs from block " << firstDifference / (2 * blockSize);
    }
}
