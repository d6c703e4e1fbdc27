// The built VST3 bundle, seen from outside through morvanix-host: what a
// host is told about it, how its state behaves, and that audio passes.

#include "Json.h"
#include "Support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace integration
{
namespace
{

// Ten hex digits for five bytes: "M", "V", version 1, align 0, delay 0. Hex elsewhere in these
// tests reads the same way, with the delay in milliseconds as the last byte.
constexpr const char* defaultState = "4D56010000";

// GoogleTest builds a fresh fixture for each test, so every test, and every parameterised case,
// has a scratch folder of its own. File names such as out.wav can therefore repeat between tests
// without meeting.
class BundleTest : public ::testing::Test
{
protected:
    // The JSON a successful run prints; a failed run throws with its stderr.
    Json hostJson (const std::vector<std::string>& args)
    {
        // Failure is turned into an exception here, so callers can use the returned JSON without
        // checking the run. Tests that expect a run to fail must call runHost themselves, as
        // BadInvocationsFailWithAMessage does.
        const auto result = runHost (args, scratch);

        if (result.exitCode != 0)
            throw std::runtime_error ("morvanix-host exited with " + std::to_string (result.exitCode)
                                      + " (signal " + std::to_string (result.signal) + "): " + result.err);

        return Json::parse (result.out);
    }

    Json describe (const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> args { "describe", "--plugin", bundle().string() };
        // The extra arguments keep the order the caller gave them, after the command and its
        // plug-in.
        args.insert (args.end(), extra.begin(), extra.end());
        return hostJson (args);
    }

    // A 48 kHz test signal in the scratch folder.
    std::string generate (const std::string& name, const std::string& signal, const std::string& seconds = "0.5")
    {
        const auto path = scratch.file (name);
        const auto result = runHost ({ "generate", "--out", path, "--rate", "48000", "--seconds", seconds, "--signal", signal },
                                     scratch);

        if (result.exitCode != 0)
            throw std::runtime_error ("generate failed: " + result.err);

        return path;
    }

    // The result refers into description, so the description has to outlive it. Matching is by the
    // exact displayed name, and a missing name throws rather than giving back an empty value that
    // later checks could misread.
    static const Json& parameterNamed (const Json& description, const std::string& name)
    {
        for (const auto& parameter : description["parameters"].items())
            if (parameter["name"].string() == name)
                return parameter;

        throw std::runtime_error ("no parameter named '" + name + "'");
    }

    static const Json& align (const Json& d) { return parameterNamed (d, "Delay normal output"); }
    static const Json& delay (const Json& d) { return parameterNamed (d, "Normal output delay (ms)"); }

    TempDir scratch;
};

TEST_F (BundleTest, DescribesTheModuleAsAHostSeesIt)
{
    const auto d = describe();

    EXPECT_EQ (d["name"].string(), "Morvanix");
    EXPECT_EQ (d["vendor"].string(), "CW");
    EXPECT_EQ (d["version"].string(), "2.0.0");
    EXPECT_EQ (d["format"].string(), "VST3");
    EXPECT_EQ (d["category"].string(), "Fx|Analyzer");
    EXPECT_FALSE (d["isInstrument"].boolean());
    EXPECT_EQ (d["numInputChannels"].number(), 2);
    EXPECT_EQ (d["numOutputChannels"].number(), 2);
    EXPECT_FALSE (d["acceptsMidi"].boolean());
    EXPECT_FALSE (d["producesMidi"].boolean());
    // A quarter of a second is 250 ms, the longest delay a saved state can hold.
    EXPECT_DOUBLE_EQ (d["tailSeconds"].number(), 0.25);
    EXPECT_EQ (d["latencySamples"].number(), 0);

    for (const auto& [direction, name] : { std::pair { "inputs", "Input" }, std::pair { "outputs", "Output" } })
    {
        SCOPED_TRACE (direction);
        const auto& buses = d["buses"][direction];
        // ASSERT rather than EXPECT, since the next lines index element 0 and must not run on an
        // empty list.
        ASSERT_EQ (buses.size(), 1u);
        EXPECT_EQ (buses[0]["name"].string(), name);
        EXPECT_EQ (buses[0]["channels"].number(), 2);
        EXPECT_EQ (buses[0]["layout"].string(), "Stereo");
        EXPECT_TRUE (buses[0]["defaultEnabled"].boolean());
    }

    ASSERT_EQ (d["programs"].size(), 1u);
    EXPECT_EQ (d["programs"][0].string(), "Default");
    EXPECT_EQ (d["currentProgram"].number(), 0);

    // align, delay and the bypass parameter JUCE's wrapper adds; nothing else.
    ASSERT_EQ (d["parameters"].size(), 3u);
    // Two steps are the two values Off and On.
    EXPECT_EQ (align (d)["numSteps"].number(), 2);
    EXPECT_EQ (align (d)["defaultValue"].number(), 0.0);
    EXPECT_EQ (align (d)["text"].string(), "Off");
    EXPECT_FALSE (align (d)["isBypass"].boolean());
    EXPECT_EQ (delay (d)["defaultValue"].number(), 0.0);
    EXPECT_EQ (delay (d)["text"].string(), "0");
    EXPECT_FALSE (delay (d)["isBypass"].boolean());

    // The loop counts instead of stopping at the first match, so that a second bypass parameter
    // fails the test as well as a missing one.
    int bypassCount = 0;

    for (const auto& parameter : d["parameters"].items())
    {
        if (parameter["isBypass"].boolean())
        {
            ++bypassCount;
            EXPECT_EQ (parameter["value"].number(), 0.0);
        }
    }

    EXPECT_EQ (bypassCount, 1);
}

TEST_F (BundleTest, DefaultStateIsTheFiveByteChunkBeforeJucesTrailer)
{
    const auto d = describe();

    EXPECT_EQ (d["pluginState"].string(), defaultState);

    const auto& component = d["componentState"].string();
    // rfind with position 0 can only match at the very start, which makes this a "begins with"
    // test. The next check then demands something after those ten digits, so a component state
    // without a trailer fails.
    EXPECT_EQ (component.rfind (defaultState, 0), 0u) << component;
    EXPECT_GT (component.size(), std::strlen (defaultState));
}

TEST_F (BundleTest, ValidStateRoundTripsAndSetsTheParameters)
{
    // Align byte 01 and delay byte FA, which is 250, the upper limit. The parameters are read back
    // as normalised values, so 250 ms shows as value 1.0 and text "250".
    const auto d = describe ({ "--state", "4D560101FA" });

    EXPECT_EQ (d["pluginState"].string(), "4D560101FA");
    EXPECT_EQ (align (d)["value"].number(), 1.0);
    EXPECT_EQ (align (d)["text"].string(), "On");
    EXPECT_EQ (delay (d)["value"].number(), 1.0);
    EXPECT_EQ (delay (d)["text"].string(), "250");

    // The whole chunk a host saved, JUCE's trailer included, restores too.
    const auto restored = describe ({ "--state", d["componentState"].string() });
    // Comparing the component state too shows that saving, restoring and saving again changes
    // nothing, trailer included.
    EXPECT_EQ (restored["pluginState"].string(), "4D560101FA");
    EXPECT_EQ (restored["componentState"].string(), d["componentState"].string());
}

TEST_F (BundleTest, InvalidStatesAreIgnored)
{
    // Apart from the two short inputs, each entry differs from the accepted 4D560101FA in one
    // respect only, so a failure points at one rule. FB is 251, the first delay past the limit,
    // and 57 is "W" where "V" belongs.
    const std::pair<const char*, const char*> cases[] {
        { "six bytes",     "4D560101FA00" },
        { "version 2",     "4D560201FA" },
        { "align byte 2",  "4D560102FA" },
        { "delay 251",     "4D560101FB" },
        { "other magic",   "4D570101FA" },
        { "empty",         "" },
        { "one byte",      "4D" },
    };

    for (const auto& [name, hex] : cases)
    {
        SCOPED_TRACE (name);
        // describe throws on a non-zero exit, so this also requires the host to carry on after a
        // refused state. That differs from malformed hex, which BadInvocationsFailWithAMessage
        // expects to end the run.
        const auto d = describe ({ "--state", hex });

        EXPECT_EQ (d["pluginState"].string(), defaultState);
        // Checking the parameters as well as the bytes catches a state that was refused only after
        // part of it had been applied.
        EXPECT_EQ (align (d)["value"].number(), align (d)["defaultValue"].number());
        EXPECT_EQ (delay (d)["value"].number(), delay (d)["defaultValue"].number());
    }
}

TEST_F (BundleTest, ParameterValuesReachThePluginState)
{
    // The id is turned into text within this one statement, while the temporary description is
    // still alive. The cast to an integer keeps to_string from adding decimals, which would not
    // match an id on the command line.
    const auto alignId = std::to_string ((long long) align (describe())["id"].number());

    // --param is given by paramID, VST3 id or name, and applies after --state.
    const std::pair<std::vector<std::string>, const char*> cases[] {
        { { "--param", "align=1" },                                      "4D56010100" },
        { { "--param", "Delay normal output=1" },                        "4D56010100" },
        { { "--param", alignId + "=1" },                                 "4D56010100" },
        { { "--param", "delay=0.4" },                                    "4D56010064" },
        { { "--param", "Normal output delay (ms)=1" },                   "4D560100FA" },
        { { "--state", "4D560101FA", "--param", "align=0" },             "4D560100FA" },
    };

    // Values are normalised: delay=0.4 gives 0.4 x 250 = 100, byte 64, and delay=1 gives 250, byte
    // FA. In the last case the state sets align and 250 ms, then the parameter clears align alone,
    // leaving 4D560100FA.
    for (const auto& [args, expected] : cases)
    {
        SCOPED_TRACE (args.back());
        EXPECT_EQ (describe (args)["pluginState"].string(), expected);
    }
}

TEST_F (BundleTest, GeneratedSignalsAreExactAndRepeatable)
{
    // 0.1 s at 48000 Hz is 4800 frames.
    const auto ramp = readFloatWav (generate ("ramp.wav", "ramp", "0.1"));
    ASSERT_EQ (ramp.channels, 2);
    ASSERT_EQ (ramp.frames(), 4800u);
    EXPECT_EQ (ramp.sampleRate, 48000.0);

    for (std::size_t n = 0; n < ramp.frames(); ++n)
    {
        // Frame 0 holds 1/2^24 and frame 4799 holds 4800/2^24. Integers this small times a power
        // of two fit a float exactly, so equality is a fair test, and no two frames share a value.
        // The right channel is the negated left, which tells the channels apart.
        ASSERT_EQ (ramp.at (n, 0), std::ldexp ((float) (n + 1), -24)) << "frame " << n;
        ASSERT_EQ (ramp.at (n, 1), -ramp.at (n, 0)) << "frame " << n;
    }

    const auto impulse = readFloatWav (generate ("impulse.wav", "impulse", "0.1"));
    ASSERT_EQ (impulse.frames(), 4800u);
    EXPECT_EQ (impulse.at (0, 0), 1.0f);
    EXPECT_EQ (impulse.at (0, 1), 1.0f);

    // Samples are interleaved, so indexes 0 and 1 are the two channels of frame 0, checked above;
    // silence has to start at index 2.
    for (std::size_t i = 2; i < impulse.samples.size(); ++i)
        ASSERT_EQ (impulse.samples[i], 0.0f) << "sample " << i;

    const auto noise = readFloatWav (generate ("noise1.wav", "noise"));
    // Two separate runs must give the same noise, sample for sample, so a test that fails on noise
    // can be repeated with the same input.
    EXPECT_EQ (noise.samples, readFloatWav (generate ("noise2.wav", "noise")).samples);
}

// One run of the pass-through test. The fields map to morvanix-host options, and an instance
// changes nothing about the plug-in's state, which stays at its default.
struct PassCase
{
    // Also becomes the last part of the GoogleTest name, so it must be unique within the suite and
    // hold only letters, digits and underscores.
    const char* name;
    const char* signal;
    int block;
    bool offline;
    bool bypass;
    // Stated positively, while the command line has only the negative option: false adds
    // --no-transport and true adds nothing.
    bool transport;
};

// Names the case in ctest's list instead of dumping its bytes.
void PrintTo (const PassCase& c, std::ostream* os) { *os << c.name; }

class PassThroughTest : public BundleTest,
                        public ::testing::WithParamInterface<PassCase>
{
};

// At its default settings the module leaves audio untouched, processed or
// bypassed, in any block size and either mode.
TEST_P (PassThroughTest, OutputIsBitExactInput)
{
    // No --state is given, so align is off and the delay is 0. That is what makes an unchanged
    // output the right expectation even without bypass.
    const auto& c = GetParam();
    const auto inPath = generate ("in.wav", c.signal);
    const auto outPath = scratch.file ("out.wav");

    std::vector<std::string> args { "process", "--plugin", bundle().string(), "--in", inPath, "--out", outPath,
                                    "--rate", "48000", "--block", std::to_string (c.block) };
    if (c.offline)    args.push_back ("--offline");
    if (c.bypass)     args.push_back ("--bypass");
    if (! c.transport) args.push_back ("--no-transport");

    const auto result = hostJson (args);
    const auto in = readFloatWav (inPath);
    const auto out = readFloatWav (outPath);

    // The frame count comes from the host's own report and is compared with the input file, so a
    // dropped last partial block shows up here. With blocks of 512, 24000 frames are 46 full
    // blocks and one of 448.
    EXPECT_EQ (result["framesProcessed"].number(), (double) in.frames());
    EXPECT_EQ (result["offline"].boolean(), c.offline);

    for (const auto& parameter : result["parameters"].items())
    {
        if (parameter["isBypass"].boolean())
        {
            // Confirms that --bypass reached the plug-in's own bypass parameter. Without this
            // check the bypass cases could pass on audio that was never bypassed, because the
            // default settings leave it unchanged too.
            EXPECT_EQ (parameter["value"].number(), c.bypass ? 1.0 : 0.0);
        }
    }

    EXPECT_EQ (out.channels, 2);
    EXPECT_EQ (out.sampleRate, 48000.0);
    // Must stop the test on a mismatch, as the loop below indexes both vectors by the input's
    // length.
    ASSERT_EQ (out.samples.size(), in.samples.size());

    // memcmp compares the bits, which is stricter than ==: it tells -0.0 from 0.0. The index
    // splits into frame i / 2 and channel i % 2 because the samples are interleaved stereo.
    for (std::size_t i = 0; i < in.samples.size(); ++i)
        ASSERT_EQ (std::memcmp (&out.samples[i], &in.samples[i], sizeof (float)), 0)
            << "frame " << i / 2 << " channel " << i % 2 << ": " << out.samples[i] << " != " << in.samples[i];
}

// 24000 frames: blocks of 512 and 4096 end with a shorter one.
INSTANTIATE_TEST_SUITE_P (Blocks, PassThroughTest,
    ::testing::Values (PassCase { "Block1Realtime",          "noise", 1,    false, false, true },
                       PassCase { "Block64Offline",          "noise", 64,   true,  false, true },
                       PassCase { "Block512RealtimeNoClock", "sine",  512,  false, false, false },
                       PassCase { "Block4096Offline",        "ramp",  4096, true,  false, true },
                       PassCase { "Block512BypassRealtime",  "noise", 512,  false, true,  true },
                       PassCase { "Block64BypassOffline",    "noise", 64,   true,  true,  true }),
    [] (const ::testing::TestParamInfo<PassCase>& testCase) { return std::string (testCase.param.name); });

TEST_F (BundleTest, ChangesDuringProcessingReachThePlugin)
{
    const auto inPath = generate ("in.wav", "noise");
    // The changes are listed out of time order, 9600 before 4800, so the host may not rely on the
    // order of its arguments. All three frames are multiples of the 480 block, since a change off
    // a block boundary is rejected.
    const auto result = hostJson ({ "process", "--plugin", bundle().string(), "--in", inPath, "--out", scratch.file ("out.wav"),
                                    "--block", "480", "--bypass",
                                    "--param-at", "9600:align=1", "--param-at", "4800:delay=0.4",
                                    "--param-at", "14400:Bypass=0" });

    // All changes have landed by the end: align is 1 and the delay is 0.4 x 250 = 100, byte 64.
    EXPECT_EQ (result["pluginState"].string(), "4D56010164");

    for (const auto& parameter : result["parameters"].items())
    {
        if (parameter["isBypass"].boolean())
        {
            // --bypass started this at 1, so 0 can only come from the change at frame 14400.
            EXPECT_EQ (parameter["value"].number(), 0.0);
        }
    }
}

TEST_F (BundleTest, BadInvocationsFailWithAMessage)
{
    // Valid input for the process cases, so that each of them fails for the reason it names and
    // not for a missing file.
    const auto input = generate ("in.wav", "impulse", "0.01");
    const auto out = scratch.file ("out.wav");
    const auto plugin = bundle().string();

    // A folder named like a bundle whose library is not one.
    const auto fake = scratch.path() / "Fake.vst3";
    // The folder layout is that of a real Linux bundle, so the failure comes from loading the
    // library. The inner scope closes the stream, which writes the text to disk before the host
    // looks at it.
    std::filesystem::create_directories (fake / "Contents" / "x86_64-linux");
    { std::ofstream (fake / "Contents" / "x86_64-linux" / "Fake.so") << "not a library"; }

    const std::pair<const char*, std::vector<std::string>> cases[] {
        { "missing bundle",       { "describe", "--plugin", scratch.file ("None.vst3") } },
        { "folder, no plug-in",   { "describe", "--plugin", scratch.path().string() } },
        { "bundle that won't load", { "describe", "--plugin", fake.string() } },
        { "odd hex",              { "describe", "--plugin", plugin, "--state", "4D5" } },
        { "non-hex",              { "describe", "--plugin", plugin, "--state", "4G" } },
        { "unknown parameter",    { "describe", "--plugin", plugin, "--param", "nosuch=1" } },
        { "value above 1",        { "describe", "--plugin", plugin, "--param", "align=1.5" } },
        { "value not a number",   { "describe", "--plugin", plugin, "--param", "align=on" } },
        { "block not a number",   { "process", "--plugin", plugin, "--in", input, "--out", out, "--block", "64x" } },
        { "block zero",           { "process", "--plugin", plugin, "--in", input, "--out", out, "--block", "0" } },
        { "missing input",        { "process", "--plugin", plugin, "--in", scratch.file ("none.wav"), "--out", out } },
        { "input not audio",      { "process", "--plugin", plugin, "--in", plugin, "--out", out } },
        { "change off a block",   { "process", "--plugin", plugin, "--in", input, "--out", out,
                                    "--block", "64", "--param-at", "10:align=1" } },
        { "bad rate",             { "generate", "--out", out, "--rate", "fast", "--seconds", "1" } },
        { "unknown signal",       { "generate", "--out", out, "--rate", "48000", "--seconds", "1", "--signal", "saw" } },
        { "unknown command",      { "transmogrify" } },
    };

    for (const auto& [name, args] : cases)
    {
        SCOPED_TRACE (name);
        const auto result = runHost (args, scratch);

        // No signal and a positive exit code together mean the host refused in an orderly way
        // instead of crashing.
        EXPECT_EQ (result.signal, 0);
        EXPECT_GT (result.exitCode, 0);
        EXPECT_NE (result.err.find ("morvanix-host"), std::string::npos) << result.err;
        // Results go to standard output, so a failed run must leave it empty for whoever parses
        // it.
        EXPECT_EQ (result.out, "");
    }

    // Every process and generate case shares this one path, so a single check after the loop shows
    // that none of them left an output file behind.
    EXPECT_FALSE (std::filesystem::exists (out));
}

} // namespace
} // namespace integration

