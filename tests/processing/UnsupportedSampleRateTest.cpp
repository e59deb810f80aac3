// Every framework node at sample rates it supports and at rates it must refuse.

#include "common/SampleRateTable.h"
#include "processing/DryWetMixer.h"
#include "processing/Graph.h"
#include "processing/IIRFilter.h"
#include "processing/ParamMapper.h"
#include "processing/ParameterHelpers.h"

using namespace sampleratetable;

namespace
{
// The filter is set up through its parameters, looked up by id, so the node under test is
// configured the way a host or a preset would do it.
std::unique_ptr<qolt::Processor> makeLowPass()
{
    auto f = std::make_unique<qolt::IIRFilter>();
    qolt::setRangedParameterValue (f->getParameterById ("type"), (float) qolt::IIRFilter::lowPass);
    qolt::setRangedParameterValue (f->getParameterById ("cutoff"), 3000.0f);
    return f;
}

// setValueNotifyingHost takes a normalised value, so 0.5 is the middle of the parameter's 0 to 1
// scale.
std::unique_ptr<qolt::Processor> makeHalfWetMixer()
{
    auto m = std::make_unique<qolt::DryWetMixer>();
    m->getWetMixParameter()->setValueNotifyingHost (0.5f);
    return m;
}

struct SourceParameter
{
    std::unique_ptr<juce::AudioParameterFloat> source = std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { "source", 1 }, "Source", 0.0f, 1.0f, 0.5f);
};

/** A mapper that owns the parameter it follows (the base holding it is built first). */
struct OwningMapper : private SourceParameter, public qolt::ParamMapper
{
    // Bases are built in the order they are listed, so `source` is already set when its pointer is
    // handed on. They are destroyed in reverse, so the parameter also outlives the mapper.
    OwningMapper() : qolt::ParamMapper (source.get(), {}) {}
};
} // namespace

TEST (UnsupportedSampleRate, FrameworkNodesRefuseAndStayFinite)
{
    using F = Feed;
    // Rows carry factories instead of finished nodes, which leaves the creation to checkNodes. The
    // mixer is the one row with four feeds, and the mapper the one fed with zero.
    checkNodes ({
        { "filter", makeLowPass, { F::voice, F::voice }, Neutral::passes, true },
        { "shifterMemberFilter", [] { return std::make_unique<qolt::IIRFilter> (qolt::IIRFilter::Variant::shifterMember); },
          { F::voice, F::voice }, Neutral::passes, true },
        { "mixer", makeHalfWetMixer, { F::voice, F::voice, F::voice, F::voice }, Neutral::passes, true },
        { "graph", [] { return std::make_unique<qolt::Graph> (1, 1); }, { F::voice, F::voice }, Neutral::passes, false },
        { "mapper", [] { return std::make_unique<OwningMapper>(); }, { F::zero, F::zero }, Neutral::passes, false },
    });
}
