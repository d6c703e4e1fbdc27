/*
 * Makes a windowed-sinc test click and locates it in a codec's output by correlating with the same
 * click. The template is rebuilt with click() itself, so clickPosition() needs the centre, rate
 * and cutoff the signal was made with.
 */
#include "ClickSignal.h"

#include "plugin/CodecPresets.h"

#include <cmath>

namespace cw::test
{

namespace
{
    constexpr double pi = 3.14159265358979323846;
}

float click (int64_t frame, double centre, int rate, double cutoff)
{
    const double t = (double (frame) - centre) / rate;
    const double halfWidth = 0.002;

    if (std::abs (t) >= halfWidth)
        return 0.0f;

    const double x = 2.0 * cutoff * t;
    // At the exact centre the quotient would be 0 / 0; its limit is 1.
    const double sinc = x == 0.0 ? 1.0 : std::sin (pi * x) / (pi * x);
    return float (0.5 * sinc * 0.5 * (1.0 + std::cos (pi * t / halfWidth)));
}

double clickPosition (const std::vector<float>& out, double clickAt, int rate, double cutoff, double expected)
{
    const auto first = int64_t (std::floor (clickAt - 0.002 * rate));
    const auto last = int64_t (std::ceil (clickAt + 0.002 * rate));
    std::vector<float> shape;

    for (int64_t k = first; k <= last; ++k)
        shape.push_back (click (k, clickAt, rate, cutoff));

    auto correlation = [&] (int64_t lag)
    {
        double sum = 0.0;

        for (size_t k = 0; k < shape.size(); ++k)
        {
            const auto at = first + int64_t (k) + lag;

            // Frames outside the output count as silence, so lags near either end stay valid.
            if (at >= 0 && at < int64_t (out.size()))
                sum += double (shape[k]) * out[size_t (at)];
        }

        return sum;
    };

    const auto centre = int64_t (std::lround (expected - clickAt));
    const auto reach = int64_t (rate / 20);
    int64_t best = centre - reach;
    double bestValue = correlation (best);

    for (int64_t lag = centre - reach + 1; lag <= centre + reach; ++lag)
    {
        const double value = correlation (lag);

        if (value > bestValue)
        {
            best = lag;
            bestValue = value;
        }
    }

    const double a = correlation (best - 1), b = bestValue, c = correlation (best + 1);
    const double denominator = a - 2.0 * b + c;
    // Vertex of the parabola through the peak and its neighbours: a = 1, b = 4, c = 3 gives 0.5 *
    // -2 / -4 = 0.25 frames later. Three points in a line have no vertex and add no shift.
    return clickAt + double (best) + (denominator != 0.0 ? 0.5 * (a - c) / denominator : 0.0);
}

int codecRateOf (int preset, int rate)
{
    const auto& row = codecPresets[preset];

    switch (row.kind)
    {
        case CodecKind::linearPcm:  return row.rateHz;
        case CodecKind::opus:       return 48000;
        case CodecKind::g711MuLaw:
        case CodecKind::g711ALaw:   return 8000;
        // A host at 96000 gives 48000, one at 88200 gives 44100.
        default:                    return rate % 48000 == 0 ? 48000 : 44100;
    }
}

} // namespace cw::test
