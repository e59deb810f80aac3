#pragma once

#include "pitch/LagTracker.h"
#include "processing/Processor.h"

/** Monophonic pitch detector node ("pitchDetector").

    Input: the (pre-filtered) voice on channel 0; channel 1 is ignored.
    Output, one value per sample, overwriting the buffer:
      - channel 0 (`correctionTrackChannel`): period track for pitch correction,
      - channel 1 (`shiftingTrackChannel`): period track for pitch and formant shifting.
    A period is the length of one pitch period in samples at the rate the node was
    prepared with (fractional, > 0); an unvoiced sample carries exactly -1
    (`unvoicedPeriod`). The two tracks differ only in their minimum note length.

    Internally the node runs at 44100 Hz while "paramRunAt44100" is on (resampling the
    host's audio when needed) and at the host rate otherwise. The tracks are delayed by
    `getDelayLength()` internal samples (octave-switch lookahead and minimum note
    lengths); that delay, converted to host samples, is the node's reported latency.

    Every operation that touches processing state takes the owner processor's lock. */
class PitchDetector2 : public qolt::Processor,
                       private juce::AudioProcessorParameter::Listener
{
public:
    /** Output channels. */
    static constexpr int correctionTrackChannel = 0;
    static constexpr int shiftingTrackChannel = 1;

    /** Value of an unvoiced sample on both output channels. */
    static constexpr float unvoicedPeriod = -1.0f;

    /** Parameter identifiers, in the order the parameters are added. */
    struct ParamIds
    {
        static constexpr const char* runAt44100 = "paramRunAt44100";
        static constexpr const char* gateThreshold = "paramGateThreshold";
        static constexpr const char* downsampleRatio = "paramDownsampleRatio";
        static constexpr const char* minL = "paramMinL";
        static constexpr const char* maxL = "paramMaxL";
        static constexpr const char* detectionReqZC = "paramDetectionReqZC";
        static constexpr const char* detectionValleyMode = "paramDetectionValleyMode";
        static constexpr const char* detectionEpsilon = "paramDetectionEpsilon";
        static constexpr const char* trackingEpsilon = "paramTrackingEpsilon";
        static constexpr const char* octaveEpsilon = "paramOctaveEpsilon";
        static constexpr const char* n = "paramN";
        static constexpr const char* enableSecondPeakDetection = "paramEnableSecondPeakDetection";
        static constexpr const char* enableOctaveTracking = "paramEnableOctaveTracking";
        static constexpr const char* octaveSwitchMinTime = "paramOctaveSwitchMinTime";
        static constexpr const char* octaveSwitchThreshold = "paramOctaveSwitchThreshold";
        static constexpr const char* octaveSwitchBias = "paramOctaveSwitchBias";
        static constexpr const char* octaveSwitchLookahead = "paramOctaveSwitchLookahead";
        static constexpr const char* pitchTrackingInterval = "paramPitchTrackingInterval";
        static constexpr const char* minNoteLengthCorrection = "paramMinNoteLength[0]";
        static constexpr const char* minNoteLengthShifting = "paramMinNoteLength[1]";
        static constexpr const char* useLatencyForMinNoteLength = "paramUseLatencyForMinNoteLength";
    };

    PitchDetector2();
    ~PitchDetector2() override;

    //==============================================================================
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void reset() override;

    /** Reads channel 0 and overwrites channels 0 and 1 with the two period tracks.
        Buffers with fewer than two channels are left untouched. */
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using qolt::Processor::processBlock;

    //==============================================================================
    /** The rate the analysis runs at: 44100 when locked, else the host rate. */
    double getInternalSampleRate() const noexcept { return internalSampleRate; }

    /** The rate given to prepareToPlay (44100 before). */
    double getHostSampleRate() const noexcept { return hostSampleRate; }

    /** Delay of both tracks in internal samples (0 when none). */
    int getDelayLength() const noexcept { return delayLength; }

    /** Uses the portable resampling code even where AVX2 is available (for testing it). */
    void disableSimd() noexcept { useAvx2 = false; }

private:
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}
    void applyParameterChange (int parameterIndex) override;

    void prepareResamplerWeights();
    void prepareOutputPhases();
    void processResampled (float* channel0, float* channel1, int numSamples) noexcept;
    void detect (const float* input, float* track0, float* track1, int numSamples) noexcept;
    void holdQuiet (int start, int numSamples, juce::int64 countedBefore, bool counted) noexcept;
    void holdLast (int sample, bool noteEnded) noexcept;
    void releasePending() noexcept;
    void tryDetect() noexcept;
    void trackStep (bool& noteEnded) noexcept;

    /** A detection candidate on the full-rate signal: its lag, difference and energy. */
    struct Candidate
    {
        int lag = -1;
        double diff = 0.0, energy = 0.0;
    };

    Candidate refineCandidate (int centre, int reach) const noexcept;
    void computeDirectly (int firstLag, int numLags, double* diffs, double* energies) const noexcept;
    int longestDetectablePeriod() const noexcept;
    bool checkOctaveBelow (double trackingEps) noexcept;
    void rescaleUnreleased (float factor) noexcept;
    void sizeDelayRings (double rate);
    void designAntiAliasFilter();
    void applyCoarseLimits();
    int msToInternalSamples (float ms) const noexcept;

    //==============================================================================
    // Parameters, in the order they are added.
    juce::AudioParameterBool* paramRunAt44100 = nullptr;
    juce::AudioParameterFloat* paramGateThreshold = nullptr;
    juce::AudioParameterChoice* paramDownsampleRatio = nullptr;
    juce::AudioParameterInt* paramMinL = nullptr;
    juce::AudioParameterInt* paramMaxL = nullptr;
    juce::AudioParameterBool* paramDetectionReqZC = nullptr;
    juce::AudioParameterChoice* paramDetectionValleyMode = nullptr;
    juce::AudioParameterFloat* paramDetectionEpsilon = nullptr;
    juce::AudioParameterFloat* paramTrackingEpsilon = nullptr;
    juce::AudioParameterFloat* paramOctaveEpsilon = nullptr;
    juce::AudioParameterFloat* paramN = nullptr;
    juce::AudioParameterBool* paramEnableSecondPeakDetection = nullptr;
    juce::AudioParameterBool* paramEnableOctaveTracking = nullptr;
    juce::AudioParameterFloat* paramOctaveSwitchMinTime = nullptr;
    juce::AudioParameterFloat* paramOctaveSwitchThreshold = nullptr;
    juce::AudioParameterFloat* paramOctaveSwitchBias = nullptr;
    juce::AudioParameterFloat* paramOctaveSwitchLookahead = nullptr;
    juce::AudioParameterInt* paramPitchTrackingInterval = nullptr;
    juce::AudioParameterFloat* paramMinNoteLength[2] {};
    juce::AudioParameterBool* paramUseLatencyForMinNoteLength = nullptr;

    //==============================================================================
    static constexpr int ringSize = 32768;

    /** How far ahead, in periods, the shifting track is read in the delay line. */
    static constexpr double shiftingLeadPeriods = 1.5;

    double internalSampleRate = 44100.0;
    double hostSampleRate = 44100.0;
    bool resampling = false;

    // Resampling positions are kept exactly, as integers in units of 1 / (whole-number
    // rate), so that the output does not depend on how the host splits its blocks.
    juce::int64 hostRateUnits = 44100;
    juce::int64 internalRateUnits = 44100;

    // Host-rate input history (only channel 0 is analysed; each sample stored twice,
    // ringSize apart, so that reads never wrap) and the fractional read position relative
    // to the write index, in units of 1 / internalRateUnits samples.
    std::vector<float> inputRing;
    int inputWriteIndex = 0;
    juce::int64 inputReadPosition = 0;

    // Interpolation weights for each fraction a read position can take (four per
    // fraction, `weightStep` units apart), when there are at most `maxWeightTableSize`;
    // otherwise (weightCount 0) they are computed per sample.
    static constexpr int maxWeightTableSize = 2048;
    std::vector<double> resamplerWeights;
    juce::int64 weightStep = 1;
    int weightCount = 0;

    // The same interpolation four internal samples at a time, for each fraction: the
    // four samples' whole offsets, their weights, and the advance to the next four.
    std::vector<int> inputPhaseOffsets, inputPhaseAdvance, inputPhaseNext;
    std::vector<double> inputPhaseWeights;

    // Internal-rate tracks awaiting conversion to the host rate (stored twice like the
    // input), and their read position relative to the write index, in units of
    // 1 / hostRateUnits samples.
    std::vector<float> outputRing[2];

    // The host-rate interpolation eight samples at a time (prepareOutputPhases()), for
    // each fraction of a read position: tables of `outputPhaseCount` phases (0: not used).
    static constexpr int maxOutputPhases = 2048;
    std::vector<int> outputPhaseOffsets, outputPhaseAdvance, outputPhaseNext;
    std::vector<float> outputPhaseFractions;
    juce::int64 outputPhaseUnit = 1;
    int outputPhaseCount = 0;
    bool useAvx2 = false;
    int outputWriteIndex = 0;
    juce::int64 outputReadPosition = -44100;

    juce::AudioBuffer<float> workBuffer;
    float gateThreshold = 0.01f;

    LagTracker mainTracker;
    LagTracker octaveTracker;
    LagTracker coarseTracker;

    // Low-pass before down-sampling: a Butterworth second-order section (normalised
    // coefficients and state); pass-through until designed.
    struct AntiAliasFilter
    {
        float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
        float s0 = 0.0f, s1 = 0.0f;
    };
    AntiAliasFilter aa;
    int downsampleRatio = 8;
    int downsampleCounter = 0;

    bool unvoiced = true;
    juce::int64 voicedCount = 0;
    int minNoteLength[2] {};
    bool useLatency = false;

    // The delay lines: one entry per internal sample, written when the sample has been
    // analysed and read `delayLength` entries later. The rings are longer than the delay
    // by at least a whole `detectChunk`, so that releasing the tracks can wait until a
    // chunk ends or an entry still to be read is about to change (a short note erased,
    // an octave rescaled). Positions are slots, wrapped with `delayRingMask`.
    static constexpr int detectChunk = 256;
    static constexpr int delayRingSlack = 16; // writes may run this far ahead of the write index
    std::vector<float> delayRing[2];
    int delayRingMask = 0;
    int delayWriteIndex = 0;   // slot of the next entry written
    int delayReadIndex = 0;    // slot read by the oldest sample not yet released

    // Samples analysed but not yet released: `pendingCount` from `pendingStart` in the
    // current chunk's tracks, with the minimum-length gate of each track per sample when
    // the gate is not always open.
    float* pendingTracks[2] {};
    int pendingStart = 0;
    int pendingCount = 0;
    std::uint8_t pendingOpen[2][detectChunk] {};
    int trackingInterval = 5;
    int trackingCounter = 0;
    int delayLength = 0;

    bool octaveTrackingEnabled = true;
    int octaveTimer = 0;
    int octaveMinTime = 0;
    juce::int64 octaveVotes = 0;
    float octaveThreshold = 0.5f;
    bool octaveUp = false;
    int octaveLookahead = 0;

    // The way back down an octave: every `octaveBelowCheckInterval` tracking steps the
    // difference at the period is compared with the best one over twice its window.
    static constexpr int octaveBelowCheckInterval = 8;
    static constexpr double octaveBelowRatio = 0.25;  // "clearly better": under this fraction of the value at the period
    static constexpr double octaveBelowFloor = 0.0625; // ... whose value is at least this fraction of the tracking threshold
    int octaveBelowCheckCounter = 0;
    int octaveBelowTime = -1; // samples twice the period has been clearly better for, or -1

    // The widest tracking window (N at most 21).
    static constexpr int maxTrackingWindow = 21;

    double period = -1.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PitchDetector2)
};
