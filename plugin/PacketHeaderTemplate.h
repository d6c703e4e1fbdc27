#pragma once

#include "BarBeatTracker.h"
#include "LinkPacket.h"
#include "PlayHead.h"

#include <cstdint>

namespace cw
{

// The header's code for a host frame rate (base fps, x 1/1.001 pulldown,
// drop-frame); 0 for anything the app does not know.
uint32_t frameRateCode (const PlayHeadPosition::FrameRate& rate) noexcept;

// The edit origin as a frame count: fps x seconds rounded half away from
// zero, fps being the base rate divided by 1.001 under pulldown. 0 when the
// product is not finite or has no int64 value.
int64_t timecodeOriginFrames (const PlayHeadPosition::FrameRate& rate, double editOriginSeconds) noexcept;

// The header template of one host block: magic and tag, the steady-clock
// time nowNs, the transport flags and position, the frame rate and the
// tracker's bar/beat word. position is null when the host gave none; the
// tracker then forgets its last bar and predictions. frames, sampleRate and
// the 0x02 route bit are the engine's to fill (frames and rate stay 0 here).
// [audio thread] wait-free, no allocation
LinkPacketHeader buildHeaderTemplate (const PlayHeadPosition* position, uint64_t nowNs,
                                      BarBeatTracker& tracker, int frames, int sampleRate) noexcept;

} // namespace cw
