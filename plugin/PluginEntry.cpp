#include "Params.h"

// Factory hook the VST3 wrapper calls to create the processor.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new Params();
}
