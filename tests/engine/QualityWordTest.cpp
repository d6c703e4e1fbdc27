// The quality word's operations: the apply step, the re-key, the request
// guards and the serial the editor carries.
#include "plugin/Engine.h"
#include "platform/MediaFoundationAac.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{

using namespace cw;
using namespace cw::qualityWord;

// Stores the word directly, so a test can start from a state that a request would refuse, such as
// preset 110 for the DAW. Built without a worker thread, the engine's preview gives no answer
// until the test calls pumpWorker.
std::unique_ptr<Engine> engineWithWord (uint64_t w)
{
    auto e = std::make_unique<Engine> (CodecPreviewWorker::WithoutThread::forTests);
    e->quality.store (w);
    e->iosQualityChannel.store (true);
    return e;
}

// The start word has two different presets, is unlinked and has the failed-preview flag (make's
// fourth argument) set. At the word's own rate a refused change must leave all of that and serial
// 40 alone; an accepted one clears the flag and moves the serial to 41. Comparing the whole word
// therefore also catches a partial write.
TEST (QualityWord, ApplyStep)
{
    const auto start = make (5, 9, false, true, 40, 48000);
    // Preset 80 for the DAW is accepted only where this is true, so its result and end word both
    // follow it. Preset 76 for iOS must be accepted either way.
    const bool aac = isMediaFoundationAacAvailable();   // this system's answer

    struct Case { const char* name; int index, type, rate; uint16_t serial; bool channel; bool ok; uint64_t end; };
    // Type 0 sets both presets and links them, 1 sets only the DAW preset and 2 only the iOS one.
    // A rate other than the word's re-keys before the serial is checked: at 44100 serial 40
    // becomes 41, so a request carrying 40 is refused although the re-key stays, while one
    // carrying 0 goes through and ends at 42.
    const Case cases[] = {
        { "48k 32-bit at 48k, linked",   21, 0, 48000, 40, true,  false, start },
        { "48k 32-bit at 48k, DAW",      21, 1, 48000, 40, true,  false, start },
        { "48k 32-bit at 48k, iOS",      21, 2, 48000, 40, true,  false, start },
        { "48k 24-bit linked",           22, 0, 48000, 40, true,  true,  make (22, 22, true, false, 41, 48000) },
        { "48k 24-bit DAW only",         22, 1, 48000, 40, true,  true,  make (22, 9, false, false, 41, 48000) },
        { "48k 24-bit iOS only",         22, 2, 48000, 40, true,  true,  make (5, 22, false, false, 41, 48000) },
        { "96k PCM above the rate",      13, 0, 48000, 40, true,  false, start },
        { "96k PCM above the rate, iOS", 13, 2, 48000, 40, true,  false, start },
        { "MP3 with a stale serial",     71, 1, 48000, 39, true,  false, start },
        { "MP3 with the serial",         71, 1, 48000, 40, true,  true,  make (71, 9, false, false, 41, 48000) },
        { "any serial",                  71, 1, 48000, 0,  true,  true,  make (71, 9, false, false, 41, 48000) },
        { "iLBC for iOS",                110, 2, 48000, 40, true, true,  make (5, 110, false, false, 41, 48000) },
        { "iLBC for iOS, no channel",    110, 2, 48000, 40, false, false, start },
        { "iLBC for DAW",                110, 1, 48000, 40, true, false, start },
        { "iLBC linked",                 110, 0, 48000, 40, true, false, start },
        { "AAC-LC 128 for DAW",          80, 1, 48000, 40, true,  aac,   aac ? make (80, 9, false, false, 41, 48000) : start },
        { "AAC-LC 320 for iOS",          76, 2, 48000, 40, true,  true,  make (5, 76, false, false, 41, 48000) },
        { "index 111",                   111, 2, 48000, 40, true, false, start },
        { "index -1",                    -1, 2, 48000, 40, true,  false, start },
        { "type 3",                      22, 3, 48000, 40, true,  false, start },
        { "type -1",                     22, -1, 48000, 40, true, false, start },
        { "another rate re-keys first",  71, 1, 44100, 40, true,  false, make (0, 0, true, false, 41, 44100) },
        { "another rate, any serial",    28, 1, 44100, 0,  true,  true,  make (28, 0, false, false, 42, 44100) },
    };

    for (const auto& c : cases)
    {
        auto e = engineWithWord (start);
        e->iosQualityChannel.store (c.channel);
        EXPECT_EQ (e->applyQualityChange (c.index, c.type, c.rate, c.serial), c.ok) << c.name;
        EXPECT_EQ (e->quality.load(), c.end) << c.name;
    }
}

// Serial 0 in a request means any serial, so the word's own serial skips 0 when it wraps. An
// editor handing back a 0 would no longer be checked for staleness.
TEST (QualityWord, SerialWrapsFrom65535To1)
{
    auto e = engineWithWord (make (0, 0, true, false, 65535, 48000));
    ASSERT_TRUE (e->applyQualityChange (71, 1, 48000, 65535));
    EXPECT_EQ (e->quality.load(), make (71, 0, false, false, 1, 48000));
}

