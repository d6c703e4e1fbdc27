/*
 * Loads one VST3 bundle, runs audio through it in blocks, and reports its parameters and state as
 * a JSON-ready object. The constructor either ends with a live instance or throws, so the methods
 * use the instance without a null check. Processing prepares the plug-in anew on each call, while
 * describing it prepares only if nothing has yet; a shared flag tells the next prepare and the
 * destructor that resources are held and must be released. State passes in both directions through
 * JUCE's XML-in-binary wrapping, from which one component chunk is unpacked or around which one is
 * built.
 */
#include "PluginSession.h"

#include "CommandLine.h"
#include "ProgramList.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

namespace host
{

namespace
{

// The transport of a host in play from frame 0: 120 bpm in 4/4, never
// looping. [audio thread] setFrame and getPosition run on the same thread.
class RunningPlayHead final : public juce::AudioPlayHead
{
public:
    explicit RunningPlayHead (double rate) : sampleRate (rate) {}

    void setFrame (std::int64_t newFrame) noexcept { frame = newFrame; }

    // Everything is derived from frame, so setFrame must run before the block that asks. At 48000
    // Hz, frame 120000 is 2.5 s and 5.0 quarter notes; floor (5 / 4) gives bar 1, whose start is
    // at quarter note 4.0.
    juce::Optional<PositionInfo> getPosition() const override
    {
        constexpr double bpm = 120.0;
        constexpr int beatsPerBar = 4;

        const auto seconds = (double) frame / sampleRate;
        const auto ppq = seconds * bpm / 60.0;
        const auto bars = std::floor (ppq / beatsPerBar);

        PositionInfo info;
        info.setIsPlaying (true);
        info.setIsRecording (false);
        info.setIsLooping (false);
        info.setTimeInSamples (frame);
        info.setTimeInSeconds (seconds);
        info.setBpm (bpm);
        info.setTimeSignature (TimeSignature { beatsPerBar, 4 });
        info.setPpqPosition (ppq);
        info.setPpqPositionOfLastBarStart (bars * beatsPerBar);
        info.setBarCount ((std::int64_t) bars);
        return info;
    }

private:
    double sampleRate;
    std::int64_t frame = 0;
};

// JUCE's VST3 host keeps a plug-in's state as this XML, each part the exact
// bytes of one VST3 chunk (MemoryBlock's base64 form). Going through it,
// rather than calling IComponent::getState/setState directly, gives the two
// things a DAW's save and load give: pending parameter edits are flushed to
// the plug-in before the chunk is read, and after a chunk is set the edit
// controller gets it too (setComponentState) and the host's parameter cache
// is re-read from it.
constexpr const char* stateTag = "VST3PluginState";
constexpr const char* componentTag = "IComponent";

} // namespace

// Reads backwards from the end, because the fixed-size fields come last and the tree's length is
// known only from them. With a tree of 60 bytes, a 131-byte chunk loses 15 + 8 + 8 + 60 = 91 bytes
// and 40 remain.
std::vector<std::uint8_t> stripJucePrivateData (const std::vector<std::uint8_t>& chunk)
{
    static constexpr char magic[] = "JUCEPrivateData";
    // sizeof counts the literal's terminating null, which is not compared, so this is 15 and not
    // 16.
    constexpr std::size_t magicSize = sizeof (magic) - 1;
    constexpr std::size_t sizeField = sizeof (std::uint64_t);
    constexpr std::size_t padding = sizeof (std::uint64_t);

    // The length test must come first: sizes are unsigned, and the subtraction below would wrap
    // around on a chunk shorter than the magic. Anything under 31 bytes is returned whole.
    if (chunk.size() < magicSize + sizeField + padding
        || std::memcmp (chunk.data() + chunk.size() - magicSize, magic, magicSize) != 0)
        return chunk;

    std::uint64_t treeSize = 0;
    const auto* sizeBytes = chunk.data() + chunk.size() - magicSize - sizeField;

    // Least significant byte first, whatever the byte order of this machine: 2C 01 followed by
    // zeros gives 0x2C + (1 << 8) = 300. The cast comes before the shift because the last byte
    // moves by 56 bits, more than an int holds.
    for (std::size_t i = 0; i < sizeField; ++i)
        treeSize |= (std::uint64_t) sizeBytes[i] << (8 * i);

    const auto trailer = magicSize + sizeField + padding;

    // Compared by subtraction, since trailer + treeSize could overflow with a huge size read from
    // the chunk. The length test above keeps the subtraction from going below zero.
    if (treeSize > chunk.size() - trailer)
        return chunk;

    return { chunk.begin(), chunk.end() - (std::ptrdiff_t) (trailer + treeSize) };
}

PluginSession::PluginSession (const std::string& bundlePath, double rate, int blockSize)
    : sampleRate (rate), maxBlockSize (blockSize)
{
    // getChildFile resolves a relative path against the working directory and takes an absolute
    // one as it is.
    const auto bundle = juce::File::getCurrentWorkingDirectory().getChildFile (bundlePath);

    if (! bundle.exists())
        throw HostError ("plug-in bundle '" + bundlePath + "' does not exist");

    // The manager takes ownership of the format and was empty until now, so index 0 is this one.
    formats.addFormat (new juce::VST3PluginFormat());
    auto& vst3 = *formats.getFormat (0);

    juce::OwnedArray<juce::PluginDescription> found;
    vst3.findAllTypesForFile (found, bundle.getFullPathName());

    if (found.isEmpty())
        throw HostError ("no VST3 plug-in could be loaded from '" + bundlePath + "'");

    // A bundle may hold several plug-in types; the first is used. It is copied because found
    // deletes its descriptions when the constructor ends.
    description = *found.getFirst();

    juce::String error;
    // The rate and block size are passed here too, but prepared stays false: prepareToPlay is left
    // to the first process, describe or prepare call.
    instance = formats.createPluginInstance (description, sampleRate, maxBlockSize, error);

    if (instance == nullptr)
        throw HostError ("'" + bundlePath + "' did not instantiate: " + error.toStdString());
}

// Balances the last prepare, if there was one. The members then go in reverse order of
// declaration, so the instance is destroyed before the format manager that created it.
PluginSession::~PluginSession()
{
    if (instance != nullptr && prepared)
        instance->releaseResources();
}

std::vector<std::uint8_t> PluginSession::getComponentState()
{
    juce::MemoryBlock saved;
    instance->getStateInformation (saved);

    // Undoes the wrapping that copyXmlToBinary makes and returns null when the data does not carry
    // it.
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());

