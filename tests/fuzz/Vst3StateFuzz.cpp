// Component states through the path a host calls: IComponent::setState on
// the module's own component (the framework's VST3 wrapper and our
// processor, linked in), from a host stream that may or may not tell its
// size and may hand the bytes over in pieces.
//
// Input: one byte of stream behaviour and starting state, then the state.
// Properties, for every input:
// - a state setState refuses leaves getState exactly as it was;
// - what getState gives afterwards is what the state's format says
//   restoring it over the starting state gives (componentstates::restore),
//   so a state today's build saved restores exactly, and a tail that does
//   not fit is refused;
// - getState always gives a well-formed state, which restores to itself.
// Runs with -max_len past the deepest tree of the state table (16 MiB).
#include "tests/fuzz/FuzzSupport.h"
#include "tests/support/ComponentStates.h"

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" Steinberg::IPluginFactory* PLUGIN_API GetPluginFactory();
extern "C" bool ModuleEntry (void*);

namespace
{

using namespace Steinberg;
using fuzzsupport::check;
using componentstates::Bytes;

// A host's stream over one block of bytes: a memory stream that tells its
// size, or one that does not; reads hand over at most `piece` bytes.
class HostStream final : public IBStream, public ISizeableStream
{
public:
    HostStream (const std::uint8_t* data, std::size_t size, bool sizeable, int32 piece)
        : bytes (data, data + size), tellsSize (sizeable), maxPiece (piece) {}

    HostStream() : tellsSize (true), maxPiece (1 << 30) {}

    const Bytes& contents() const noexcept { return bytes; }

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual (iid, IBStream::iid) || FUnknownPrivate::iidEqual (iid, FUnknown::iid))
        {
            *obj = static_cast<IBStream*> (this);
            addRef();
            return kResultOk;
        }

        if (tellsSize && FUnknownPrivate::iidEqual (iid, ISizeableStream::iid))
        {
            *obj = static_cast<ISizeableStream*> (this);
            addRef();
            return kResultOk;
        }

        *obj = nullptr;
        return kNoInterface;
    }

    // Lives on the fuzzer's stack; the count only has to balance.
    uint32 PLUGIN_API addRef() override { return ++references; }
    uint32 PLUGIN_API release() override { return --references; }

    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        const auto available = bytes.size() - std::min (position, bytes.size());
        const auto n = (std::size_t) std::max<int32> (0, std::min ({ numBytes, maxPiece, (int32) std::min<std::size_t> (available, 1u << 30) }));
        if (n > 0)
            std::memcpy (buffer, bytes.data() + position, n);

        position += n;

        if (numBytesRead != nullptr)
            *numBytesRead = (int32) n;

        return kResultTrue;
    }

    tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        if (numBytes < 0)
            return kInvalidArgument;

        const auto* in = static_cast<const std::uint8_t*> (buffer);
        bytes.resize (std::max (bytes.size(), position + (std::size_t) numBytes));
        std::copy (in, in + numBytes, bytes.begin() + (std::ptrdiff_t) position);
        position += (std::size_t) numBytes;

        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;

        return kResultTrue;
    }

    tresult PLUGIN_API seek (int64 pos, int32 mode, int64* result) override
    {
        const auto base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? (int64) position : (int64) bytes.size();

        if (base + pos < 0)
            return kResultFalse;

        position = (std::size_t) (base + pos);

        if (result != nullptr)
            *result = (int64) position;

        return kResultTrue;
    }

    tresult PLUGIN_API tell (int64* pos) override
    {
        if (pos != nullptr)
            *pos = (int64) position;

        return kResultTrue;
    }

    tresult PLUGIN_API getStreamSize (int64& size) override
    {
        size = (int64) bytes.size();
        return kResultTrue;
    }

    tresult PLUGIN_API setStreamSize (int64) override { return kNotImplemented; }

private:
    Bytes bytes;
    std::size_t position = 0;
    bool tellsSize;
    int32 maxPiece;
    uint32 references = 1;
};

// The module and its component live as long as the process, as in a host
// that keeps the plug-in loaded.
IPluginFactory* factory = nullptr;
Vst::IComponent* component = nullptr;

Vst::IComponent& theComponent()
{
    if (component != nullptr)
        return *component;

    check (ModuleEntry (nullptr));
    factory = GetPluginFactory();
    check (factory != nullptr);

    for (int32 i = 0; i < factory->countClasses() && component == nullptr; ++i)
    {
        PClassInfo info {};

        if (factory->getClassInfo (i, &info) == kResultOk && std::strcmp (info.category, kVstAudioEffectClass) == 0)
        {
            void* object = nullptr;

            if (factory->createInstance (info.cid, Vst::IComponent::iid, &object) == kResultOk)
                component = static_cast<Vst::IComponent*> (object);
        }
    }

    check (component != nullptr);
    check (component->initialize (nullptr) == kResultOk);
    return *component;
}

Bytes getState()
{
    HostStream out;
    check (theComponent().getState (&out) == kResultTrue);
    return out.contents();
}

tresult setState (const std::uint8_t* data, std::size_t size, bool sizeable, int32 piece)
{
    HostStream in (data, size, sizeable, piece);
    return theComponent().setState (&in);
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
    // hands over. Bit 3: the starting state.
    const auto mode = data[0];
    const bool sizeable = (mode & 1) != 0;
    static constexpr int32 pieces[] { 1 << 30, 1, 7, 4096 };
    const auto piece = pieces[(mode >> 1) & 3];
    const auto start = (mode & 8) != 0 ? componentstates::saved (true, 100, true)
                                       : componentstates::saved (false, 0, false);

    check (setState (start.data(), start.size(), true, pieces[0]) == kResultTrue);
    check (getState() == start);

    const auto* state = data + 1;
    const auto stateSize = size - 1;
    const auto expected = componentstates::restore (start, state, stateSize);
    const auto result = setState (state, stateSize, sizeable, piece);
    const auto after = getState();

    // An empty stream gives the wrapper nothing to read: refused, unchanged.
    check ((result == kResultTrue) == (expected.accepted && stateSize > 0));
    check (after == expected.saved);

    check (setState (after.data(), after.size(), sizeable, piece) == kResultTrue);
    check (getState() == after);
    return 0;
}
