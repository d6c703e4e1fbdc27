#pragma once

#include "../codec/CodecPreviewWorker.h"
#include "EngineFlags.h"
#include "LinkPacket.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace cw
{

constexpr int delayLineLength = 65536;

// The one record the processor, codec preview, link and editor share. One per
// plug-in instance, held by value in Params. Everything shared is an atomic;
// the plain fields below "audio thread only" belong to the host's audio thread.
class Engine
{
public:
    Engine();
    ~Engine();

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
    std::atomic<uint64_t> quality { initialQualityWord }; // quality operations (CAS only); all
    std::atomic<uint64_t> appQuality { 0 };            // link thread; panel
    std::atomic<bool> iosQualityChannel { false };     // link thread; quality operations, panel

    CodecPreviewWorker codecWorker;

    // Audio thread only: codec fades.
    int32_t presetInForce = 0;
    int32_t fadePosition = 0;
    int32_t framesSinceSwitch = 0;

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

    // Both presets 0, linked, serial 1, rate 48000. The quality operations
    // that change it come with the engine-core issue.
    static constexpr uint64_t initialQualityWord = 0x00BB800001010000ull;

private:
    void markDiscontinuity() noexcept;
};

} // namespace cw