    if (xml == nullptr || ! xml->hasTagName (stateTag))
        throw HostError ("JUCE's VST3 host returned a state it cannot read back");

    // No such child: IComponent::getState failed, so there is no chunk.
    const auto* component = xml->getChildByName (componentTag);

    if (component == nullptr)
        return {};

    juce::MemoryBlock chunk;

    // MemoryBlock's text form starts with the byte count and a dot and uses its own alphabet, so a
    // standard base64 decoder cannot replace this call.
    if (! chunk.fromBase64Encoding (component->getAllSubText()))
        throw HostError ("JUCE's VST3 host returned a malformed component chunk");

    const auto* bytes = static_cast<const std::uint8_t*> (chunk.getData());
    return { bytes, bytes + chunk.getSize() };
}

void PluginSession::setComponentState (const std::vector<std::uint8_t>& chunk)
{
    // Mirrors getComponentState: same tag, same child, same text form. The component chunk is the
    // only part written.
    juce::XmlElement state (stateTag);
    const juce::MemoryBlock bytes (chunk.data(), chunk.size());
    state.createNewChildElement (componentTag)->addTextElement (bytes.toBase64Encoding());

    juce::MemoryBlock binary;
    juce::AudioProcessor::copyXmlToBinary (state, binary);
    instance->setStateInformation (binary.getData(), (int) binary.getSize());
}

// Tries the rules from strictest to loosest and moves on only when a rule matched nothing. If one
// parameter has the id "7" and another is named "7", the text "7" finds the first, because names
// come last.
juce::AudioPluginInstance::HostedParameter& PluginSession::findParameter (const std::string& idOrName) const
{
    const juce::String text (idOrName);
    // JUCE derives the VST3 id from a hash of the paramID; the flag selects whether the hash's top
    // bit is cleared. A plug-in may use either form, so both are candidates. They are equal when
    // that bit is already zero.
    const std::vector<juce::String> derivedIds {
        juce::String (juce::VST3ClientExtensions::convertJuceParameterId (text, true)),
        juce::String (juce::VST3ClientExtensions::convertJuceParameterId (text, false))
    };

    using Rule = std::function<bool (juce::AudioPluginInstance::HostedParameter&)>;
    const Rule rules[] {
        // A hosted VST3 parameter reports its numeric id as decimal text, so this rule is a plain
        // string comparison.
        [&] (auto& p) { return p.getParameterID() == text; },
        [&] (auto& p) { return std::find (derivedIds.begin(), derivedIds.end(), p.getParameterID()) != derivedIds.end(); },
        [&] (auto& p) { return p.getName (1024) == text; }
    };

    const auto numParameters = instance->getParameters().size();

    for (const auto& rule : rules)
    {
        std::vector<juce::AudioPluginInstance::HostedParameter*> matches;

        for (int i = 0; i < numParameters; ++i)
            if (auto* parameter = instance->getHostedParameter (i); parameter != nullptr && rule (*parameter))
                matches.push_back (parameter);

        if (matches.size() == 1)
            return *matches.front();

        // Taking the first match would let the parameter order decide, and a looser rule could
        // pick something unrelated, so the search ends here.
        if (matches.size() > 1)
            throw UsageError ("parameter '" + idOrName + "' is ambiguous");
    }

    // Reached only when no rule matched. The list gives both name and id, either of which can be
    // passed back in.
    juce::StringArray known;

    for (int i = 0; i < numParameters; ++i)
        if (auto* parameter = instance->getHostedParameter (i))
            known.add ("'" + parameter->getName (1024) + "' (" + parameter->getParameterID() + ")");

    throw UsageError ("unknown parameter '" + idOrName + "'; the plug-in has " + known.joinIntoString (", ").toStdString());
}

