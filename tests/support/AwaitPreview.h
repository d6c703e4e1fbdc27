#pragma once

#include "codec/CodecPreviewWorker.h"

#include <chrono>
#include <thread>

namespace testsupport
{
    // Polls until the codec preview's worker thread has answered the current
    // request (activePreset no longer 0); false after `limit`.
    inline bool awaitPreviewAnswer (const cw::CodecPreviewWorker& worker,
                                    std::chrono::milliseconds limit = std::chrono::seconds (20))
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;

        while (worker.activePreset() == 0)
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;

            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }

        return true;
    }

    // Polls until the worker thread has taken every frame written so far.
    inline bool awaitWorkerCaughtUp (const cw::CodecPreviewWorker& worker,
                                     std::chrono::milliseconds limit = std::chrono::seconds (20))
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;

        while (worker.readPosition.load (std::memory_order_acquire) != worker.writePosition.load (std::memory_order_acquire))
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;

            std::this_thread::sleep_for (std::chrono::microseconds (100));
        }

        return true;
    }
}
