// Component states through the path a host calls: IComponent::setState on
// the module's own component (the framework's VST3 wrapper and our
// processor, linked in), from a host stream that may or may not tell its
// size, may hand the bytes over in pieces, and may lie about what a read
// wrote or never end.
//
// Input: one byte of stream behaviour and starting state, a byte naming
// the read that lies where one does, then the state.
// Properties, for every input:
// - a state setState refuses leaves getState exactly as it was;
// - a stream that lied (a count below 0 or past the request) or never
//   ends is refused;
// - otherwise what getState gives afterwards is what the state's format
//   says restoring it over the starting state gives
//   (componentstates::restore), so a state today's build saved restores
//   exactly, and a tail that does not fit is refused;
// - getState always gives a well-formed state, which restores to itself.
// Runs with -max_len past the deepest tree of the state table (16 MiB).
#include "tests/fuzz/FuzzSupport.h"
#include "tests/support/ComponentStates.h"
#include "tests/support/HostStream.h"
#include "tests/support/Vst3Component.h"

#include <cstdint>
#include <limits>

namespace
{

using namespace Steinberg;
using fuzzsupport::check;
namespace cs = componentstates;

Vst::IComponent& theComponent()
{
    auto* component = cs::factoryComponent();
    check (component != nullptr);
    return *component;
}

cs::Bytes getState()
{
    const auto saved = cs::savedState (theComponent());
    check (saved.has_value());
    return *saved;
}

cs::Restored setState (const std::uint8_t* data, std::size_t size, const cs::StreamBehaviour& behaviour)
{
    return cs::restoreState (theComponent(), data, size, behaviour);
}

} // namespace

extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv)
{
    fuzzsupport::addDictionaryAndSeeds (argc, argv, MORVANIX_VST3_STATE_DICT, { MORVANIX_VST3_STATE_SEEDS });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;

    // Bit 0: the stream tells its size. Bits 1-2: the largest piece a read
    // hands over. Bit 3: the starting state. Bits 4-6: how the stream lies:
    // 1-4 a count, on the read the next byte names; 5 it never ends; 0, 6
    // and 7 it does not lie.
    const auto mode = data[0];
    static constexpr int32 pieces[] { 1 << 30, 1, 7, 4096 };
    cs::StreamBehaviour behaviour;
    behaviour.tellsSize = (mode & 1) != 0;
    behaviour.piece = pieces[(mode >> 1) & 3];

    const auto start = (mode & 8) != 0 ? cs::saved (true, 100, true) : cs::saved (false, 0, false);
    const auto lie = (mode >> 4) & 7;
    std::size_t skip = 1;

    if (lie == 5)
    {
        behaviour.endless = true;
        behaviour.tellsSize = false;
    }
    else if (lie >= 1 && lie <= 4)
    {
        if (size < 2)
            return 0;

        const int read = data[1];
        skip = 2;
        behaviour.lie = lie == 1 ? cs::CountLie::exactly (-1, read)
                      : lie == 2 ? cs::CountLie::exactly (std::numeric_limits<int32>::min(), read)
                      : lie == 3 ? cs::CountLie::pastRequest (1, read)
                                 : cs::CountLie::exactly (std::numeric_limits<int32>::max(), read);
    }

    check (setState (start.data(), start.size(), {}).result == kResultTrue);
    check (getState() == start);

    const auto* state = data + skip;
    const auto stateSize = size - skip;
    const auto restored = setState (state, stateSize, behaviour);
    const auto after = getState();

    if (restored.lied || behaviour.endless)
    {
        check (restored.result == kResultFalse);
        check (after == start);
        return 0;
    }

    // An empty stream gives the wrapper nothing to read: refused, unchanged.
    const auto expected = cs::restore (start, state, stateSize);
    check ((restored.result == kResultTrue) == (expected.accepted && stateSize > 0));
    check (after == expected.saved);

    // The same stream, truthful this time.
    behaviour.lie = {};
    check (setState (after.data(), after.size(), behaviour).result == kResultTrue);
    check (getState() == after);
    return 0;
}
