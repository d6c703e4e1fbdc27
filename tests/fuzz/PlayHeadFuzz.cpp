// Host positions and block sizes, as hostile as a host can send them, through
// the header builder, the bar/beat tracker, isTransportJump and the engine's
// block processing. UBSan and ASan catch undefined arithmetic and bad reads;
// the checks below catch words and headers outside their format.
#include "plugin/Engine.h"
#include "plugin/PacketHeaderTemplate.h"
#include "tests/fuzz/FuzzSupport.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace
{

// Draws one of eight kinds: NaN, either infinity, any bit pattern at all, a multiple of 0.5 from
// -32 to 256, or, for the remaining three, a value within a million of zero. The halves make exact
// beat and bar positions likely, which random bits would hardly ever hit.
double anyDouble (FuzzedDataProvider& in)
{
    switch (in.ConsumeIntegralInRange (0, 7))
    {
        case 0: return std::numeric_limits<double>::quiet_NaN();
        case 1: return std::numeric_limits<double>::infinity();
        case 2: return -std::numeric_limits<double>::infinity();
        case 3: { const auto bits = in.ConsumeIntegral<uint64_t>(); double d; std::memcpy (&d, &bits, sizeof d); return d; }
        case 4: return double (in.ConsumeIntegralInRange (-64, 512)) * 0.5;
        default: return in.ConsumeFloatingPointInRange (-1e6, 1e6);
    }
}

// Two of the four kinds lie within 5000 of a limit, so that adding or subtracting a block can
// overflow: the maximum less 100 has no room for 4096 frames.
int64_t anyInt64 (FuzzedDataProvider& in)
{
    switch (in.ConsumeIntegralInRange (0, 3))
    {
        case 0: return std::numeric_limits<int64_t>::max() - in.ConsumeIntegralInRange<int64_t> (0, 5000);
        case 1: return std::numeric_limits<int64_t>::min() + in.ConsumeIntegralInRange<int64_t> (0, 5000);
        case 2: return in.ConsumeIntegralInRange<int64_t> (-10, 1000000);
        default: return in.ConsumeIntegral<int64_t>();
    }
}

// Small values from -2 to 16 give plausible time signatures as well as zero and negative ones; the
// other kinds bring the limits and arbitrary values.
int32_t anyInt32 (FuzzedDataProvider& in)
{
    switch (in.ConsumeIntegralInRange (0, 2))
    {
        case 0: return in.ConsumeIntegralInRange (-2, 16);
        case 1: return in.PickValueInArray ({ std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min(), 0, -1 });
        default: return in.ConsumeIntegral<int32_t>();
    }
}

// One bit of present decides for each optional field whether it is set, so any combination of
// missing fields can come up. The two transport flags are bits themselves and use no further
// input.
cw::PlayHeadPosition anyPosition (FuzzedDataProvider& in)
{
    cw::PlayHeadPosition p;
    const auto present = in.ConsumeIntegral<uint16_t>();

    if (present & 0x001) p.timeInSamples = anyInt64 (in);
    if (present & 0x002) p.ppqPosition = anyDouble (in);
    if (present & 0x004) p.ppqPositionOfLastBarStart = anyDouble (in);
    if (present & 0x008) p.bpm = anyDouble (in);
    if (present & 0x010) p.barCount = anyInt64 (in);
    if (present & 0x020) p.timeSignature = cw::PlayHeadPosition::TimeSignature { anyInt32 (in), anyInt32 (in) };
    // The whole list is built before one entry is picked, so anyInt32 uses up input even when
    // another rate is chosen. Zero and -30 stand for rates that make no sense.
    if (present & 0x040) p.frameRate = cw::PlayHeadPosition::FrameRate { in.PickValueInArray ({ 24, 25, 30, 48, 50, 60, 100, 120, 0, -30, anyInt32 (in) }), in.ConsumeBool(), in.ConsumeBool() };
    if (present & 0x080) p.editOriginTime = anyDouble (in);
    p.isPlaying = (present & 0x100) != 0;
    p.isLooping = (present & 0x200) != 0;
    return p;
}

using fuzzsupport::check;

} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // Built once and kept for all inputs, so what an earlier input left behind has to be cleared
    // below.
    static auto engine = std::make_unique<cw::Engine>();
    static std::vector<float> left (4096), right (4096);

    FuzzedDataProvider in (data, size);

    auto& e = *engine;
    e.resetRequest.store (true);
    e.linkUp.store (true);
    // Moving the read count up to the write count empties the ring, so that packets of the
    // previous input do not take up its slots.
    e.readCount.store (e.writeCount.load());
    cw::BarBeatTracker tracker;
    tracker.clear();

    while (in.remaining_bytes() > 0)
    {
        // One step in sixteen has no position. The position is drawn regardless and then simply
        // not passed on.
        const bool hasPosition = in.ConsumeIntegralInRange (0, 15) != 0;
        const auto position = anyPosition (in);
        const int frames = in.PickValueInArray ({ 0, 1, 255, 256, 257, 4096, in.ConsumeIntegralInRange (-3, 4096) });
        const int rate = in.PickValueInArray ({ 48000, 44100, 32000, 0, 192000, 8000, in.ConsumeIntegral<int>() });
        const auto now = in.ConsumeIntegral<uint64_t>();

        // The tracker's own word, from an identical copy.
        if (hasPosition)
        {
            // update() may change the tracker, so it runs on a copy; the original reaches
            // buildHeaderTemplate in the state it had.
            auto copy = tracker;
            const auto word = copy.update (position, frames, rate, position.reportsTransport());
            check ((word & 0x3F) == 0);
            // Apart from noPositionWord, a word needs its top bit set and a value of 1 to 127 in
            // bits 6 to 12. 0x80000040 passes with the value 1, 0x80000000 does not.
            check (word == cw::BarBeatTracker::noPositionWord
                   || ((word & 0x80000000u) != 0 && ((word >> 6) & 0x7F) >= 1 && ((word >> 6) & 0x7F) <= 127));
        }

        auto header = cw::buildHeaderTemplate (hasPosition ? &position : nullptr, now, tracker, frames, rate);

        // The tag comparison covers four bytes, so it includes the zero after CW8.
        check (std::memcmp (header.magic, "CWM1", 4) == 0 && std::memcmp (header.tag, "CW8", 4) == 0);
        // frames and sampleRate are still 0 in the template; the packets checked in the ring below
        // must have both filled in.
        check (header.hostTimeNs == now && header.frames == 0 && header.sampleRate == 0);
        check (header.frameRateCode <= 19);
        // The flag and the code must agree both ways, and without a code there must be no timecode
        // origin either.
        check (((header.flags & cw::packetFlag::frameRateKnown) != 0) == (header.frameRateCode != 0));
        check (header.frameRateCode != 0 || header.timecodeOrigin == 0);
        check ((header.flags & cw::packetFlag::routedToIos) == 0);
        check (hasPosition || (header.flags == cw::packetFlag::noBarBeat && header.position == 0));
        check ((header.flags & cw::packetFlag::positionValid) != 0 || header.position == 0);

        (void) e.isTransportJump (header);

        // A rate outside 8000 to 192000 is stored as 0, the engine's unusable rate, so that the
        // rate check on ring headers below can hold.
        e.sampleRate.store (rate >= 8000 && rate <= 192000 ? rate : 0);
        const float* inputs[2] = { left.data(), right.data() };
        float* outputs[2] = { left.data(), right.data() };
        // Taken before the call, so the loop below visits just the packets this block added.
        const auto written = e.writeCount.load();
        e.processBlock (inputs, outputs, frames, header);

        for (auto count = written; count != e.writeCount.load(); ++count)
        {
            const auto& h = e.ring[count % cw::ringSlots].header;
            check (h.frames >= 1 && h.frames <= 256 && h.sampleRate >= 8000 && h.sampleRate <= 192000);
        }

        // Emptying the ring only now and then lets an input meet both a ring that fills up and one
        // with room.
        if (in.ConsumeBool())
            e.skipQueuedPackets();
    }

    return 0;
}
