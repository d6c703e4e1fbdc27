#pragma once

namespace cw
{

// The host rate as the engine stores it: a whole number of Hz from 8000 to
// 192000, else 0 (unusable).
int usableSampleRate (double hz) noexcept;

} // namespace cw
