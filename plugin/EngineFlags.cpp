/*
 * Changes one bit of the shared flags word by compare-and-swap, retrying from the reloaded word
 * when another thread got in first.
 */
#include "EngineFlags.h"

namespace cw
{

bool FlagBit::change (bool on) noexcept
{
    auto w = word->load (std::memory_order_seq_cst);

    for (;;)
    {
        if (isSetIn (w) == on)
            return false;

        const auto next = ((w + flag::serialStep) & ~mask) | (on ? mask : 0);

        if (word->compare_exchange_weak (w, next, std::memory_order_seq_cst))
            return true;
    }
}

} // namespace cw
