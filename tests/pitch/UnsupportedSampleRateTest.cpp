// Every pitch-engine node at sample rates it supports and at rates it must refuse.

#include "common/SampleRateTable.h"
#include "pitch/CaldrinKey.h"
#include "pitch/CycleAdjustPitchShifter.h"
#include "pitch/NotePlayer.h"
#include "pitch/PitchCorrectionSignalCombiner.h"
#include "pitch/PitchCorrector.h"
#include "pitch/PitchDetector2.h"
#include "pitch/PitchLookahead.h"
#include "pitch/PsolaShifter.h"
#include "processing/ParameterHelpers.h"

using namespace sampleratetable;

namespace
{
// Returns a factory instead of a node, so a table row can be written before any node exists. Each
// call builds a new node that the caller owns.
template <typename Node>
std::function<std::unique_ptr<qolt::Processor>()> maker()
{
    return [] { return std::make_unique<Node>(); };
}

// Sets both shifts away from zero before handing the node over, which default construction through
// maker() would not do. The signature matches what maker() returns, so it fits the same table
// column.
std::unique_ptr<qolt::Processor> makeShiftingPsola()
{
    auto node = std::make_unique<PsolaShifter>();
    qolt::setRangedParameterValue (node->getParameterById ("paramPitchShift"), 3.0f);
    qolt::setRangedParameterValue (node->getParameterById ("paramFormantShift"), -2.0f);
    return node;
}
} // namespace

TEST (UnsupportedSampleRate, PitchNodesRefuseAndStayFinite)
{
    using F = Feed;
    // A row holds a name, a factory, the feeds in the order of the node's inputs, the expected
    // neutral output and a flag that is true only for the two shifters. A change to a node's
    // inputs needs the same change in its feed list.
    checkNodes ({
        { "pitchDetector", maker<PitchDetector2>(), { F::voice, F::voice }, Neutral::unvoiced, false },
        { "pitchCorrector", maker<PitchCorrector>(), { F::period, F::zero }, Neutral::ratioOne, false },
        { "pitchLookahead", maker<PitchLookahead>(), { F::period, F::voice }, Neutral::trackUnvoiced, false },
        { "signalCombiner", maker<PitchCorrectionSignalCombiner>(), { F::period, F::ratio }, Neutral::passes, false },
        { "caldrinKey", maker<CaldrinKey>(), { F::period, F::zero }, Neutral::passes, false },
        { "cycleAdjustPitchShifter", maker<CycleAdjustPitchShifter>(), { F::voice, F::voice, F::period, F::ratio },
          Neutral::passes, true },
        { "psolaShifter", makeShiftingPsola, { F::voice, F::voice, F::period, F::zero }, Neutral::passes, true },
        { "notePlayer", maker<NotePlayer>(), { F::zero, F::zero }, Neutral::silence, false },
    });
}
