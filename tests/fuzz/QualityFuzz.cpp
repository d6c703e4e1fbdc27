// Quality requests as the app and the menu can send them, re-keys at any
// rate (unusable and non-linkable ones included), flag changes and previews
// that fail. After every step the word must keep its format: presets within
// the table, a serial that is never 0, bits 18-23 clear.
#include "plugin/CodecPresets.h"
#include "plugin/Engine.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <memory>

namespace
{

// Aborting makes libFuzzer record the input. The mask 0xFC0000 is bits 18 to 23.
void checkWord (uint64_t w)
{
    using namespace cw::qualityWord;

    if (dawPreset (w) > cw::maxPresetIndex || iosPreset (w) > cw::maxPresetIndex
        || serial (w) == 0 || (w & 0xFC0000u) != 0)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static auto engine = std::make_unique<cw::Engine>();
    FuzzedDataProvider in (data, size);

    auto& e = *engine;
    // The engine outlives a single input, so these words and switches go back to fixed values
    // before each one; otherwise a finding could depend on the input before it.
    e.quality.store (cw::Engine::initialQualityWord);
    e.flags.store (cw::flag::initialWord);
    e.sampleRate.store (48000);
    e.linkUp.store (false);
    e.iosQualityChannel.store (false);

    // A single stereo frame, used as both input and output of the preview call below.
    float frame[2] = { 0.5f, -0.25f };

    while (in.remaining_bytes() > 0)
    {
        const auto before = e.quality.load();

        // Cases 0 and 1 share a body, which makes a quality request twice as likely as any other
        // step.
        switch (in.ConsumeIntegralInRange (0, 9))
        {
            case 0:
            case 1:
            {
                // Both ranges go far beyond what is valid, so refusals are exercised as well.
                const int index = in.ConsumeIntegralInRange (0, 255);
                const int target = in.ConsumeIntegralInRange (0, 255);
                // About half the requests carry the current serial. A random one would seldom
                // match, and requests would then mostly arrive with a stale serial.
                const auto serial = in.ConsumeBool() ? e.qualitySerial() : in.ConsumeIntegral<uint16_t>();

                // An accepted request must have had a valid index and a target of at most 2, and
                // its index must now be one of the two presets in the word. A refusal is not
                // checked further, only the word's format at the end of the step.
                if (e.requestQuality (index, target, serial))
                {
                    const auto w = e.quality.load();
                    if (index > cw::maxPresetIndex || target > 2
                        || (cw::qualityWord::dawPreset (w) != index && cw::qualityWord::iosPreset (w) != index))
                        std::abort();
                }
                break;
            }
            case 2:
                e.sampleRate.store (in.PickValueInArray ({ 0, 32000, 44100, 48000, 88200, 96000, 176400, 192000, 8000, 22050 }));
                break;
            case 3:
            {
                const int rate = in.PickValueInArray ({ 0, -1, 32000, 48000, 0x7FFFFFFF, in.ConsumeIntegral<int>() });
                const auto w = e.rekeyQualityWord (rate);
                checkWord (w);
                // The word handed back must also be the one stored, or a caller would go on with a
                // state the engine does not have.
                if (w != e.quality.load())
                    std::abort();
                break;
            }
            case 4:
                (void) e.applyQualityChange (in.ConsumeIntegralInRange (-300, 300), in.ConsumeIntegralInRange (-5, 5),
                                             in.ConsumeIntegral<int>(), in.ConsumeIntegral<uint16_t>());
                break;
            case 5:
                e.setOffline (in.ConsumeBool());
                break;
            case 6:
                e.setBounceProtection (in.ConsumeBool());
                break;
            case 7:
                switch (in.ConsumeIntegralInRange (0, 3))
                {
                    case 0: e.bypassed.change (in.ConsumeBool()); break;
                    case 1: e.linkEnabled.change (in.ConsumeBool()); break;
                    case 2: e.linkUp.store (in.ConsumeBool()); break;
                    default: e.iosQualityChannel.store (in.ConsumeBool()); break;
                }
                break;
            case 8:
            {
                // Ask the preview for a preset: codecs fail, which the next
                // re-key turns into a dropped DAW preset.
                const int rate = e.sampleRate.load();
                // Rates below 8000, including 0, are raised to 8000 for this call, while the
                // engine's own rate stays as it was. The preset range runs from -1 up to 120, so
                // it includes an index below the table.
                e.codecWorker.process (frame, frame, 1, in.ConsumeIntegralInRange (-1, 120), rate < 8000 ? 8000 : rate, in.ConsumeBool());
                break;
            }
            default:
            {
                // This step changes nothing itself. While offline or bounce protection is on, the
                // serial must equal the one read at the top of the step.
                const bool dry = (e.flags.load() & (cw::flag::offline | cw::flag::bounceProtect)) != 0;
                const auto serial = e.qualitySerial();
                if (dry && serial != cw::qualityWord::serial (before))
                    std::abort();
                break;
            }
        }

        // Runs after every kind of step, so a broken word is caught at the step that produced it
        // and not some steps later.
        checkWord (e.quality.load());
    }

    return 0;
}
