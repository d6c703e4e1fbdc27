/*
 * Changes the sample rate by weighing the latest input frames with a filter table chosen for each
 * output's position between two inputs. configure builds the tables and the history, process walks
 * the input and keeps its position in historyIndex and phaseAccumulator, so a stream may be cut
 * into calls of any size. Equal rates leave the tables empty, and process then returns before it
 * touches them.
 */
#include "PolyphaseResampler.h"

#include <algorithm>
#include <cmath>

namespace cw
{

uint32_t greatestCommonDivisor (uint32_t a, uint32_t b) noexcept
{
    // Euclid's algorithm: 48000 and 44100 leave 3900, 1200, 300 and 0, so the result is 300.
    while (b != 0)
    {
        const uint32_t r = a % b;
        a = b;
        b = r;
    }

    return a;
}

bool PolyphaseResampler::configure (uint32_t in, uint32_t out)
{
    inRate = 0;
    outRate = 0;
    taps = 0;
    phases = 0;
    historyIndex = 0;
    phaseAccumulator = 0;
    coefficients.clear();
    history.clear();

    // A zero rate would stall the phase accumulator (or divide by zero in
    // the design), and the range bounds the size of the tables.
    if (in < minRate || in > maxRate || out < minRate || out > maxRate)
        return false;

    inRate = in;
    outRate = out;

    if (in == out)
        return true;

    // Below 1 when converting down: the pass band narrows to the output's
    // Nyquist and the filter widens in proportion.
    const double ratio = std::min (double (out) / double (in), 1.0);
    // 48000 to 44100 gives 40 / 0.91875, rounded up to 44, so 88 taps, and 44100 / 300 = 147
    // phases. Converting up gives 80 taps.
    taps = 2 * uint32_t (std::ceil (40.0 / ratio));
    phases = std::min (out / greatestCommonDivisor (in, out), maxPhases);

    history.assign (size_t (4) * taps, 0.0f);
    // One table more than phases, because rounding to the nearest phase in process can give l =
    // phases.
    coefficients.assign (size_t (phases + 1) * taps, 0.0f);

    const double pi = 3.14159265358979323846;
    const double cutoff = 0.935 * ratio;   // fraction of the input Nyquist band

    for (uint32_t l = 0; l <= phases; ++l)
    {
        float* table = coefficients.data() + size_t (l) * taps;
        double sum = 0.0;

        for (uint32_t i = 0; i < taps; ++i)
        {
            // Distance from the filter's centre in input frames, within plus or minus taps / 2;
            // each table shifts it by a further 1 / phases.
            const double x = double (i) - double (taps) * 0.5 + double (l) / double (phases);
            const double w = pi * x;
            const double a = 2.0 * w / double (taps);
            const double window = 0.42 + 0.5 * std::cos (a) + 0.08 * std::cos (2.0 * a);
            // At x = 0 the quotient would be 0 / 0; cutoff is its limit there.
            const double s = x == 0.0 ? cutoff : std::sin (cutoff * w) / w;

            table[i] = float (window * s);
            sum += double (table[i]);
        }

        // Unity gain at 0 Hz for every phase.
        const float norm = float (sum);

        for (uint32_t i = 0; i < taps; ++i)
            table[i] /= norm;
    }

    return true;
}

const float* PolyphaseResampler::getCoefficients (uint32_t l) const noexcept
{
    if (coefficients.empty() || l > phases)
        return nullptr;

    return coefficients.data() + size_t (l) * taps;
}

void PolyphaseResampler::reset() noexcept
{
    historyIndex = 0;
    phaseAccumulator = 0;
    std::fill (history.begin(), history.end(), 0.0f);
}

bool PolyphaseResampler::process (const float* frames, int count, CodecChainNext next)
{
    if (count < 0 || (count > 0 && frames == nullptr))
        return false;

    if (inRate == outRate)
        return next (frames, count);

    float block[2 * blockFrames];
    int blockFill = 0;
    float* const hist = history.data();

    for (int n = 0; n < count; ++n)
    {
        // The index steps backwards, so recent[2 * k] is the left sample k frames before the
        // newest. Each frame is written twice, taps apart, so that the taps frames from
        // historyIndex on lie in one piece without a wrap.
        historyIndex = (historyIndex == 0 ? taps : historyIndex) - 1;

        const float left = frames[2 * n];
        const float right = frames[2 * n + 1];
        hist[2 * historyIndex] = left;
        hist[2 * historyIndex + 1] = right;
        hist[2 * (historyIndex + taps)] = left;
        hist[2 * (historyIndex + taps) + 1] = right;

        const float* const recent = hist + 2 * historyIndex;

        // Runs once for each output due before the next input: 8000 to 16000 gives two per input,
        // 48000 to 24000 one for every second input.
        while (phaseAccumulator < outRate)
        {
            // Nearest table; exact whenever phases = outRate / gcd.
            const uint64_t l = (uint64_t (phaseAccumulator) * phases + outRate / 2) / outRate;
            // For 44100 to 48000, an accumulator of 44100 with 160 phases picks table 147.
            const float* const c = coefficients.data() + l * taps;

            double sumLeft = 0.0;
            double sumRight = 0.0;

            for (uint32_t k = 0; k < taps; ++k)
            {
                sumLeft += double (c[k] * recent[2 * k]);
                sumRight += double (c[k] * recent[2 * k + 1]);
            }

            block[2 * blockFill] = float (sumLeft);
            block[2 * blockFill + 1] = float (sumRight);

            if (++blockFill == blockFrames)
            {
                blockFill = 0;

                if (! next (block, blockFrames))
                    return false;
            }

            phaseAccumulator += inRate;
        }

        phaseAccumulator -= outRate;
    }

    // The block is local, so its remainder must go out now. A call that leaves nothing over
    // succeeds without another call to next.
    return blockFill == 0 || next (block, blockFill);
}

} // namespace cw
