#pragma once

namespace cw
{

// Whether the system's AAC encoder and decoder transforms can run the AAC-LC
// preview. May take a while on the first call; never call it on the audio
// thread. Callers cache the answer once per process (unavailableCodecGroups).
// [message, link or worker thread]
bool isMediaFoundationAacAvailable() noexcept;

} // namespace cw
