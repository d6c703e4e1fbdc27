#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace cw
{

// Wire format of one PCM packet for the iOS app: this header followed by
// `frames` interleaved stereo float32 frames. Little-endian; the struct is the
// wire image on the little-endian targets we build for.
struct LinkPacketHeader
{
    char     magic[4];        // "CWM1"
    uint32_t frames;          // 1..256
    uint32_t sampleRate;      // host rate clamped to 8000..192000
    uint32_t flags;           // packetFlag bits, bar/beat word in bits 6-31
    uint64_t packetCounter;   // engine piece counter
    uint64_t hostTimeNs;      // steady clock of the piece's first frame
    int64_t  position;        // timeline position of the first frame, samples
    int64_t  timecodeOrigin;  // edit origin in frames of the host frame rate
    uint32_t frameRateCode;   // 0 = none or unrecognised
    char     tag[4];          // "CW8" + NUL
};

static_assert (sizeof (LinkPacketHeader) == 56, "wire header is 56 bytes");
static_assert (offsetof (LinkPacketHeader, frames) == 4);
static_assert (offsetof (LinkPacketHeader, sampleRate) == 8);
static_assert (offsetof (LinkPacketHeader, flags) == 12);
static_assert (offsetof (LinkPacketHeader, packetCounter) == 16);
static_assert (offsetof (LinkPacketHeader, hostTimeNs) == 24);
static_assert (offsetof (LinkPacketHeader, position) == 32);
static_assert (offsetof (LinkPacketHeader, timecodeOrigin) == 40);
static_assert (offsetof (LinkPacketHeader, frameRateCode) == 48);
static_assert (offsetof (LinkPacketHeader, tag) == 52);
#if defined (__BYTE_ORDER__)
static_assert (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the packet header is written in host byte order");
#endif

namespace packetFlag
{
    constexpr uint32_t playing        = 0x01;
    constexpr uint32_t routedToIos    = 0x02;
    constexpr uint32_t positionValid  = 0x04;
    constexpr uint32_t frameRateKnown = 0x08;
    constexpr uint32_t transport      = 0x10;
    constexpr uint32_t looping        = 0x20;
    constexpr uint32_t lowBits        = 0x3F;         // bits 6-31 carry the bar/beat word
    constexpr uint32_t noBarBeat      = 0x80000000u;  // the bar/beat word of a block without a usable position
}

constexpr int ringSlots = 1024;
constexpr int maxPacketFrames = 256;

// One ring slot: a ready-to-send packet. The link thread sends the first
// sizeof (header) + 8 * header.frames bytes.
struct PacketSlot
{
    LinkPacketHeader header;
    float payload[maxPacketFrames * 2];
};

static_assert (sizeof (PacketSlot) == 2104, "slot is header + 256 stereo frames");
static_assert (offsetof (PacketSlot, payload) == sizeof (LinkPacketHeader), "the payload follows the header on the wire");
static_assert (std::is_trivially_copyable_v<PacketSlot>, "slots are sent as raw bytes");

// The template every slot starts from: magic, tag, everything else zero.
LinkPacketHeader emptyPacketHeader() noexcept;

} // namespace cw
