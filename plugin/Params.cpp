/*
 * Connects the host's callbacks to the engine. Host threads leave their changes in atomics, and
 * the audio callback picks them up block by block. Each block refreshes the offline and bypass
 * state; a stereo block then takes the dry path, the unusable-rate path or the engine path. Only
 * the engine path takes the tracker reset request and builds a packet header, so a request raised
 * earlier stays pending until such a block arrives.
 */
#include "Params.h"

#include "../editor/WindowsEditor.h"
#include "../link/LinkSession.h"
#include "../platform/SteadyClock.h"
#include "PacketHeaderTemplate.h"
#include "SampleRate.h"
#include "SavedState.h"

#include <algorithm>
#include <cmath>

namespace
{
    // The framework's position info as the engine reads it.
    cw::PlayHeadPosition toPlayHeadPosition (const juce::AudioPlayHead::PositionInfo& info) noexcept
    {
        // Values the host leaves out stay empty rather than zero, so a missing sample time is not
        // mistaken for position 0.
        cw::PlayHeadPosition p;

        if (const auto v = info.getTimeInSamples())            p.timeInSamples = *v;
        if (const auto v = info.getPpqPosition())              p.ppqPosition = *v;
        if (const auto v = info.getPpqPositionOfLastBarStart()) p.ppqPositionOfLastBarStart = *v;
        if (const auto v = info.getBpm())                      p.bpm = *v;
        if (const auto v = info.getBarCount())                 p.barCount = *v;
        if (const auto v = info.getEditOriginTime())           p.editOriginTime = *v;

        if (const auto v = info.getTimeSignature())
            p.timeSignature = cw::PlayHeadPosition::TimeSignature { v->numerator, v->denominator };

        if (const auto v = info.getFrameRate())
            p.frameRate = cw::PlayHeadPosition::FrameRate { v->getBaseRate(), v->isPullDown(), v->isDrop() };

        p.isPlaying = info.getIsPlaying();
        p.isLooping = info.getIsLooping();
        return p;
    }
}

Params::Params()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    editTarget.store (1, std::memory_order_release);
    trackerResetRequest.store (true, std::memory_order_release);

    auto alignParam = std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "align", 1 }, "Delay normal output", false);
    auto delayParam = std::make_unique<juce::AudioParameterInt> (juce::ParameterID { "delay", 1 }, "Normal output delay (ms)", 0, cw::maxDelayMs, 0);
    // The raw pointers are taken before release() hands ownership to the base class, which keeps
    // the parameters alive as long as the processor.
    align = alignParam.get();
    delay = delayParam.get();
    addParameter (alignParam.release());
    addParameter (delayParam.release());
}

Params::~Params() = default;

const juce::String Params::getName() const { return "Morvanix"; }

// Only sets atomics, because a block may be running on the audio thread; the tracker itself is
// cleared there, by the exchange in processAudio.
void Params::raiseResetRequests() noexcept
{
    trackerResetRequest.store (true, std::memory_order_release);
    engine.resetRequest.store (true, std::memory_order_release);
    engine.blockHeaderFlags.store (0, std::memory_order_release);
}

void Params::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    // The audio thread may be processing now. Stored before the reset
    // requests are raised (release), so the block that takes them (acquire)
    // sees the new maximum too.
    engine.maxBlockFrames.store (std::max (maximumBlockSize, 0), std::memory_order_relaxed);
    raiseResetRequests();
    engine.sampleRate.store (cw::usableSampleRate (sampleRate), std::memory_order_release);
    // Without this, later blocks would stay dry, since processAudio combines this flag with the
    // non-realtime state.
    released.store (false, std::memory_order_release);
    engine.setOffline (isNonRealtime());

    // A link thread that cannot start must not take the host down: the guard
    // stays unset, the link stays down, and the next prepareToPlay retries.
    try
    {
        cw::LinkSession::startOnce (engine);
    }
    catch (...)
    {
    }
}

void Params::releaseResources()
{
    // Set before setOffline: in the reverse order, a block starting between the two would still
    // read false here and switch offline back off.
    released.store (true, std::memory_order_release);
    engine.setOffline (true);
    raiseResetRequests();
}

void Params::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    processAudio (buffer, false);
}

void Params::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // Bypass travels down as a flag instead of returning early, so the tracker and packet header
    // keep following the timeline.
    processAudio (buffer, true);
}