// A new rate resets both presets to 0, links them, clears the failed-preview flag and advances the
// serial once, here 300 to 301 to 302. Rate 0 is stored like any other, so repeating it changes
// nothing.
TEST (QualityWord, RekeyOnRateChangeAndAfterAFailedPreview)
{
    auto e = engineWithWord (make (71, 22, false, true, 300, 48000));
    EXPECT_EQ (e->rekeyQualityWord (48000), make (71, 22, false, true, 300, 48000)) << "nothing to do";
    EXPECT_EQ (e->rekeyQualityWord (96000), make (0, 0, true, false, 301, 96000));
    EXPECT_EQ (e->rekeyQualityWord (0), make (0, 0, true, false, 302, 0)) << "unusable rate";
    EXPECT_EQ (e->rekeyQualityWord (0), make (0, 0, true, false, 302, 0));

    // The preview fails on the DAW preset: it is dropped, and a linked iOS
    // preset with it.
    float frame[2] = { 0.5f, 0.5f };

    for (bool linked : { true, false })
    {
        auto f = engineWithWord (make (110, 110, linked, false, 9, 48000));
        // This one frame starts the request for 110. Nothing has pumped the worker yet, so the
        // re-key after it must still keep the preset.
        f->codecWorker.process (frame, frame, 1, 110, 48000, true);
        EXPECT_EQ (f->rekeyQualityWord (48000), make (110, 110, linked, false, 9, 48000)) << "no answer yet";
        ASSERT_EQ (f->codecWorker.pumpWorker(), 1u);
        // A preset the worker could not run shows up as its negative number, which the next re-key
        // has to act on.
        ASSERT_EQ (f->codecWorker.activePreset(), -110);
        const auto expected = make (0, linked ? 0 : 110, linked, true, 10, 48000);
        EXPECT_EQ (f->rekeyQualityWord (48000), expected) << linked;
        // The worker has not moved since the last call, but the DAW preset is now 0, so the serial
        // must stay at 10.
        EXPECT_EQ (f->rekeyQualityWord (48000), expected) << "once only";
    }
}

TEST (QualityWord, RequestGuards)
{
    struct Case { const char* name; int rate; uint64_t flagBits; bool up; bool channel; int index, target; bool ok; };
    const Case cases[] = {
        { "DAW at 48k",           48000, 0, false, false, 22, 1, true },
        { "linked at 192k",       192000, 0, false, false, 1, 0, false },   // 192k 32-bit at 192k
        { "linked at 192k 24bit", 192000, 0, false, false, 2, 0, true },
        { "32 kHz",               32000, 0, false, false, 22, 1, false },
        { "unusable rate",        0, 0, false, false, 22, 1, false },
        { "bypassed",             48000, flag::bypassed, false, false, 22, 1, false },
        { "offline",              48000, flag::offline, false, false, 22, 1, false },
        { "protected",            48000, flag::bounceProtect, false, false, 22, 1, false },
        { "iOS, ready",           48000, 0, true, true, 110, 2, true },
        { "iOS, link down",       48000, 0, false, true, 110, 2, false },
        { "iOS, no channel",      48000, 0, true, false, 110, 2, false },
        { "target 3",             48000, 0, true, true, 22, 3, false },
        { "target 255",           48000, 0, true, true, 22, 255, false },
        { "index 255",            48000, 0, true, true, 255, 1, false },
    };

    for (const auto& c : cases)
    {
        auto e = std::make_unique<Engine>();
        e->sampleRate.store (c.rate);
        e->flags.store (e->flags.load() | c.flagBits);
        e->linkUp.store (c.up);
        e->iosQualityChannel.store (c.channel);
        const auto before = e->quality.load();

        EXPECT_EQ (e->requestQuality (c.index, c.target, 0), c.ok) << c.name;
        // A refusal at another rate can still leave a re-keyed word behind, so only the cases at
        // 48000, a new word's own rate, must keep it unchanged.
        if (! c.ok && c.rate == 48000)
        {
            EXPECT_EQ (e->quality.load(), before) << c.name;
        }
    }

    // The iOS target also needs the link enabled.
    auto e = std::make_unique<Engine>();
    e->linkUp.store (true);
    e->iosQualityChannel.store (true);
    // The link is up and the channel is open, so this is the only condition left that can refuse
    // the request.
    e->linkEnabled.clear();
    EXPECT_FALSE (e->requestQuality (110, 2, 0));
}

// Reading the serial re-keys a word made for another rate, except while the engine is offline or
// protected. The new word is for 48000 and the engine runs at 44100, so the serial stays 1 until
// both states are off and then becomes 2.
TEST (QualityWord, SerialIsStoredWhileDryAndReKeyedOtherwise)
{
    auto e = std::make_unique<Engine>();
    e->sampleRate.store (44100);
    e->setOffline (true);
    EXPECT_EQ (e->qualitySerial(), 1);
    EXPECT_EQ (e->quality.load(), Engine::initialQualityWord) << "no re-key while offline";

    e->setOffline (false);
    e->setBounceProtection (true);
    EXPECT_EQ (e->qualitySerial(), 1);

    e->setBounceProtection (false);
    EXPECT_EQ (e->qualitySerial(), 2);
    EXPECT_EQ (e->quality.load(), make (0, 0, true, false, 2, 44100));
    // Success uses up serial 2 and moves the word to 3, which makes the next request stale.
    EXPECT_TRUE (e->requestQuality (28, 1, e->qualitySerial()));
    EXPECT_FALSE (e->requestQuality (27, 1, 2)) << "the serial moved on";
}

} // namespace