namespace integration
{
namespace
{

// What the engine does to audio, as a host hears it at 48 kHz.
class EngineAudioTest : public BundleTest
{
protected:
    // Each call overwrites the same out.wav, which is fine because the samples are in memory
    // before the next run. The JSON is dropped, but going through hostJson still makes a failed
    // run throw.
    FloatWav process (const std::string& in, const std::vector<std::string>& extra)
    {
        const auto out = scratch.file ("out.wav");
        std::vector<std::string> args { "process", "--plugin", bundle().string(), "--in", in, "--out", out,
                                        "--rate", "48000", "--block", "512" };
        args.insert (args.end(), extra.begin(), extra.end());
        hostJson (args);
        return readFloatWav (out);
    }

    static bool bitExact (const FloatWav& a, const FloatWav& b)
    {
        // The sizes are compared first because memcmp reads as many bytes as a holds from both
        // buffers. Only samples are compared, not rate or channel count.
        return a.samples.size() == b.samples.size()
            && std::memcmp (a.samples.data(), b.samples.data(), a.samples.size() * sizeof (float)) == 0;
    }
};

TEST_F (EngineAudioTest, AlignDelaysTheOutputBySamplesOfTheSetTime)
{
    const auto in = generate ("impulse.wav", "impulse");

    // "MV", 1, align on, 100 ms: 4800 samples at 48 kHz, nothing else.
    const auto out = process (in, { "--state", "4D56010164" });

    // The input has its single 1.0 at frame 0, and 100 ms x 48 samples per ms puts it at frame
    // 4800. Exact comparison also rules out any smearing of the impulse over neighbouring frames.
    for (std::size_t frame = 0; frame < out.frames(); ++frame)
        for (int ch = 0; ch < 2; ++ch)
            ASSERT_EQ (out.at (frame, ch), frame == 4800 ? 1.0f : 0.0f) << "frame " << frame << " channel " << ch;
}

TEST_F (EngineAudioTest, BypassAndOfflineLeaveTheInputUntouchedWhateverTheDelay)
{
    const auto in = generate ("noise.wav", "noise");
    const auto dry = readFloatWav (in);

    EXPECT_TRUE (bitExact (process (in, { "--state", "4D560101FA", "--bypass" }), dry));
    EXPECT_TRUE (bitExact (process (in, { "--state", "4D560101FA", "--offline" }), dry));
    // The counter-check: with neither option the same 250 ms state does change the audio, so the
    // two matches above are not due to a state that had no effect.
    EXPECT_FALSE (bitExact (process (in, { "--state", "4D560101FA" }), dry));
}

} // namespace
} // namespace integration
