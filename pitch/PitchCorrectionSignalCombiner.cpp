/*
 * Divides the period on channel 0 by the ratio on channel 1, in place: a period of 200 with a
 * ratio of 1.25 becomes 160.
 */
#include "pitch/PitchCorrectionSignalCombiner.h"

#if defined(__SSE2__)
 #include <xmmintrin.h>
#endif

PitchCorrectionSignalCombiner::PitchCorrectionSignalCombiner()
    : qolt::Processor (1, 1)
{
    setName ("pitchCorrectionSignalCombiner");
}

void PitchCorrectionSignalCombiner::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    if (buffer.getNumChannels() < 2 || isSampleRateRefused())
        return; // the period track passes

    auto* periods = buffer.getWritePointer (0);
    const auto* ratios = buffer.getReadPointer (1);
    const int numSamples = buffer.getNumSamples();
    int i = 0;

#if defined(__SSE2__)
    // Four samples at a time: the quotient where both are above 0, the period elsewhere.
    const auto zero = _mm_setzero_ps();

    for (; i + 4 <= numSamples; i += 4)
    {
        const auto p = _mm_loadu_ps (periods + i);
        const auto r = _mm_loadu_ps (ratios + i);
        // Comparisons with NaN are false, so such lanes keep their period. Lanes with a zero ratio
        // are divided too, but the mask discards the quotient.
        const auto both = _mm_and_ps (_mm_cmpgt_ps (p, zero), _mm_cmpgt_ps (r, zero));
        _mm_storeu_ps (periods + i, _mm_or_ps (_mm_and_ps (both, _mm_div_ps (p, r)), _mm_andnot_ps (both, p)));
    }
#endif

    // Finishes the last zero to three samples, or the whole block without SSE2.
    for (; i < numSamples; ++i)
        if (periods[i] > 0.0f && ratios[i] > 0.0f)
            periods[i] /= ratios[i];
}
