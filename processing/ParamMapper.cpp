/*
 * Drives target parameters from one source parameter, passing the source's normalised position
 * through a global skew and then through each target's own range. The constructor builds the range
 * parameters and attaches two listeners: one on the source, which filters out non-finite values,
 * and the mapper itself on its own parameters. Both lead to update(), which works out one source
 * proportion and hands it to mapTarget() for each target. getSourceValueForTarget() goes the other
 * way, from a target value to a source value. Source and targets are held as raw pointers, so they
 * must outlive the mapper.
 */
#include "processing/ParamMapper.h"
#include "processing/MathUtils.h"
#include "processing/ParameterHelpers.h"

namespace qolt
{
namespace
{
/** x^(1/k), skipped when k is 1 or x is 0 (as the framework's skewed ranges do). */
float skewed (float x, float k) noexcept
{
    if (k == 1.0f || x <= 0.0f)
        return x;
    // A k above 1 lifts the values: x = 0.25 with k = 2 gives 0.5.
    return std::exp (std::log (x) / k);
}

/** Point at proportion d of lo..hi along a curve of skew k, optionally symmetric. */
float curve (float lo, float hi, float d, float k, bool symmetric) noexcept
{
    if (! symmetric)
        return lo + (hi - lo) * skewed (d, k);

    // t is the signed distance from the middle, so both halves bend alike and d = 0.5 stays
    // centred. With d = 0.375 and k = 2, t = -0.25 bends to -0.5, a quarter of the way from lo to
    // hi.
    const auto t = 2.0f * d - 1.0f;
    const auto bent = (t < 0.0f ? -1.0f : 1.0f) * skewed (std::abs (t), k);
    return lo + (hi - lo) * 0.5f * (1.0f + bent);
}

juce::AudioParameterFloatAttributes skewAttributes()
{
    return juce::AudioParameterFloatAttributes()
        .withStringFromValueFunction ([] (float v, int n) { return formatThreeDecimals (v, n); });
}

/** Range parameters hold normalised target values but read and write as the target's texts. */
juce::AudioParameterFloatAttributes targetAttributes (juce::RangedAudioParameter* target)
{
    // The target's text functions work on 0..1 values, which are also the plain values of a range
    // parameter, so no conversion is needed.
    return juce::AudioParameterFloatAttributes()
        .withLabel (target->getLabel())
        .withStringFromValueFunction ([target] (float v, int maxLength)
                                      { return static_cast<juce::AudioProcessorParameter*> (target)->getText (v, maxLength); })
        .withValueFromStringFunction ([target] (const juce::String& text)
                                      { return static_cast<juce::AudioProcessorParameter*> (target)->getValueForText (text); });
}
} // namespace

juce::String ParamMapper::makeIdPrefix (const juce::String& nodeName, const juce::String& parameterId)
{
    auto name = nodeName;
    // Both slashes count. "LowShelfFilter[1]" with "frequency" makes 17 + 1 + 9 + 1 = 28
    // characters, 2 over, and becomes "LowShelfFilt[1]/frequency/".
    const auto excess = name.length() + 1 + parameterId.length() + 1 - maxIdPrefixLength;

    if (excess > 0)
    {
        // Cut from the end of the node name, keeping an index suffix like "[1]".
        const auto bracket = name.indexOfChar ('[');
        const auto cutEnd = bracket >= 0 ? bracket : name.length();
        const auto cut = juce::jmin (excess, cutEnd);
        name = name.substring (0, cutEnd - cut) + name.substring (cutEnd);
    }

    return name + "/" + parameterId + "/";
}

ParamMapper::ParamMapper (juce::RangedAudioParameter* source, const std::vector<TargetParam>& targetList)
    : Processor (1, 1),
      sourceParameter (source)
{
    // addParameter() takes ownership, so the raw pointer is saved before release().
    auto enable = std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "enable", 1 }, "Enable", true);
    enableParameter = enable.get();
    addParameter (enable.release());

    auto skew = std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "skew", 1 }, "Global Skew",
                                                             makeRangeWithCentre (0.25f, 1.0f, 4.0f), 1.0f,
                                                             skewAttributes());
    globalSkewParameter = skew.get();
    addParameter (skew.release());

    for (const auto& t : targetList)
    {
        // Entries lacking a node or a parameter are dropped, so the rest of the class uses the
        // stored pointers unchecked.
        if (t.node == nullptr || t.parameter == nullptr)
            continue;

        Target target;
        target.param = t;

        const auto prefix = makeIdPrefix (t.node->getName(), t.parameter->getParameterID());
        const auto namePrefix = t.node->getName() + " " + t.parameter->getName (1000) + " ";

        const auto addRange = [&] (const juce::String& suffix, const juce::String& nameSuffix, float defaultValue)
        {
            auto p = std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { prefix + suffix, 1 },
                                                                  namePrefix + nameSuffix,
                                                                  juce::NormalisableRange<float> (0.0f, 1.0f),
                                                                  defaultValue, targetAttributes (t.parameter));
            auto* raw = p.get();
            addParameter (p.release());
            return raw;
        };

        target.minParameter = addRange ("min", "Min", 0.0f);
        target.maxParameter = addRange ("max", "Max", 1.0f);

        if ((t.flags & floorAndCeiling) != 0)
        {
            target.floorParameter = addRange ("floor", "Floor", 0.0f);
            target.ceilParameter = addRange ("ceil", "Ceiling", 1.0f);
        }

        auto k = std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { prefix + "skew", 1 },
                                                              namePrefix + "Skew",
                                                              makeRangeWithCentre (0.25f, 1.0f, 4.0f), 1.0f,
                                                              skewAttributes());
        target.skewParameter = k.get();
        addParameter (k.release());

        targets.push_back (target);
    }

    if (sourceParameter != nullptr)
        sourceParameter->addListener (&sourceListener);

    // getParameters() holds the range parameters only once the loop above is done, so listening
    // starts here.
    for (auto* p : getParameters())
        p->addListener (this);

    update();
}

