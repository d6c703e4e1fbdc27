#pragma once

// A host's IBStream over one block of bytes, as a DAW hands a project's
// component state to IComponent::setState or takes one from getState. It
// may or may not tell its size, may hand the bytes over in pieces, and may
// behave as a broken or hostile host does: report a count that is not what
// it wrote, a size that is not its own, never end, or throw. Used by the
// state fuzzer and the stream table.

#include "tests/support/ComponentStates.h"

#include <pluginterfaces/base/ibstream.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <optional>

namespace componentstates
{

// The count one read reports instead of the bytes it wrote.
struct CountLie
{
    enum class Kind
    {
        none,
        exactly,     // `amount`, whatever was asked and written
        pastRequest, // what the read was asked for, plus `amount`
        pastWritten  // what it wrote, plus `amount`
    };

    Kind kind = Kind::none;
    std::int32_t amount = 0;
    int read = 0; // the read that lies, counted from 0 over the stream's life

    static CountLie exactly (std::int32_t count, int read) { return { Kind::exactly, count, read }; }
    static CountLie pastRequest (std::int32_t extra, int read) { return { Kind::pastRequest, extra, read }; }
    static CountLie pastWritten (std::int32_t extra, int read) { return { Kind::pastWritten, extra, read }; }
};

struct StreamBehaviour
{
    bool tellsSize = true;                   // offers ISizeableStream
    std::int32_t piece = 1 << 30;            // the most bytes one read hands over
    std::optional<std::int64_t> statedSize;  // what getStreamSize says, if not the content's size
    CountLie lie;
    bool endless = false;                    // after the content, zeros for ever
    bool failsAtEnd = false;                 // a read at the end reports kResultFalse (with 0 bytes)
    int throwsOnRead = -1;                   // this read throws std::bad_alloc, as a host out of memory might
    bool throwsOnWrite = false;              // so does every write
};

class HostStream final : public Steinberg::IBStream, public Steinberg::ISizeableStream
{
public:
    using int32 = Steinberg::int32;
    using int64 = Steinberg::int64;
    using tresult = Steinberg::tresult;

    HostStream (const std::uint8_t* data, std::size_t size, StreamBehaviour b = {})
        : bytes (data, data + size), behaviour (b) {}

    // An empty stream for getState to write into.
    HostStream() = default;

    const Bytes& contents() const noexcept { return bytes; }
    bool lied() const noexcept { return toldLie; }
    std::uint64_t bytesHandedOver() const noexcept { return handedOver; }

    tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** obj) override
    {
        using namespace Steinberg;

        if (FUnknownPrivate::iidEqual (iid, IBStream::iid) || FUnknownPrivate::iidEqual (iid, FUnknown::iid))
        {
            *obj = static_cast<IBStream*> (this);
            addRef();
            return kResultOk;
        }

        if (behaviour.tellsSize && FUnknownPrivate::iidEqual (iid, ISizeableStream::iid))
        {
            *obj = static_cast<ISizeableStream*> (this);
            addRef();
            return kResultOk;
        }

        *obj = nullptr;
        return kNoInterface;
    }

    // Lives on the caller's stack; the count only has to balance.
    Steinberg::uint32 PLUGIN_API addRef() override { return ++references; }
    Steinberg::uint32 PLUGIN_API release() override { return --references; }

    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        const int thisRead = reads++;

        if (thisRead == behaviour.throwsOnRead)
            throw std::bad_alloc();

        const auto asked = std::max<int32> (0, numBytes);
        const auto available = position < bytes.size() ? bytes.size() - position : std::size_t (0);
        std::size_t n = 0;

        if (available > 0)
        {
            n = std::min ({ std::size_t (asked), std::size_t (behaviour.piece), available });
            std::memcpy (buffer, bytes.data() + position, n);
        }
        else if (behaviour.endless)
        {
            // Past the content the stream goes on in whole requests, so
            // that reading it to any limit stays quick.
            n = std::size_t (asked);
            std::memset (buffer, 0, n);
        }

        position += n;
        handedOver += n;

        const bool atEnd = n == 0 && ! behaviour.endless;
        const auto result = atEnd && behaviour.failsAtEnd ? Steinberg::kResultFalse : Steinberg::kResultTrue;

        if (numBytesRead != nullptr)
            *numBytesRead = reported (thisRead, asked, int32 (n));

        return result;
    }

    tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        if (behaviour.throwsOnWrite)
            throw std::bad_alloc();

        if (numBytes < 0 || buffer == nullptr)
            return Steinberg::kInvalidArgument;

        const auto* in = static_cast<const std::uint8_t*> (buffer);
        bytes.resize (std::max (bytes.size(), position + std::size_t (numBytes)));
        std::copy (in, in + numBytes, bytes.begin() + std::ptrdiff_t (position));
        position += std::size_t (numBytes);

        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;

        return Steinberg::kResultTrue;
    }

    tresult PLUGIN_API seek (int64 pos, int32 mode, int64* result) override
    {
        const auto base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? int64 (position) : int64 (bytes.size());

        if (pos < -base || pos > std::numeric_limits<int64>::max() - base)
            return Steinberg::kResultFalse;

        position = std::size_t (base + pos);

        if (result != nullptr)
            *result = int64 (position);

        return Steinberg::kResultTrue;
    }

    tresult PLUGIN_API tell (int64* pos) override
    {
        if (pos == nullptr)
            return Steinberg::kInvalidArgument;

        *pos = int64 (position);
        return Steinberg::kResultTrue;
    }

    tresult PLUGIN_API getStreamSize (int64& size) override
    {
        size = behaviour.statedSize.value_or (int64 (bytes.size()));
        return Steinberg::kResultTrue;
    }

    tresult PLUGIN_API setStreamSize (int64) override { return Steinberg::kNotImplemented; }

private:
    int32 reported (int thisRead, int32 asked, int32 written)
    {
        const auto& lie = behaviour.lie;

        if (lie.kind == CountLie::Kind::none || thisRead != lie.read)
            return written;

        toldLie = true;
        const auto past = [&] (int32 base) { return int32 (std::min<int64> (int64 (base) + lie.amount, std::numeric_limits<int32>::max())); };

        switch (lie.kind)
        {
            case CountLie::Kind::exactly:     return lie.amount;
            case CountLie::Kind::pastRequest: return past (asked);
            case CountLie::Kind::pastWritten: return past (written);
            case CountLie::Kind::none:        break;
        }

        return written;
    }

    Bytes bytes;
    std::size_t position = 0;
    StreamBehaviour behaviour;
    int reads = 0;
    bool toldLie = false;
    std::uint64_t handedOver = 0;
    Steinberg::uint32 references = 1;
};

} // namespace componentstates