juce::AudioPluginInstance::HostedParameter& PluginSession::bypassParameter() const
{
    // getBypassParameter returns the general parameter type. The cast yields null both for a
    // missing bypass and for one of another type, so a single test covers the two.
    if (auto* parameter = dynamic_cast<juce::AudioPluginInstance::HostedParameter*> (instance->getBypassParameter()))
        return *parameter;

    throw HostError ("the plug-in exports no bypass parameter");
}

void PluginSession::prepare (bool offline)
{
    // The plug-in must leave its active state before the mode changes and it is prepared again.
    if (prepared)
        instance->releaseResources();

    // Before prepareToPlay: JUCE's host passes the mode in setupProcessing.
    instance->setNonRealtime (offline);
    // Uses the session's maximum, not the block size of a run, so that any run up to that size
    // fits what the plug-in was told.
    instance->prepareToPlay (sampleRate, maxBlockSize);
    prepared = true;
}

// Prepares, then for each block applies the due changes, copies the input in, processes in place
// and copies the result out. Parameter values set on the way are not restored afterwards.
std::int64_t PluginSession::process (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output,
                                     const ProcessSettings& settings, bool offline)
{
    // Preconditions, checked in debug builds only. The loop advances by blockSize, so it must be
    // positive, and the plug-in was prepared for no more than maxBlockSize. The changes must be
    // sorted because the loop stops at the first one not yet due.
    jassert (settings.blockSize > 0 && settings.blockSize <= maxBlockSize);
    jassert (std::is_sorted (settings.changes.begin(), settings.changes.end(),
                             [] (const auto& a, const auto& b) { return a.frame < b.frame; }));

    prepare (offline);

    RunningPlayHead playHead (sampleRate);
    instance->setPlayHead (settings.withTransport ? &playHead : nullptr);

    // The plug-in's own channel count may differ from the file's two; extra
    // input channels get silence and extra output channels are dropped.
    const auto numFileChannels = input.getNumChannels();
    // For a stereo file and a plug-in with four inputs and two outputs this is 4: processBlock
    // uses one buffer for both directions, so it must hold the larger side.
    const auto numChannels = std::max ({ numFileChannels,
                                         instance->getTotalNumInputChannels(),
                                         instance->getTotalNumOutputChannels() });
    juce::AudioBuffer<float> work (numChannels, settings.blockSize);
    juce::MidiBuffer midi;
    auto nextChange = settings.changes.begin();
    const auto numFrames = (std::int64_t) input.getNumSamples();
    std::int64_t framesProcessed = 0;

    // Silence until written: a block the loop missed cannot pass for audio
    // that went through the plug-in unchanged.
    output.setSize (numFileChannels, input.getNumSamples());
    output.clear();

    for (std::int64_t start = 0; start < numFrames; start += settings.blockSize)
    {
        // Changes take effect at block starts only. With blocks of 512, a change at frame 600
        // waits for the block at 1024; if the input ends before that, it is not applied. Changes
        // at the same frame run in list order.
        for (; nextChange != settings.changes.end() && nextChange->frame <= start; ++nextChange)
            nextChange->parameter->setValueNotifyingHost (nextChange->value);

        // 1000 frames in blocks of 512 give lengths of 512 and 488.
        const auto length = (int) std::min<std::int64_t> (settings.blockSize, numFrames - start);
        // Refers to the memory of work, so no samples are allocated per block, and its length
        // shrinks for the last block.
        juce::AudioBuffer<float> block (work.getArrayOfWritePointers(), numChannels, 0, length);
        // The channels beyond the file's still hold what the plug-in wrote in the previous block;
        // without this they would be fed back as input.
        block.clear();

        for (int channel = 0; channel < numFileChannels; ++channel)
            block.copyFrom (channel, 0, input, channel, (int) start, length);

        playHead.setFrame (start);
        instance->processBlock (block, midi);
        // The plug-in may have left events of its own here, which the next block would otherwise
        // receive as input.
        midi.clear();
        framesProcessed += length;

        for (int channel = 0; channel < numFileChannels; ++channel)
            output.copyFrom (channel, (int) start, block, channel, 0, length);
    }

    // The instance keeps a bare pointer, and playHead is destroyed on return.
    instance->setPlayHead (nullptr);
    return framesProcessed;
}