ParamMapper::~ParamMapper()
{
    // The listeners point into this object and must be detached before its members go.
    if (sourceParameter != nullptr)
        sourceParameter->removeListener (&sourceListener);

    for (auto* p : getParameters())
        p->removeListener (this);
}

void ParamMapper::parameterValueChanged (int, float)
{
    // A change to any of the mapper's parameters redoes every target. Turning "enable" on thus
    // applies the source at once, while turning it off leaves the targets where they are.
    update();
}

void ParamMapper::SourceListener::parameterValueChanged (int, float newValue)
{
    // The parameter may have stored the value as it came (NaN) or turned it into an end
    // of its range (an infinity): neither is mapped.
    const bool refused = ! std::isfinite (newValue);
    // Stored before update(), which reads the flag through sourceValueToMap().
    mapper.sourceHoldsRefusedValue.store (refused);
    if (! refused)
        mapper.update();
}

float ParamMapper::sourceValueToMap() noexcept
{
    const auto value = sourceParameter->getValue();
    // The flag covers an infinity that the source stored as a finite range end; the second test
    // covers a NaN already there before the listener was attached. With no good value so far, the
    // result is 0.
    if (sourceHoldsRefusedValue.load() || ! std::isfinite (value))
        return lastGoodSourceValue.load();

    lastGoodSourceValue.store (value);
    return value;
}

float ParamMapper::mapTarget (const Target& target, float a) const noexcept
{
    const auto g = globalSkewParameter->get();
    const auto d = juce::jlimit (0.0f, 1.0f, skewed (a, g));

    const auto m0 = target.minParameter->get();
    const auto m1 = target.maxParameter->get();
    const auto k = target.skewParameter->get();
    const bool symmetric = (target.param.flags & symmetricSkew) != 0;

    float y;

    // Near-equal ends give a constant. skewThenScale ignores symmetricSkew and also differs when
    // min lies above max: with min 0.8, max 0.2, d = 0.75 and k = 2 it gives about 0.28, while the
    // last branch mirrors d to 0.25, skews that to 0.5 and gives 0.5. Either way d = 0 lands on
    // min and d = 1 on max.
    if (nearlyEqual (m0, m1))
        y = (m0 + m1) * 0.5f;
    else if ((target.param.flags & skewThenScale) != 0)
        y = m0 + (m1 - m0) * skewed (d, k);
    else if (m1 > m0)
        y = curve (m0, m1, d, k, symmetric);
    else
        y = curve (m1, m0, 1.0f - d, k, symmetric);

    if (target.floorParameter != nullptr && target.ceilParameter != nullptr)
    {
        const auto f = target.floorParameter->get();
        const auto c = target.ceilParameter->get();
        // Floor and ceiling may be set in either order, but jlimit() needs the lower bound first.
        y = juce::jlimit (juce::jmin (f, c), juce::jmax (f, c), y);
    }

    return y;
}

void ParamMapper::update()
{
    if (sourceParameter == nullptr || ! enableParameter->get())
        return;

    const auto& range = sourceParameter->getNormalisableRange();
    // Snapping makes the targets follow the source's legal steps: on a 0 to 4 range with step 1,
    // 0.3 becomes 1.2, snaps to 1 and gives a = 0.25.
    const auto x = range.snapToLegalValue (range.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, sourceValueToMap())));
    const auto a = range.convertTo0to1 (x);

    for (const auto& target : targets)
    {
        const auto y = mapTarget (target, a);
        target.param.parameter->setValue (y);
        target.param.parameter->sendValueChangedMessageToListeners (y);
    }
}

float ParamMapper::getSourceValueForTarget (float targetValue, juce::RangedAudioParameter* targetParameter) const
{
    const auto it = std::find_if (targets.begin(), targets.end(),
                                  [targetParameter] (const Target& t) { return t.param.parameter == targetParameter; });

    if (it == targets.end() || sourceParameter == nullptr)
        return 0.0f;

    const auto& targetRange = targetParameter->getNormalisableRange();
    const auto b = targetRange.convertTo0to1 (targetRange.snapToLegalValue (targetValue));

    const auto m0 = it->minParameter->get();
    const auto m1 = it->maxParameter->get();
    float c = 0.5f;

    // With near-equal ends every source value gives the same target, so c stays at the middle; a
    // span of no width would divide by zero.
    if (! nearlyEqual (m0, m1) && (it->param.flags & skewThenScale) == 0)
    {
        const auto lo = juce::jmin (m0, m1);
        const auto hi = juce::jmax (m0, m1);
        const juce::NormalisableRange<float> span (lo, hi, 0.0f, it->skewParameter->get(),
                                                   (it->param.flags & symmetricSkew) != 0);
        // Undoes curve(), taking a value outside the span as its nearer end. For min 0.8, max 0.2,
        // skew 2 and b = 0.5 this gives 0.25, which the mirroring below turns into 0.75.
        c = span.convertTo0to1 (juce::jlimit (lo, hi, b));

        if (m1 < m0)
            c = 1.0f - c;
    }

    c = juce::jlimit (0.0f, 1.0f, c);

    const auto g = globalSkewParameter->get();
    // Undoes the global skew: 0.5 with g = 2 gives 0.25, which skewed() turns back into 0.5.
    if (g != 1.0f && c > 0.0f)
        c = std::pow (c, g);

    const auto& sourceRange = sourceParameter->getNormalisableRange();
    return sourceRange.snapToLegalValue (sourceRange.convertFrom0to1 (c));
}

} // namespace qolt
