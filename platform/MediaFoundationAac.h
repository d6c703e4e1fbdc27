#pragma once

namespace cw
{

class MfRuntime;

// Whether the system's AAC encoder and decoder transforms can run the AAC-LC
// preview: the runtime module in the system folder and both transform
// classes registered. Computed once per process on the first call (a
// function-local static; other callers wait for it) through
// mediaFoundationRuntime(). May take a while the first time; never call it
// on the audio thread. [message, link or worker thread]
bool isMediaFoundationAacAvailable() noexcept;

// The probe's body on a given runtime, uncached: every failing step gives
// false. [any thread]
bool probeMediaFoundationAac (MfRuntime& runtime) noexcept;

} // namespace cw
