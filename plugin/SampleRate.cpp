/*
 * Converts a host rate to int only after its checks have passed.
 */
#include "SampleRate.h"

#include <cmath>

namespace cw
{

int usableSampleRate (double hz) noexcept
{
    if (! std::isfinite (hz) || hz < 8000.0 || hz > 192000.0 || std::floor (hz) != hz)
        return 0;

    return int (hz);
}

} // namespace cw
