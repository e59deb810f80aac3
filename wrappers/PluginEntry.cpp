/*
 * Creates the processor and runs its init before handing it over.
 */
#include "core/CorvanAudioProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    auto* processor = new CorvanAudioProcessor();
    processor->init();
    return processor;
}
