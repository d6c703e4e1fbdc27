// Component states handed to the built bundle through JUCE's VST3 hosting,
// as a DAW restores a project: each hostile row in a host of its own, which
// must live and take exactly what the row says; and every state today's
// build saves restores exactly.

#include "Json.h"
#include "Support.h"
#include "tests/support/ComponentStates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace integration
{
namespace
{

namespace cs = componentstates;

std::string hex (const cs::Bytes& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;

    for (const auto b : bytes)
    {
        text.push_back (digits[b >> 4]);
        text.push_back (digits[b & 15]);
    }

    return text;
}

class StateTest : public ::testing::Test
{
protected:
    // describe --each-state over these chunks: one object per chunk.
    Json describeEach (const std::vector<cs::Bytes>& chunks)
    {
        std::vector<std::string> args { "describe", "--plugin", bundle().string(), "--each-state" };

        for (std::size_t i = 0; i < chunks.size(); ++i)
        {
            if (chunks[i].size() <= 4096)
            {
                args.insert (args.end(), { "--state", hex (chunks[i]) });
                continue;
            }

            const auto path = scratch.file ("chunk" + std::to_string (i));
            std::ofstream (path, std::ios::binary).write (reinterpret_cast<const char*> (chunks[i].data()),
                                                          (std::streamsize) chunks[i].size());
            args.insert (args.end(), { "--state", "@" + path });
        }

        const auto result = runHost (args, scratch);

        if (result.exitCode != 0)
            throw std::runtime_error ("the host died: exit " + std::to_string (result.exitCode) + ", signal "
                                      + std::to_string (result.signal) + ": " + result.err.substr (0, 4000));

        return Json::parse (result.out);
    }

    static const Json& parameter (const Json& description, const std::string& name)
    {
        for (const auto& p : description["parameters"].items())
            if (p["name"].string() == name)
                return p;

        throw std::runtime_error ("no parameter named '" + name + "'");
    }

    static double value (const Json& description, const std::string& name) { return parameter (description, name)["value"].number(); }
    static std::string text (const Json& description, const std::string& name) { return parameter (description, name)["text"].string(); }

    TempDir scratch;
};

TEST_F (StateTest, HostileStatesLeaveTheHostAliveAndTakeOnlyWhatTheyShould)
{
    // Two starting states that differ in every field, so that whatever a
    // row changes shows.
    const cs::Bytes starts[] { cs::saved (false, 0, false), cs::saved (true, 100, true) };

    for (const auto& row : cs::stateTable())
    {
        SCOPED_TRACE (row.name);
        Json states;

        // Every row runs, so that one dead host does not hide the others.
        try
        {
            states = describeEach ({ starts[0], row.state, starts[1], row.state });
        }
        catch (const std::exception& e)
        {
            ADD_FAILURE() << e.what();
            continue;
        }

        ASSERT_EQ (states.size(), 4u);

        for (int i = 0; i < 2; ++i)
        {
            const auto& start = starts[i];
            const auto& before = states[(std::size_t) i * 2];
            const auto& after = states[(std::size_t) i * 2 + 1];
            ASSERT_EQ (before["componentState"].string(), hex (start));

            const bool takesOurs = row.taken == cs::Taken::ours || row.taken == cs::Taken::all;
            const bool takesBypass = row.taken == cs::Taken::bypass || row.taken == cs::Taken::all;
            const cs::Bytes startOurs (start.begin(), start.begin() + cs::ourSize);
            const cs::Bytes rowOurs (row.state.begin(), row.state.begin() + (std::ptrdiff_t) std::min (row.state.size(), cs::ourSize));

            EXPECT_EQ (after["pluginState"].string(), hex (takesOurs ? rowOurs : startOurs)) << "from start " << i;
            EXPECT_EQ (value (after, "Bypass"), (takesBypass ? row.bypassed : i == 1) ? 1.0 : 0.0) << "from start " << i;

            // What the plug-in now saves is whole, and what the state's
            // format says restoring it gives.
            EXPECT_EQ (after["componentState"].string(), hex (cs::restore (start, row.state.data(), row.state.size()).saved))
                << "from start " << i;
        }
    }
}

TEST_F (StateTest, EveryStateTodaysBuildSavesRestoresExactly)
{
    // Every delay, with align and bypass in each combination, ordered so
    // that each state differs from the one before.
    struct Saved { bool align; int delay; bool bypass; };
    std::vector<Saved> cases;
    std::vector<cs::Bytes> chunks;

    for (int delay = 0; delay <= 250; ++delay)
        for (const auto& [align, bypass] : { std::pair { false, false }, { true, true }, { false, true }, { true, false } })
        {
            cases.push_back ({ align, delay, bypass });
            chunks.push_back (cs::saved (align, delay, bypass));
        }

    const auto states = describeEach (chunks);
    ASSERT_EQ (states.size(), cases.size());

    for (std::size_t i = 0; i < cases.size(); ++i)
    {
        const auto& [align, delay, bypass] = cases[i];
        const auto& d = states[i];
        SCOPED_TRACE ("align " + std::to_string (align) + ", delay " + std::to_string (delay) + ", bypass " + std::to_string (bypass));

        ASSERT_EQ (d["componentState"].string(), hex (chunks[i]));
        ASSERT_EQ (text (d, "Delay normal output"), align ? "On" : "Off");
        ASSERT_EQ (text (d, "Normal output delay (ms)"), std::to_string (delay));
        ASSERT_EQ (value (d, "Bypass"), bypass ? 1.0 : 0.0);
    }
}

} // namespace
} // namespace integration
