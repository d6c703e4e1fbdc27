#pragma once

#include <atomic>
#include <cstdint>

namespace cw
{

// Seam: the codec preview worker (its rings, worker thread and codec
// instances) is built by the codec preview core issue, which replaces this
// class. Until then nothing can be requested: there is no worker thread,
// no request tag is ever answered, and activePreset() reports 0.
class CodecPreviewWorker
{
public:
    CodecPreviewWorker() = default;
    CodecPreviewWorker (const CodecPreviewWorker&) = delete;
    CodecPreviewWorker& operator= (const CodecPreviewWorker&) = delete;

    // [any thread] wait-free: the preset in force for the current request
    // (0 = nothing requested or no answer yet).
    int activePreset() const noexcept { return 0; }

    // Read by the process path; written only by the worker once it exists.
    std::atomic<uint64_t> requestTag { 0 };
    std::atomic<uint64_t> status { 0 };
    std::atomic<uint32_t> startupTarget { 0 };
};

} // namespace cw
