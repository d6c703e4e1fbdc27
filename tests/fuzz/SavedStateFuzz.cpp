// The state reader either accepts exactly the 5-byte "MV" version-1 record
// with align <= 1 and delay <= 250, or reports nothing; an accepted record
// encodes back to the same bytes.
#include "plugin/SavedState.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto state = cw::decodeSavedState (size == 0 ? nullptr : data, size);

    const bool valid = size == cw::savedStateSize && data[0] == 'M' && data[1] == 'V'
                    && data[2] == 1 && data[3] <= 1 && data[4] <= 250;

    if (valid != state.has_value())
        std::abort();

    if (state)
    {
        const auto bytes = cw::encodeSavedState (state->align ? 1.0f : 0.0f, (float) state->delayMs);

        if (std::memcmp (bytes.data(), data, size) != 0)
            std::abort();
    }

    return 0;
}
