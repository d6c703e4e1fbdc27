#pragma once

#include "../codec/CodecPreviewWorker.h"
#include "EngineFlags.h"
#include "LinkPacket.h"
#include "QualityWord.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace cw
{

constexpr int delayLineLength = 65536;

// The rates at which packets go to the app and the preview runs.
constexpr bool isLinkableRate (int hz) noexcept
{
    return hz == 44100 || hz == 48000 || hz == 88200 || hz == 96000 || hz == 176400 || hz == 192000;
}

// One queued packet as the link thread sends it: the slot's first `size`
// bytes (56-byte header + 8 bytes per frame) and the discontinuity count it
// was written at.
struct LinkPacketView
{
    const uint8_t* bytes = nullptr;
    size_t size = 0;
    int32_t generation = 0;
};

// The one record the processor, codec preview, link and editor share. One per
// plug-in instance, held by value in Params. Everything shared is an atomic;
// the plain fields below "audio thread only" belong to the host's audio thread.
class Engine
{
public:
    Engine();
    ~Engine();

    // For tests that play the codec worker themselves: see
    // CodecPreviewWorker::pumpWorker.
    explicit Engine (CodecPreviewWorker::WithoutThread);

    Engine (const Engine&) = delete;
    Engine& operator= (const Engine&) = delete;

    //==============================================================================
    // Flag operations: [any thread] lock-free, never allocate.

    // Offline rendering or released resources. A change bumps the
    // discontinuity counter and raises the reset request.
    void setOffline (bool on) noexcept;

    // As setOffline for the protection bit, but refused while offline is set.
    void setBounceProtection (bool on) noexcept;

    // Switches the route to iOS. exact = false (panel): retries against the
    // current word; exact = true (app's route commit): one swap from exactly
    // expectedFlags. True when a swap succeeded.
    bool setRouteIos (bool on, uint64_t expectedFlags, bool exact) noexcept;

    bool isSupportedRate() const noexcept;
    bool isIosQualityReady() const noexcept;

    //==============================================================================
    // Quality word. Every change is one compare-and-swap (seq_cst) that also
    // advances the serial.

    // The word in force for `rate`: a rate change re-keys it (presets 0/0,
    // linked, new serial), a DAW preset the preview reported failed is
    // dropped (failed bit set). One swap at most, never a retry.
    // [any thread, audio thread included] wait-free, no allocation
    uint64_t rekeyQualityWord (int rate) noexcept;

    // The word the panel and the app are shown: re-keyed to the current
    // rate, or as stored while offline or protected (no re-key writes it
    // then). [any thread] lock-free; one swap at most
    uint64_t qualityWordForStatus() noexcept;

    // The DAW preview does not run the selected DAW preset yet (none of
    // offline, protection or bypass set, DAW preset not 0).
    // [any thread] lock-free; may re-key the word
    bool isDawPreviewPending() noexcept;

    // The app has applied exactly the word in force and the preview runs its
    // DAW preset. [any thread] lock-free; may re-key the word
    bool isIosQualitySynced() noexcept;

    // Applies preset `index` to the outputs of `type` (EditTarget values) at
    // `rate`, only while the word's serial is `serial` (0: any serial).
    // [message or link thread] lock-free; may run the one-time AAC probe
    bool applyQualityChange (int index, int type, int rate, uint16_t serial) noexcept;

    // The quality menu's and the app's change request: refused at a rate the
    // app cannot take, while bypassed, offline or protected, and for the iOS
    // output before the app's quality channel is ready.
    // [message or link thread] lock-free
    bool requestQuality (int index, int target, uint16_t serial) noexcept;

    // The serial a client carries into requestQuality. [any thread] lock-free
    uint16_t qualitySerial() noexcept;

    //==============================================================================
    // Process path.

    // Processes one host block of `frames` frames through the engine: link
    // packets from the dry input, the codec preview, the DAW-output delay and
    // the output gain. in and out may be the same channels (in place).
    // header is the block's template: the engine sets its rate and route bit.
    // [audio thread] wait-free, no allocation, no lock
    void processBlock (const float* const in[2], float* const out[2], int frames, LinkPacketHeader& header) noexcept;

    // The dry path's reset: no preview request, fades and delay cleared, gain
    // 1; the first dry block after a processed one is a discontinuity.
    // [audio thread] wait-free
    void dryReset() noexcept;

    // Tells the codec preview the largest block the host gives, so that its
    // backlog covers one. [audio thread] wait-free
    void noteHostBlock (int frames) noexcept;

    // Whether the block's header shows the transport jumping against the
    // last processed block. [audio thread] wait-free
    bool isTransportJump (const LinkPacketHeader& header) const noexcept;

    // One frame of the 5 ms output gain ramp (u = 1/n): towards 0 while
    // routed to iOS, else towards 1, snapping to the end within 0.00002 so
    // the ramp takes exactly n frames and rests at exactly 0 or 1. Single
    // precision, IEEE arithmetic (no fast-math).
    static float stepOutputGain (float gain, bool routeOn, float u) noexcept
    {
        constexpr float snap = 0.00002f;

        if (routeOn)
            return gain <= u + snap ? 0.0f : gain - u;

        return gain >= 1.0f - u - snap ? 1.0f : gain + u;
    }

    //==============================================================================
    // Packet ring, consumer side. [link thread] only, wait-free.

    // The oldest queued packet; false when none is queued.
    bool peekPacket (LinkPacketView& view) const noexcept;
    // Done with the packet peekPacket returned.
    void releasePacket() noexcept;
    // Drops every queued packet at once (uncounted).
    void skipQueuedPackets() noexcept;

    //==============================================================================
    // Shared state. Writers and readers are named at each field.

    EngineFlags flags { flag::initialWord };           // flag operations; all read
    FlagBit routeIos      { &flags, flag::routeIos };
    FlagBit bypassed      { &flags, flag::bypassed };
    FlagBit offline       { &flags, flag::offline };
    FlagBit bounceProtect { &flags, flag::bounceProtect };
    FlagBit linkEnabled   { &flags, flag::linkEnabled };

    std::atomic<bool> alignEnabled { false };          // state restore, editor, process path; process path reads
    std::atomic<bool> linkUp { false };                // link thread; process path, panel, setRouteIos
    std::atomic<bool> stop { false };                  // destructor; link thread, setRouteIos
    std::atomic<bool> clockSynced { false };           // link thread; panel
    std::atomic<int> linkStatus { 0 };                 // link thread; panel
    std::atomic<uint64_t> lastPacketNs { 0 };          // link thread; panel
    std::atomic<int> delayMs { 0 };                    // as alignEnabled; process path, panel
    std::atomic<int> sampleRate { 48000 };             // prepareToPlay (0 = unusable); all
    std::atomic<int> maxBlockFrames { 0 };             // prepareToPlay's maximum block (relaxed, nothing published with it); process path (relaxed)
    std::atomic<uint64_t> quality { initialQualityWord }; // quality operations (CAS only); all
    std::atomic<uint64_t> appQuality { 0 };            // link thread; panel
    std::atomic<bool> iosQualityChannel { false };     // link thread; quality operations, panel

    CodecPreviewWorker codecWorker;

    // Audio thread only: codec fades.
    int32_t presetInForce = 0;
    int32_t fadePosition = 0;
    int32_t framesSinceSwitch = 0;

    // Audio thread only: the largest block since maxBlockFrames last
    // changed (a block larger than the host announced counts too), and the
    // maxBlockFrames value it was started from.
    int32_t largestBlock = 0;
    int32_t announcedBlock = 0;

    std::atomic<uint64_t> droppedPackets { 0 };        // audio thread and link thread increment; panel
    std::atomic<uint32_t> blockHeaderFlags { 0 };      // process path, host resets; panel

    // Link packet ring: slots and generations are plain memory published by
    // the release store of writeCount (audio thread) and read after the link
    // thread's acquire load of it.
    std::unique_ptr<PacketSlot[]> ring;
    int32_t slotGeneration[ringSlots] = {};
    std::atomic<int> discontinuity { 0 };              // flag operations, audio thread increment; audio, link read
    std::atomic<uint32_t> writeCount { 0 };            // audio thread; link thread
    std::atomic<uint32_t> readCount { 0 };             // link thread; audio thread

    // Audio thread only: DAW-output delay lines and output stage.
    float delayLineL[delayLineLength] = {};
    float delayLineR[delayLineLength] = {};
    uint32_t delayWriteIndex = 0;
    uint32_t delayFill = 0;
    uint64_t packetCounter = 0;
    float outputGain = 1.0f;

    std::atomic<bool> resetRequest { false };          // host threads, flag operations (release); audio thread (acquire exchange)

    // Audio thread only: the last processed block.
    int32_t lastRate = 0;
    uint32_t lastFlags = 0;
    int32_t lastFrames = 0;
    int64_t lastPosition = 0;
    bool wasDry = false;
    bool wasBypassed = false;
    int32_t delayInForce = 0;
    int32_t delayTarget = 0;
    int32_t crossfadeCountdown = 0;

    std::thread linkThread;                            // started once by prepareToPlay; joined by the destructor
    std::once_flag linkStartOnce;

    // Audio thread only: interleaved stereo scratch for one piece handed to
    // the preview and the piece it gives back.
    float previewInput[maxPacketFrames * 2] = {};
    float previewOutput[maxPacketFrames * 2] = {};

    // Both presets 0, linked, serial 1, rate 48000.
    static constexpr uint64_t initialQualityWord = qualityWord::initialWord;

private:
    struct Piece;

    void stampEmptyHeaders() noexcept;
    void markDiscontinuity() noexcept;

    PacketSlot* takeSlot (const LinkPacketHeader& header, int offset, int frames, int32_t generation, uint32_t& count) noexcept;
    void renderPiece (const Piece& piece, int frames) noexcept;
    int restFrames (const Piece& piece, int remaining) const noexcept;
    void renderRest (const Piece& piece, int start, int count) noexcept;
    void renderFrame (const Piece& piece, int index) noexcept;
    void writeSource (const Piece& piece, int start, int count) noexcept;
};

static_assert (std::atomic<uint64_t>::is_always_lock_free && std::atomic<uint32_t>::is_always_lock_free
                   && std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
               "the audio thread shares state through lock-free atomics only");

} // namespace cw
