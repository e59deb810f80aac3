#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <vector>

/** Grain engine of the PSOLA pitch and formant shifter.

    Analysis marks follow the input's pitch (one per period of the period track);
    synthesis marks follow the pitch times the pitch ratio. Every synthesis mark lays
    down one grain: two input periods between three consecutive analysis marks, Hann
    windowed and read back at the formant ratio. Grains are overlap-added into the
    output, and a ramped dry gain cross-fades to the input delayed by the latency.

    A note's marks start on its first voiced sample (analysis and synthesis alike), so
    the output of a note depends on the note alone, not on how long the silence before
    it was. While it lasts each analysis mark is drawn a little toward the voice's
    epoch, the centre of the voice's energy in the periods just before it, and the
    synthesis marks move with it by the same time: the grains come to centre on the
    voice's pulses, whatever the detector's timing, while the timing of the output stays
    as it was (only where each grain is cut changes).

    Positions are in samples relative to the current chunk while it is analysed; once
    the chunk has been written into the ring buffer every stored position moves back by
    the chunk length, so that 0 is the sample just past the newest one and position x
    lies at ring index writeIndex + x.

    The output does not depend on how the host cuts the audio into blocks: every
    synthesis mark is served at the sample where it falls, with the analysis marks
    known by then, and analysis marks are kept for as long as a pending synthesis mark
    may still need them.

    All storage is sized by the constructor and prepare(); process() never allocates. */
class PsolaCore
{
public:
    static constexpr int ringSize = 65536;
    static constexpr int ringMask = ringSize - 1;
    static constexpr int hannSize = 16384;

    /** Longest stretch handled in one pass; longer blocks are processed in pieces. */
    static constexpr int maxChunk = 4096;

    /** Capacity of each mark list and of the grain list. */
    static constexpr int markCapacity = 8192;
    static constexpr int maxGrains = 512;

    /** Periods outside this range are clamped: shorter ones would ask for more than
        one mark per sample at the highest pitch ratio, longer grains would outrun the
        ring buffer at the lowest formant ratio. */
    static constexpr double minPeriod = 4.0;
    static constexpr double maxPeriod = 6144.0;

    /** Longest fallback window the history is sized for. */
    static constexpr double maxHistoryMs = 1000.0;

    /** Share of each measured epoch offset by which the marks move: small, so that each
        step is too small to hear and the noise of single measurements averages out
        (a drift is followed within some fifty periods). */
    static constexpr double epochGain = 0.02;

    /** An offset is measured only where the energy's first harmonic is at least this
        share of the energy (a sine or steady noise has no epoch). */
    static constexpr double epochMinimumConcentration = 0.05;

    enum FallbackMode
    {
        lastPitch = 0,
        fixedFrequency = 1
    };

    struct Grain
    {
        bool active = false;
        double start = 0, centre = 0, end = 0;
        int outputStart = 0;
        double readPosition = 0;
    };

    PsolaCore();

    /** Sizes the frequency history and its median scratch for the sample rate. */
    void prepare (double sampleRate);

    /** Clears marks, grains, phases and history (the ring buffer is kept). */
    void resetEngine (int historyCapacity);

    void setLatency (bool accurate, int accurateLatency) noexcept;
    int getLookahead() const noexcept { return lookaheadSamples; }
    bool isAccurate() const noexcept { return accurateMode; }

    void setPitchRatio (double ratio) noexcept { pitchRatio = ratio; }
    double getPitchRatio() const noexcept { return pitchRatio; }

    void setFallbackMode (int mode) noexcept { fallbackMode = mode; }
    void setFallbackFrequency (double cyclesPerSample) noexcept { fallbackFrequency = cyclesPerSample; }
    double getFallbackFrequency() const noexcept { return fallbackFrequency; }

    /** Formant ratio: 10 ms ramps of `rampLength` samples. */
    void resetFormantRatio (int rampLength, double ratio) noexcept;
    void setFormantRatioTarget (double ratio) noexcept { formantRatio.setTargetValue (ratio); }
    double getFormantRatioTarget() const noexcept { return formantRatio.getTargetValue(); }

    /** Dry gain: 1 = the delayed input, 0 = the grains. */
    void resetDryGain (int rampLength, float target) noexcept;
    void setDryTarget (float target) noexcept { dryMixGain.setTargetValue (target); }
    float getDryTarget() const noexcept { return dryMixGain.getTargetValue(); }

    /** True while the output is the delayed input alone (dry gain steady at 1). Marks and
        grains are still kept current then, so a shift starts without a gap. */
    bool isTransparent() const noexcept { return ! dryMixGain.isSmoothing() && dryMixGain.getCurrentValue() == 1.0f; }

    /** Test hook: render the grains even while transparent (the general path). */
    void setRenderWhileTransparent (bool shouldRender) noexcept { renderWhileTransparent = shouldRender; }

