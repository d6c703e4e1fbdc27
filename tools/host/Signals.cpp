/*
 * Maps signal names to enum values and fills stereo buffers with the chosen waveform. Nothing is
 * kept between calls, since the noise generator runs on a local copy of the seed.
 */
#include "Signals.h"

#include "CommandLine.h"

#include <cmath>

namespace host
{

Signal signalFromName (const std::string& name)
{
    if (name == "sine")    return Signal::sine;
    if (name == "impulse") return Signal::impulse;
    if (name == "noise")   return Signal::noise;
    if (name == "ramp")    return Signal::ramp;

    throw UsageError ("unknown signal '" + name + "' (sine, impulse, noise or ramp)");
}

// splitmix64: small, well mixed, and defined here so the noise never changes
// with a library version.
static std::uint64_t nextRandom (std::uint64_t& state)
{
    // Only this addition advances the state; the lines below mix a copy. Unsigned arithmetic wraps
    // by definition, and the algorithm relies on it.
    auto z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

juce::AudioBuffer<float> generateSignal (Signal signal, double sampleRate, int numFrames, std::uint64_t seed)
{
    juce::AudioBuffer<float> buffer (2, numFrames);
    // A new AudioBuffer is not zeroed, and the impulse case writes frame 0 only.
    buffer.clear();
    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getWritePointer (1);

    switch (signal)
    {
        case Signal::sine:
        {
            const auto twoPi = 2.0 * juce::MathConstants<double>::pi;

            for (int n = 0; n < numFrames; ++n)
            {
                // Computed from n each time, so rounding errors do not add up over a long buffer.
                const auto t = (double) n / sampleRate;
                left[n]  = (float) (0.5 * std::sin (twoPi * 997.0 * t));
                right[n] = (float) (0.5 * std::sin (twoPi * 1499.0 * t));
            }
            break;
        }

        case Signal::impulse:
            if (numFrames > 0)
                left[0] = right[0] = 1.0f;
            break;

        case Signal::noise:
        {
            auto state = seed;

            // The top 24 bits give every float in [0, 1) a step of 2^-24.
            const auto uniform = [&state] { return (float) (nextRandom (state) >> 40) * 0x1p-24f - 0.5f; };

            for (int n = 0; n < numFrames; ++n)
            {
                // Both channels draw from one sequence, left first, so swapping these lines would
                // change the signal for a given seed.
                left[n] = uniform();
                right[n] = uniform();
            }
            break;
        }

        case Signal::ramp:
            for (int n = 0; n < numFrames; ++n)
            {
                // A left sample v comes from frame v * 2^24 - 1: 100 * 2^-24 means frame 99.
                left[n] = (float) (n + 1) * 0x1p-24f;
                right[n] = -left[n];
            }
            break;
    }

    return buffer;
}

} // namespace host
