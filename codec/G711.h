#pragma once

#include <cstdint>

namespace cw
{

// G.711 code words (ITU-T layout). The encoders take the magnitude of a
// negative sample as -s, so a negative sample exactly on a quantisation
// boundary may give the neighbouring code word, and μ-law never emits 0x00
// (0x02 instead). [any thread] pure, no allocation
uint8_t encodeMuLaw (int16_t s) noexcept;
int16_t decodeMuLaw (uint8_t code) noexcept;

// A-law decodes silence (0xD5) as +8. [any thread] pure, no allocation
uint8_t encodeALaw (int16_t s) noexcept;
int16_t decodeALaw (uint8_t code) noexcept;

} // namespace cw