void Params::processAudio (juce::AudioBuffer<float>& buffer, bool bypassed) noexcept
{
    engine.setOffline (isNonRealtime() || released.load (std::memory_order_acquire));
    engine.bypassed.change (bypassed);

    if (buffer.getNumChannels() != 2)
        return;

    float* const channels[2] = { buffer.getWritePointer (0), buffer.getWritePointer (1) };
    const int frames = buffer.getNumSamples();
    // One snapshot serves both the dry check and the mute check, so they judge the same state even
    // if another thread changes a flag in between.
    const auto word = engine.flags.load (std::memory_order_seq_cst);

    // Dry: offline rendering and bounce protection pass the input untouched.
    if ((word & (cw::flag::offline | cw::flag::bounceProtect)) != 0)
    {
        // Dry blocks do not advance the tracker, so its state would be stale when the engine path
        // resumes.
        trackerResetRequest.store (true, std::memory_order_release);

        if (frames > 0)
            engine.dryReset();

        return;
    }

    // Unusable rate: nothing runs; the route to iOS still mutes the output.
    if (engine.sampleRate.load (std::memory_order_acquire) == 0)
    {
        // Bypass wins over the route: a bypassed block keeps its input here.
        if (! bypassed && (word & cw::flag::routeIos) != 0)
            for (auto* channel : channels)
                std::fill (channel, channel + frames, 0.0f);

        return;
    }

    // The exchange takes and clears the request in one step, so one raised while the tracker is
    // being cleared survives for the next block.
    if (trackerResetRequest.exchange (false, std::memory_order_acquire))
        tracker.clear();

    // Read once per block; later pieces add their offset to it. At 48000 Hz the piece at frame 256
    // is stamped 5333333 ns later.
    const auto now = cw::steadyNanoseconds();

    engine.alignEnabled.store (align->get(), std::memory_order_release);
    engine.delayMs.store (delay->get(), std::memory_order_release);

    std::optional<cw::PlayHeadPosition> position;

    if (auto* host = getPlayHead())
        if (const auto info = host->getPosition())
            position = toPlayHeadPosition (*info);

    // A missing play head and a play head without a position both arrive as null, which makes the
    // tracker forget its last bar.
    auto header = cw::buildHeaderTemplate (position ? &*position : nullptr, now, tracker, frames,
                                           engine.sampleRate.load (std::memory_order_acquire));

    // Input and output are the same pointers, so the engine works in place.
    engine.processBlock (channels, channels, frames, header);
}

double Params::getTailLengthSeconds() const { return 0.25; }
bool Params::acceptsMidi() const { return false; }
bool Params::producesMidi() const { return false; }

void Params::reset()
{
    raiseResetRequests();
}

void Params::setNonRealtime (bool isNonRealtime) noexcept
{
    // The base class goes first, because processAudio reads isNonRealtime() on each block and
    // could otherwise undo the setOffline call below.
    juce::AudioProcessor::setNonRealtime (isNonRealtime);
    // Switching modes also ends the released state, so real-time blocks can reach the engine again
    // without another prepareToPlay.
    released.store (false, std::memory_order_release);
    engine.setOffline (isNonRealtime);
}

// A new window for every opening; the host deletes it on close.
juce::AudioProcessorEditor* Params::createEditor() { return new WindowsEditor (*this); }
bool Params::hasEditor() const { return true; }

// Some hosts cope badly with a count of 0, so one fixed program is reported.
int Params::getNumPrograms() { return 1; }
int Params::getCurrentProgram() { return 0; }
void Params::setCurrentProgram (int) {}
const juce::String Params::getProgramName (int) { return "Default"; }
void Params::changeProgramName (int, const juce::String&) {}

void Params::getStateInformation (juce::MemoryBlock& destData)
{
    const auto bytes = cw::encodeSavedState (align->get() ? 1.0f : 0.0f, (float) delay->get());
    destData.replaceAll (bytes.data(), bytes.size());
}

void Params::setStateInformation (const void* data, int sizeInBytes)
{
    // A negative size would become a huge size_t in the cast below.
    if (sizeInBytes < 0)
        return;

    const auto state = cw::decodeSavedState (data, (size_t) sizeInBytes);

    // State that does not decode leaves the current parameters as they are.
    if (! state)
        return;

    *align = state->align;
    *delay = state->delayMs;
    // Read back from the parameters rather than from the decoded state, so the engine gets the
    // values after the parameters have applied their range, without waiting for the next block.
    engine.alignEnabled.store (align->get(), std::memory_order_release);
    engine.delayMs.store (delay->get(), std::memory_order_release);
}

bool Params::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    // Only stereo in and out is accepted, matching the two channels processAudio works on.
    const auto in = layouts.getMainInputChannelSet();
    return in == juce::AudioChannelSet::stereo() && layouts.getMainOutputChannelSet() == in;
}
