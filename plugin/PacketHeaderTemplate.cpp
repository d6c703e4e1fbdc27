/*
 * Turns one block's play-head position into the header its packets are copied from. The tracker
 * supplies the first flags, and the transport, position and frame-rate bits are added to them.
 * Position and frame-rate code are filled only together with their flag, so a zero without the
 * flag means unknown.
 */
#include "PacketHeaderTemplate.h"

#include <cmath>

namespace cw
{

uint32_t frameRateCode (const PlayHeadPosition::FrameRate& rate) noexcept
{
    const bool pd = rate.pulldown, drop = rate.drop;

    // Combinations without a code give 0, such as drop-frame at 24 or pulldown at 25; base 30 with
    // both gives 4.
    switch (rate.baseRate)
    {
        case 24:  return drop ? 0 : (pd ? 7 : 1);
        case 25:  return (pd || drop) ? 0 : 2;
        case 30:  return pd ? (drop ? 4 : 3) : (drop ? 6 : 5);
        case 48:  return drop ? 0 : (pd ? 8 : 9);
        case 50:  return (pd || drop) ? 0 : 10;
        case 60:  return pd ? (drop ? 12 : 11) : (drop ? 14 : 13);
        case 100: return (pd || drop) ? 0 : 15;
        case 120: return pd ? (drop ? 17 : 16) : (drop ? 19 : 18);
        default:  return 0;
    }
}

int64_t timecodeOriginFrames (const PlayHeadPosition::FrameRate& rate, double editOriginSeconds) noexcept
{
    // One hour at base 30 with pulldown is 30 / 1.001 x 3600 = 107892.1, which rounds to 107892
    // frames.
    const double fps = rate.pulldown ? double (rate.baseRate) / 1.001 : double (rate.baseRate);
    const double frames = std::round (fps * editOriginSeconds);

    // 2^63 is exact in double; every double below it converts to int64.
    if (! std::isfinite (frames) || frames < -9223372036854775808.0 || frames >= 9223372036854775808.0)
        return 0;

    return int64_t (frames);
}

LinkPacketHeader buildHeaderTemplate (const PlayHeadPosition* position, uint64_t nowNs,
                                      BarBeatTracker& tracker, int frames, int sampleRate) noexcept
{
    auto header = emptyPacketHeader();
    header.hostTimeNs = nowNs;

    if (position == nullptr)
    {
        tracker.forgetLastBar();
        tracker.clearPredictions();
        header.flags = packetFlag::noBarBeat;
        return header;
    }

    const bool transport = position->reportsTransport();
    // This assigns the flags, so it has to come before the bits added below.
    header.flags = tracker.update (*position, frames, sampleRate, transport);

    if (transport)
    {
        header.flags |= packetFlag::transport;

        if (position->isPlaying)
            header.flags |= packetFlag::playing;

        if (position->isLooping)
            header.flags |= packetFlag::looping;

        if (position->timeInSamples)
        {
            header.flags |= packetFlag::positionValid;
            header.position = *position->timeInSamples;
        }
    }

    if (position->frameRate)
    {
        // Code 0 also skips the edit origin, since a frame count is meaningless without a known
        // rate.
        if (const auto code = frameRateCode (*position->frameRate); code != 0)
        {
            header.flags |= packetFlag::frameRateKnown;
            header.frameRateCode = code;

            if (position->editOriginTime)
                header.timecodeOrigin = timecodeOriginFrames (*position->frameRate, *position->editOriginTime);
        }
    }

    return header;
}

} // namespace cw
