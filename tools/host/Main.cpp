// morvanix-host: the project's command-line VST3 test host. See usageText.

#include "CommandLine.h"
#include "EditorSession.h"
#include "PluginSession.h"
#include "Signals.h"
#include "WavFiles.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <limits>

namespace
{

// Printed verbatim by "help". The defaults it names (48000, 512, sine) are written again in the
// run functions and parseBlock, so change both together.
constexpr const char* usageText = R"(usage:
  morvanix-host generate --out FILE.wav --rate R --seconds S
                         [--signal sine|impulse|noise|ramp] [--seed N]
  morvanix-host describe --plugin BUNDLE [--rate R] [--block N]
                         [--state CHUNK ...] [--param ID=VALUE ...] [--each-state]
  morvanix-host process  --plugin BUNDLE --in IN.wav --out OUT.wav
                         [--rate R] [--block N] [--offline] [--bypass]
                         [--state CHUNK ...] [--param ID=VALUE ...]
                         [--param-at FRAME:ID=VALUE ...] [--no-transport]
  morvanix-host editor   --plugin BUNDLE [--rate R] [--block N]
                         [--state CHUNK ...] [--param ID=VALUE ...]

generate   writes a stereo 32-bit float WAV (default signal: sine; the ramp
           holds (n + 1) / 2^24 at frame n, negated on the right channel).
describe   loads the VST3 bundle, prepares it at R (default 48000) with
           blocks of up to N (default 512), and prints it as JSON; with
           --each-state, a JSON array of that object after each --state.
process    runs IN.wav through the bundle in blocks of N frames (default 512;
           the last block is shorter), writes OUT.wav as 32-bit float at R
           (default: the input's rate; the audio is never resampled), and
           prints describe's JSON after processing, with "framesProcessed".
editor     loads and prepares the bundle as describe does, shows its editor
           in a window on the X display in DISPLAY and runs until "quit" or
           the end of stdin. Prints one JSON object a line, tagged "event":
             ready  {window, x, y, width, height}: shown; window is its X
                    id, (x, y) the editor's top-left in it
             size   {width, height}: the editor was resized
             begin, end {index, paramID, name}: a parameter change gesture
             value  {index, paramID, name, value}: a normalised value
             closed; state (describe's object); error {message}
             tooltip-image {x, y, width, height}
           Reads commands from stdin, one a line: close (deletes the editor
           and its window), open (creates them again), state, quit,
           tooltip-image X Y W H PPM TEXT (the framework's default tooltip
           for TEXT with the pointer at X, Y in a W x H parent: its place,
           and its image written to PPM).

--state CHUNK   a raw IComponent chunk to set first, in hex (4D56010000) or
                as @FILE for a file's bytes; several are set in order.
--param ID=V    a normalised value (0..1), set before processing. ID is the
                paramID the plug-in declared ("delay"), its VST3 id in
                decimal, or its name.
--param-at F:ID=V  the same, applied before the block starting at frame F
                (F must be a block boundary inside the input).
--bypass        host bypass through the plug-in's bypass parameter.
--offline       non-realtime processing (VST3 kOffline).
--no-transport  no play head (otherwise playing from 0 at 120 bpm, 4/4).

Exit status: 0 on success, 1 when the work fails, 2 for a bad command line.
)";

// 65536 frames, the largest --block accepted.
constexpr int maxBlockSize = 1 << 16;
// 1073741824 frames, which still fits an int, so runGenerate can narrow its frame count without
// loss. It also caps the frame of --param-at.
constexpr std::int64_t maxFrames = 1 << 30;

double parseRate (const std::string& text)
{
    const auto rate = host::parseDouble (text, "--rate");

    if (rate < 1000.0 || rate > 768000.0)
        throw host::UsageError ("--rate: " + text + " is outside 1000..768000");

    return rate;
}

// The default goes through the same parser as a given value. The lower limit of 1 matters beyond
// the plug-in: runProcess divides by the block size when it checks --param-at frames.
int parseBlock (const host::Options& options)
{
    return (int) host::parseInteger (options.optional ("block").value_or ("512"), "--block", 1, maxBlockSize);
}

// parseInteger works in signed 64 bits, so seeds run from 0 to the largest signed value and the
// cast never changes one.
std::uint64_t parseSeed (const host::Options& options)
{
    return (std::uint64_t) host::parseInteger (options.optional ("seed").value_or ("1"), "--seed", 0,
                                               std::numeric_limits<std::int64_t>::max());
}

// "ID=VALUE", split at the last '=' so that names may hold one.
std::pair<std::string, float> parseAssignment (const std::string& text, const std::string& what)
{
    // "a=b=0.5" gives the ID "a=b" and the value 0.5. A text that starts with its only '=' has no
    // ID and is refused.
    const auto equals = text.rfind ('=');

    if (equals == std::string::npos || equals == 0)
        throw host::UsageError (what + ": '" + text + "' is not ID=VALUE");

    // The ID goes into the label so that the message tells which of several assignments is bad.
    // "delay=" fails here, as an empty number.
    const auto value = host::parseDouble (text.substr (equals + 1), what + " " + text.substr (0, equals));

    if (value < 0.0 || value > 1.0)
        throw host::UsageError (what + ": " + text + " is not a normalised value (0..1)");

    return { text.substr (0, equals), (float) value };
}

// Every --state in order, then --bypass and --param: in that order, so a
// chunk cannot undo an explicit parameter value.
void applyInitialSettings (host::PluginSession& session, const host::Options& options, bool withBypass)
{
    for (const auto& state : options.all ("state"))
        session.setComponentState (host::parseChunk (state, "--state"));

    // Gathered first and written afterwards, so a malformed --param throws before any parameter is
    // changed, though the chunks have been set by then. Bypass is put in first, so a --param
    // naming the same parameter is written later and has the last word.
    std::vector<std::pair<juce::AudioPluginInstance::HostedParameter*, float>> values;

    // Only runProcess passes true, as it is the only command that accepts --bypass.
    if (withBypass && options.flag ("bypass"))
        values.emplace_back (&session.bypassParameter(), 1.0f);

    for (const auto& text : options.all ("param"))
    {
        const auto [id, value] = parseAssignment (text, "--param");
        values.emplace_back (&session.findParameter (id), value);
    }

    for (const auto& [parameter, value] : values)
        parameter->setValueNotifyingHost (value);
}

void printJson (const juce::var& object)
{
    // The false asks for indented JSON over several lines, unlike the one-line events of the
    // editor command.
    std::cout << juce::JSON::toString (object, false).toStdString() << std::endl;
}

int runGenerate (const std::vector<std::string>& args)
{
    const host::Options options (args, { "out", "rate", "seconds", "signal", "seed" }, {});
    const auto rate = parseRate (options.required ("rate"));
    const auto seconds = host::parseDouble (options.required ("seconds"), "--seconds");
    const auto signal = host::signalFromName (options.optional ("signal").value_or ("sine"));
    // Parsed whatever the signal, so a bad --seed is an error even where the signal is not noise.
    const auto seed = parseSeed (options);

    // Compared as doubles before any conversion, so a huge product cannot overflow the rounding
    // below. At 48000 the limit is 1073741824 / 48000, about 22369 seconds. Zero is allowed and
    // gives zero frames.
    if (seconds < 0.0 || seconds * rate > (double) maxFrames)
        throw host::UsageError ("--seconds: " + options.required ("seconds") + " is out of range");

    // Rounds to the nearest frame instead of cutting off: 0.5 seconds at 44101 is 22050.5 and
    // becomes 22051.
    const auto frames = (std::int64_t) std::llround (seconds * rate);

    if (signal == host::Signal::ramp && frames > host::maxRampFrames)
        throw host::UsageError ("--signal ramp: at most " + std::to_string (host::maxRampFrames) + " frames");

    host::writeFloatWav (options.required ("out"), host::generateSignal (signal, rate, (int) frames, seed), rate);
    return 0;
}

int runDescribe (const std::vector<std::string>& args)
{
    const host::Options options (args, { "plugin", "rate", "block", "state", "param" }, { "each-state" });
    const auto rate = parseRate (options.optional ("rate").value_or ("48000"));
    const auto block = parseBlock (options);

    // Made after the rate and block are parsed, so a bad number is reported without loading the
    // bundle.
    host::PluginSession session (options.required ("plugin"), rate, block);

    if (! options.flag ("each-state"))
    {
        applyInitialSettings (session, options, false);
        printJson (session.describe());
        return 0;
    }

    // A parameter value would have to be set before or after some chunk, and the next chunk could
    // undo it, so the combination is refused.
    if (options.has ("param"))
        throw host::UsageError ("--each-state: --param has no place among the states");

    juce::Array<juce::var> states;

    // The same session is used throughout, so each object shows the plug-in after its chunk on top
    // of the ones before it. Without any --state the result is an empty array.
    for (const auto& state : options.all ("state"))
    {
        session.setComponentState (host::parseChunk (state, "--state"));
        states.add (session.describe());
    }

    printJson (states);
    return 0;
}

int runProcess (const std::vector<std::string>& args)
{
    const host::Options options (args,
                                 { "plugin", "in", "out", "rate", "block", "state", "param", "param-at" },
                                 { "offline", "bypass", "no-transport" });
    const auto outPath = options.required ("out");

    // Fail before the work, not after it.
    if (! juce::File::getCurrentWorkingDirectory().getChildFile (outPath).getParentDirectory().isDirectory())
        throw host::HostError ("the folder of output file '" + outPath + "' does not exist");

    auto input = host::readStereoFile (options.required ("in"));
    // A given --rate replaces the file's rate without touching the samples: a 44100 Hz input run
    // with --rate 48000 is treated, and written, as 48000 Hz audio.
    const auto rate = options.has ("rate") ? parseRate (options.required ("rate")) : input.sampleRate;
    const auto block = parseBlock (options);
    const auto numFrames = (std::int64_t) input.buffer.getNumSamples();

    // Only a rate taken from the file can fail here, since parseRate has checked a given one. It
    // is a HostError because the command line itself is well formed.
    if (rate < 1000.0 || rate > 768000.0)
        throw host::HostError ("the input's sample rate is unusable; give --rate");

    host::PluginSession session (options.required ("plugin"), rate, block);
    applyInitialSettings (session, options, true);

    host::ProcessSettings settings;
    settings.blockSize = block;
    settings.withTransport = ! options.flag ("no-transport");

    for (const auto& text : options.all ("param-at"))
    {
        // Split at the first ':' and, in parseAssignment, at the last '=', so an ID may contain
        // either. "1024:delay=0.5" gives frame 1024, ID "delay" and value 0.5.
        const auto colon = text.find (':');

        if (colon == std::string::npos)
            throw host::UsageError ("--param-at: '" + text + "' is not FRAME:ID=VALUE");

        const auto frame = host::parseInteger (text.substr (0, colon), "--param-at frame", 0, maxFrames);

        // With blocks of 512, frame 1024 passes but 1000 leaves a remainder of 488 and is refused.
        // An empty input has no valid frame, not even 0.
        if (frame % block != 0 || frame >= numFrames)
            throw host::UsageError ("--param-at: frame " + std::to_string (frame) + " is not the start of a block of "
                                    + std::to_string (block) + " inside the " + std::to_string (numFrames) + "-frame input");

        const auto [id, value] = parseAssignment (text.substr (colon + 1), "--param-at");
        // Holds a pointer to a parameter of the session, which is declared before settings and so
        // outlives it.
        settings.changes.push_back ({ &session.findParameter (id), value, frame });
    }

    // Puts the changes in time order whatever their order on the command line. The stable sort
    // keeps changes for the same frame in the order given, so for one parameter the last one given
    // stays last.
    std::stable_sort (settings.changes.begin(), settings.changes.end(),
                      [] (const auto& a, const auto& b) { return a.frame < b.frame; });

    juce::AudioBuffer<float> output;
    const auto framesProcessed = session.process (input.buffer, output, settings, options.flag ("offline"));
    host::writeFloatWav (outPath, output, rate);

    auto result = session.describe();

    // The var shares its object, so properties set through this pointer appear in result. They
    // record the settings the run really used, defaults included.
    if (auto* object = result.getDynamicObject())
    {
        object->setProperty ("framesProcessed", (juce::int64) framesProcessed);
        object->setProperty ("sampleRate", rate);
        object->setProperty ("blockSize", block);
        object->setProperty ("offline", options.flag ("offline"));
        object->setProperty ("transport", settings.withTransport);
    }

    printJson (result);
    return 0;
}

int runEditor (const std::vector<std::string>& args)
{
    const host::Options options (args, { "plugin", "rate", "block", "state", "param" }, {});
    const auto rate = parseRate (options.optional ("rate").value_or ("48000"));
    const auto block = parseBlock (options);

    // Without DISPLAY the framework would try ":0", which may be someone
    // else's screen.
    const char* display = std::getenv ("DISPLAY");

    // An empty DISPLAY is treated like a missing one.
    if (display == nullptr || *display == 0)
        throw host::HostError ("the editor needs an X display: DISPLAY is not set");

    // JUCE's window code does not survive a display it could not open.
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        throw host::HostError ("cannot open the X display '" + std::string (display) + "'");

    host::PluginSession session (options.required ("plugin"), rate, block);
    applyInitialSettings (session, options, false);
    // EditorSession requires a prepared session, so this must come before it is constructed; the
    // chunks and parameter values are already in place by then.
    session.prepare (false);

    // Declared after session and so destroyed before it, which it needs: its destructor still
    // closes the window and removes its listener through the session.
    host::EditorSession editor (session);
    editor.run();
    return 0;
}

int run (const std::vector<std::string>& args)
{
    // Has to come first, as front() and begin() + 1 below are undefined on an empty list.
    if (args.empty())
        throw host::UsageError ("no command given");

    const auto& command = args.front();
    const std::vector<std::string> rest (args.begin() + 1, args.end());

    if (command == "help" || command == "--help" || command == "-h")
    {
        std::cout << usageText;
        return 0;
    }

    // Handled before JUCE is initialised, because making a signal needs no message thread.
    if (command == "generate")
        return runGenerate (rest);

    // VST3 hosting needs a MessageManager, owned by this (the main) thread,
    // which thus becomes the message thread. Only "editor" needs a display.
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;

    // The initialiser above lives until run() returns, so the sessions made inside these functions
    // are destroyed while the MessageManager still exists. An exception unwinds in the same order.
    if (command == "describe")
        return runDescribe (rest);

    if (command == "process")
        return runProcess (rest);

    if (command == "editor")
        return runEditor (rest);

    throw host::UsageError ("unknown command '" + command + "'");
}

} // namespace

// Turns the outcome into the exit status: the run functions return 0 and report each failure by
// throwing.
int main (int argc, char* argv[])
{
    try
    {
        // Skips the program's own name, so the first element is the command.
        return run (std::vector<std::string> (argv + 1, argv + argc));
    }
    catch (const host::UsageError& e)
    {
        // This handler must stay ahead of the next one: UsageError derives from std::exception
        // too, and would otherwise end with status 1 and no hint about the usage. Messages go to
        // stderr, which keeps stdout for the JSON.
        std::cerr << "morvanix-host: " << e.what() << "\n(run 'morvanix-host help' for usage)\n";
        return 2;
    }
    catch (const std::exception& e)
    {
        // Takes HostError and whatever the libraries throw as a std::exception.
        std::cerr << "morvanix-host: error: " << e.what() << "\n";
        return 1;
    }
    catch (...)
    {
        std::cerr << "morvanix-host: error: unexpected failure\n";
        return 1;
    }
}