    /** Test hook: make the marks one sample at a time (what the run-wise marks match). */
    void setPerSampleMarks (bool shouldUse) noexcept { perSampleMarks = shouldUse; }

    /** Analyses one chunk (n <= maxChunk): makes marks from the period track (null =
        unvoiced), lays down grains, writes the input (left, right) into the ring and
        replaces it with the rendered grains. While transparent the grains are moved on
        without being rendered and the chunk is left as it is: mixDry replaces it. */
    void process (float* left, float* right, const float* period, int n, bool resetPhaseOnVoicing) noexcept;

    /** Mixes the input delayed by the latency into the chunk just processed. */
    void mixDry (float* left, float* right, int n) noexcept;

    /** Delay of the dry path in samples: lookaheadSamples + 5. */
    int getLatencySamples() const noexcept { return lookaheadSamples + readOffset; }

    int getNumActiveGrains() const noexcept { return numGrains; }
    int getNumAnalysisMarks() const noexcept { return numAnalysis; }

    static constexpr int readOffset = 5;

    /** Hann window of hannSize entries scaled to a mean of 1 (first and last 0). */
    static std::vector<float> makeHannWindowTable();

    /** Replaces NaN and infinite samples by 0, so that one bad sample cannot stick in
        a filter state or the ring buffer. */
    static void replaceNonFinite (float* samples, int n) noexcept;

private:
    double frequencyFor (float period) noexcept;
    [[gnu::noinline]] double unvoicedFrequency() noexcept;
    double medianOfHistory() noexcept;
    void makeMarks (const float* period, int n, bool resetPhaseOnVoicing) noexcept;
    [[gnu::noinline]] int placeMarks (int sample, double f, bool voiced, int due) noexcept;
    void placeAnalysisMark (int sample, double f, bool voiced) noexcept;
    /** A note's start restarts both mark sequences on its first sample; with the phase
        reset on, so does its end. */
    static bool restartsMarks (bool wasVoiced, bool voiced, bool resetPhaseOnVoicing) noexcept
    {
        return voiced ? ! wasVoiced : (resetPhaseOnVoicing && wasVoiced);
    }
    bool epochOffset (double mark, double period, double& offset) const noexcept;
    float ringEnergy (int position, int count) const noexcept;
    void makeMarksPerSample (const float* period, int n, bool resetPhaseOnVoicing) noexcept;
    void pushHistory (const double* values, int count) noexcept;
    void serveSynthesisMark (double d, int sample) noexcept;
    void trimAnalysisMarks (int n) noexcept;
    void renderGrains (float* left, float* right, int n) noexcept;
    void advanceGrains (int n) noexcept;
    bool advanceExactly (Grain& grain, int steps) noexcept;
    void packGrains (int n) noexcept;

    // Ring buffer of the input (two channels).
    std::vector<float> ringBuffer[2];
    int writeIndex = 0;
    int chunkStart = 0; // ring index of the current chunk's first sample

    std::vector<float> hannWindow;

    double sampleRate = 44100.0;
    double analysisPhase = 0, synthesisPhase = 0;
    double pitchRatio = 1.0;
    double fallbackFrequency = 0.01;
    int fallbackMode = lastPitch;
    bool accurateMode = true;
    int lookaheadSamples = 0;
    float previousPeriod = -1.0f;

    juce::SmoothedValue<double, juce::ValueSmoothingTypes::Linear> formantRatio { 1.0 };
    std::vector<double> formantRatioPerSample;
    bool unitFormantRatio = true; // every entry of formantRatioPerSample is 1
    double steadyFormantRatio = 0.0; // the value of its first steadyFormantLength entries
    int steadyFormantLength = 0;
    std::vector<double> frequencies; // per sample of the chunk, 0 where unvoiced
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> dryMixGain { 0.0f };

    // Recent voiced frequencies (cycles per sample), circular once full.
    std::vector<double> frequencyHistory, medianScratch;
    int historySize = 0, historyWriteIndex = 0, historyCapacity = 1;
    double cachedMedian = -1.0;
    // The frequency of the last voiced period: the period track holds each value for
    // many samples, and this saves the division on each of them.
    float lastVoicedPeriod = -1.0f;
    double lastVoicedFrequency = 0.0;

    // Analysis marks in increasing order (a plain array, trimmed from the front).
    std::vector<double> analysisMarks;
    int numAnalysis = 0;

    // Synthesis marks not yet due, first in first out.
    std::vector<double> synthesisMarks;
    int synthesisHead = 0, numSynthesis = 0;

    // Active grains are kept packed at the front.
    std::vector<Grain> grains;
    int numGrains = 0;

    bool renderWhileTransparent = false;
    bool perSampleMarks = false;
};