juce::var PluginSession::describe()
{
    // Latency, tail and bus state are read from a prepared plug-in. Passing the current mode back
    // in leaves it unchanged, and a session already prepared is not disturbed.
    if (! prepared)
        prepare (instance->isNonRealtime());

    auto buses = [this] (bool isInput)
    {
        juce::Array<juce::var> list;

        for (int i = 0; i < instance->getBusCount (isInput); ++i)
        {
            const auto* bus = instance->getBus (isInput, i);
            auto entry = std::make_unique<juce::DynamicObject>();
            entry->setProperty ("name", bus->getName());
            entry->setProperty ("channels", bus->getNumberOfChannels());
            entry->setProperty ("layout", bus->getCurrentLayout().getDescription());
            entry->setProperty ("defaultEnabled", bus->isEnabledByDefault());
            entry->setProperty ("enabled", bus->isEnabled());
            // DynamicObject is reference counted and the var takes over its lifetime, so the
            // unique_ptr has to let go of it here.
            list.add (juce::var (entry.release()));
        }

        return list;
    };

    auto busObject = std::make_unique<juce::DynamicObject>();
    busObject->setProperty ("inputs", buses (true));
    busObject->setProperty ("outputs", buses (false));

    juce::Array<juce::var> programs;

    for (const auto& name : getRootUnitProgramNames (*instance))
        programs.add (name);

    juce::Array<juce::var> parameters;
    const auto* bypass = instance->getBypassParameter();

    for (int i = 0; i < instance->getParameters().size(); ++i)
    {
        auto* parameter = instance->getHostedParameter (i);

        // A skipped entry leaves a gap in "index", which is the position in the plug-in's own list
        // and not in the JSON array.
        if (parameter == nullptr)
            continue;

        // Read once, so that "value" and "text" describe the same moment.
        const auto value = parameter->getValue();
        auto entry = std::make_unique<juce::DynamicObject>();
        entry->setProperty ("index", i);
        // VST3 ids are unsigned 32-bit numbers; one such as 4000000000 does not fit an int, hence
        // the 64-bit value.
        entry->setProperty ("id", (juce::int64) parameter->getParameterID().getLargeIntValue());
        entry->setProperty ("paramID", parameter->getParameterID());
        entry->setProperty ("name", parameter->getName (1024));
        entry->setProperty ("label", parameter->getLabel());
        entry->setProperty ("defaultValue", parameter->getDefaultValue());
        entry->setProperty ("value", value);
        entry->setProperty ("text", parameter->getText (value, 1024));
        entry->setProperty ("numSteps", parameter->getNumSteps());
        entry->setProperty ("isBoolean", parameter->isBoolean());
        entry->setProperty ("isBypass", parameter == bypass);
        parameters.add (juce::var (entry.release()));
    }

    // Both forms come from a single read, so they differ by the JUCE trailer alone and are equal
    // when there is none.
    const auto componentState = getComponentState();
    const auto pluginState = stripJucePrivateData (componentState);
    const auto tail = instance->getTailLengthSeconds();

    auto object = std::make_unique<juce::DynamicObject>();
    object->setProperty ("name", description.name);
    object->setProperty ("vendor", description.manufacturerName);
    object->setProperty ("version", description.version);
    object->setProperty ("format", description.pluginFormatName);
    object->setProperty ("category", description.category);
    object->setProperty ("isInstrument", description.isInstrument);
    object->setProperty ("numInputChannels", instance->getTotalNumInputChannels());
    object->setProperty ("numOutputChannels", instance->getTotalNumOutputChannels());
    object->setProperty ("buses", juce::var (busObject.release()));
    object->setProperty ("acceptsMidi", instance->acceptsMidi());
    object->setProperty ("producesMidi", instance->producesMidi());
    // JSON has no number for infinity, which a plug-in may report for an endless tail, so a word
    // takes its place.
    object->setProperty ("tailSeconds", std::isfinite (tail) ? juce::var (tail) : juce::var ("infinite"));
    object->setProperty ("latencySamples", instance->getLatencySamples());
    object->setProperty ("programs", programs);
    object->setProperty ("currentProgram", instance->getCurrentProgram());
    object->setProperty ("parameters", parameters);
    object->setProperty ("hasEditor", instance->hasEditor());
    object->setProperty ("componentState", juce::String (toHex (componentState.data(), componentState.size())));
    object->setProperty ("pluginState", juce::String (toHex (pluginState.data(), pluginState.size())));
    return juce::var (object.release());
}

} // namespace host
