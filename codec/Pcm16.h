#pragma once

#include <cmath>
#include <cstdint>

namespace cw
{

// A float sample as the 16-bit integer the telephony codecs work on: -1 and
// below give -32768, 1 and above 32767, otherwise the nearest integer to
// x * 32768, ties to even (the default rounding mode, which the codec worker
// never changes). NaN gives 0; the codec stage refuses NaN before this.
// [any thread] pure, no allocation
inline int16_t toPcm16 (float x) noexcept
{
    if (x <= -1.0f)
        return -32768;

    if (x >= 1.0f)
        return 32767;

    if (std::isnan (x))
        return 0;

    const float scaled = std::nearbyint (x * 32768.0f);
    return int16_t (scaled > 32767.0f ? 32767.0f : scaled);
}

} // namespace cw
