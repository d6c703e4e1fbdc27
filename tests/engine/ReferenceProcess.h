#pragma once

#include "plugin/Engine.h"

namespace cw::test
{

// The engine's block processing written frame by frame, as directly from
// the process path's rules as possible, on the same engine fields. The
// engine's own processBlock renders runs at rest as block copies; the
// differential test holds the two to bit-identical output and state.
void referenceProcessBlock (Engine& e, const float* const in[2], float* const out[2], int frames, LinkPacketHeader& header);

} // namespace cw::test
