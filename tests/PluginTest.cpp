// The processor driven directly, as the VST3 wrapper drives it.
#include "plugin/Params.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <vector>

namespace
{

using Set = juce::AudioChannelSet;

// Gives each test a new processor. Members are built in order and destroyed in reverse, so JUCE is
// initialised before the processor exists and shut down only after it has gone; swapping the two
// would break that.
struct ParamsTest : ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<Params> params = std::make_unique<Params>();

    // Copies the saved chunk into a vector so that a test can compare its length and bytes in one
    // step.
    std::vector<uint8_t> state()
    {
        juce::MemoryBlock block;
        params->getStateInformation (block);
        auto* b = static_cast<const uint8_t*> (block.getData());
        return { b, b + block.getSize() };
    }
};

TEST_F (ParamsTest, DeclaresBusesParametersAndProgram)
{
    EXPECT_EQ (params->getName(), "Morvanix");
    ASSERT_EQ (params->getBusCount (true), 1);
    ASSERT_EQ (params->getBusCount (false), 1);
    EXPECT_EQ (params->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (params->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (params->getBus (true, 0)->getCurrentLayout(), Set::stereo());
    EXPECT_EQ (params->getBus (false, 0)->getCurrentLayout(), Set::stereo());

    const auto& list = params->getParameters();
    ASSERT_EQ (list.size(), 2);
    EXPECT_EQ (params->align->getParameterID(), "align");
    EXPECT_EQ (params->align->getName (100), "Delay normal output");
    EXPECT_EQ (params->delay->getParameterID(), "delay");
    EXPECT_EQ (params->delay->getName (100), "Normal output delay (ms)");
    EXPECT_EQ (params->delay->getRange().getStart(), 0);
    EXPECT_EQ (params->delay->getRange().getEnd(), 250);
    EXPECT_EQ (params->getBypassParameter(), nullptr);

    // The tail matches the largest delay, 250 ms.
    EXPECT_EQ (params->getTailLengthSeconds(), 0.25);
    EXPECT_FALSE (params->acceptsMidi());
    EXPECT_FALSE (params->producesMidi());
    EXPECT_EQ (params->getNumPrograms(), 1);
    EXPECT_EQ (params->getProgramName (0), "Default");
    EXPECT_EQ (params->editTarget.load(), 1);
    EXPECT_TRUE (params->trackerResetRequest.load());
}

// Stereo in with stereo out is the sole accepted pair here; matching sets alone aren't enough, as
// the mono, LCR and quadraphonic rows show.
TEST_F (ParamsTest, AcceptsOnlyStereoInWithTheSameSetOut)
{
    struct Row { Set in, out; bool ok; };
    const Row rows[] = {
        { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::mono(), false },
        { Set::stereo(), Set::mono(), false },
        { Set::mono(), Set::stereo(), false },
        { Set::disabled(), Set::stereo(), false },
        { Set::stereo(), Set::disabled(), false },
        { Set::createLCR(), Set::createLCR(), false },
        { Set::quadraphonic(), Set::quadraphonic(), false },
    };

    for (const auto& r : rows)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (r.in);
        layout.outputBuses.add (r.out);
        EXPECT_EQ (params->checkBusesLayoutSupported (layout), r.ok) << r.in.getDescription() << " -> " << r.out.getDescription();
    }

    // Here the input bus is absent altogether, unlike the disabled row, where the bus exists with
    // no channels.
    juce::AudioProcessor::BusesLayout noInput;
    noInput.outputBuses.add (Set::stereo());
    EXPECT_FALSE (params->checkBusesLayoutSupported (noInput));
}

TEST_F (ParamsTest, SavesDefaultsAndRestoresAValidState)
{
    EXPECT_EQ (state(), (std::vector<uint8_t> { 'M', 'V', 1, 0, 0 }));

    const uint8_t max[] = { 'M', 'V', 1, 1, 250 };
    // Loading a state must reach two places, the parameters and the engine's own copies, so both
    // are checked before the round trip back to bytes.
    params->setStateInformation (max, 5);

    EXPECT_TRUE (params->align->get());
    EXPECT_EQ (params->delay->get(), 250);
    EXPECT_TRUE (params->engine.alignEnabled.load());
    EXPECT_EQ (params->engine.delayMs.load(), 250);
    EXPECT_EQ (state(), (std::vector<uint8_t> (max, max + 5)));
}

TEST_F (ParamsTest, IgnoresEveryOtherState)
{
    // Align on and a delay of 40 differ from the defaults and from the values in the rejected
    // records, so a partly applied record would show up.
    const uint8_t good[] = { 'M', 'V', 1, 1, 40 };
    params->setStateInformation (good, 5);
    const auto before = state();

    const std::vector<std::vector<uint8_t>> bad = {
        { 'M', 'V', 1, 0, 7, 0 }, { 'M', 'V', 2, 0, 7 }, { 'M', 'V', 1, 2, 7 }, { 'M', 'V', 1, 0, 251 },
        { 'X', 'V', 1, 0, 7 }, { 'M', 'V', 1, 0 }, { 'M' },
    };

    for (const auto& b : bad)
        params->setStateInformation (b.data(), (int) b.size());

    params->setStateInformation (nullptr, 5);
    // A negative length must be refused as well; converted to size_t it would be huge, not 5.
    params->setStateInformation (good, -1);
    params->setStateInformation (good, 0);

    EXPECT_EQ (state(), before);
    EXPECT_EQ (params->engine.delayMs.load(), 40);
    EXPECT_TRUE (params->engine.alignEnabled.load());
}

// A rejected rate is stored as 0, and prepareToPlay still raises both reset requests and clears
// the header flags. Nothing is rounded: 44100.5 gives 0, not 44100.
TEST_F (ParamsTest, PrepareStoresUsableRatesAndRaisesResets)
{
    struct Row { double hz; int stored; };
    const Row rows[] = {
        { 8000.0, 8000 }, { 192000.0, 192000 }, { 44100.0, 44100 }, { 44100.5, 0 }, { 7999.0, 0 }, { 192001.0, 0 },
        { std::numeric_limits<double>::quiet_NaN(), 0 }, { std::numeric_limits<double>::infinity(), 0 }, { -44100.0, 0 },
    };

    for (const auto& r : rows)
    {
        // Put into the opposite state before each row, so that the checks below show the work of
        // this call and not of an earlier one.
        params->engine.resetRequest.store (false);
        params->trackerResetRequest.store (false);
        params->engine.blockHeaderFlags.store (7);

        params->prepareToPlay (r.hz, 512);

        EXPECT_EQ (params->engine.sampleRate.load(), r.stored) << r.hz;
        EXPECT_TRUE (params->engine.resetRequest.load());
        EXPECT_TRUE (params->trackerResetRequest.load());
        EXPECT_EQ (params->engine.blockHeaderFlags.load(), 0u);
    }
}

// releaseResources latches offline on. The test lifts the latch in two ways, with prepareToPlay
// and with setNonRealtime (false); processing a block must not lift it.
TEST_F (ParamsTest, ReleasedProcessorStaysOfflineUntilPreparedAgain)
{
    params->prepareToPlay (48000.0, 256);
    EXPECT_FALSE (params->engine.offline.isSet());

    const auto before = params->engine.discontinuity.load();
    params->releaseResources();
    EXPECT_TRUE (params->engine.offline.isSet());
    EXPECT_EQ (params->engine.discontinuity.load(), before + 1);

    // A realtime block after the release must not clear the latch.
    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;
    // A new AudioBuffer holds uninitialised samples, so it is silenced before use.
    buffer.clear();
    params->processBlock (buffer, midi);
    EXPECT_TRUE (params->engine.offline.isSet());

    params->prepareToPlay (48000.0, 256);
    EXPECT_FALSE (params->engine.offline.isSet());

    // Latches again to try the second way out; the block after it shows that processing doesn't
    // bring offline back.
    params->releaseResources();
    params->setNonRealtime (false);
    EXPECT_FALSE (params->engine.offline.isSet());
    params->processBlock (buffer, midi);
    EXPECT_FALSE (params->engine.offline.isSet());

    params->setNonRealtime (true);
    EXPECT_TRUE (params->engine.offline.isSet());
}

// There is no bypass parameter, so the engine's flag follows which process method the host calls:
// the bypassed one sets it and the normal one clears it.
TEST_F (ParamsTest, BypassFollowsTheProcessCall)
{
    params->prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 32);
    juce::MidiBuffer midi;
    buffer.clear();

    params->processBlockBypassed (buffer, midi);
    EXPECT_TRUE (params->engine.bypassed.isSet());
    params->processBlock (buffer, midi);
    EXPECT_FALSE (params->engine.bypassed.isSet());
}

// reset has the same effect on these three values as prepareToPlay, with no rate involved.
TEST_F (ParamsTest, ResetRaisesBothRequests)
{
    params->engine.resetRequest.store (false);
    params->trackerResetRequest.store (false);
    params->engine.blockHeaderFlags.store (3);

    params->reset();

    EXPECT_TRUE (params->engine.resetRequest.load());
    EXPECT_TRUE (params->trackerResetRequest.load());
    EXPECT_EQ (params->engine.blockHeaderFlags.load(), 0u);
}

} // namespace
