// Component states restored through the framework's VST3 wrapper from host
// streams that keep to IBStream's contract and from streams that do not:
// counts below 0 or past what a read was asked for, streams that never
// end, reads and writes that throw. The component is the module factory's
// own, with the wrapper and our processor linked in as in the bundle.

#include "tests/support/ComponentStates.h"
#include "tests/support/HostStream.h"
#include "tests/support/Vst3Component.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace
{

namespace cs = componentstates;
using Steinberg::int32;
using Lie = cs::CountLie;

constexpr int32 whole = 1 << 30;
constexpr auto int32Max = std::numeric_limits<int32>::max();
constexpr auto int32Min = std::numeric_limits<int32>::min();

// The plug-in's state before each row ("MV" 1, align off, 100 ms, bypass
// off) and a good state that differs from it in every field.
const cs::Bytes prior = cs::saved (false, 100, false);
const cs::Bytes good = cs::saved (true, 250, true);

cs::StreamBehaviour sized (int32 piece, Lie lie = {})
{
    cs::StreamBehaviour b;
    b.piece = piece;
    b.lie = lie;
    return b;
}

cs::StreamBehaviour unsized (int32 piece, Lie lie = {})
{
    auto b = sized (piece, lie);
    b.tellsSize = false;
    return b;
}

struct Row
{
    std::string name;
    cs::StreamBehaviour behaviour;
    cs::Bytes state = good;
};

// /proc/self/status's field in bytes (VmRSS now, VmHWM the peak).
std::uint64_t residentBytes (const std::string& field)
{
    std::ifstream status ("/proc/self/status");

    for (std::string line; std::getline (status, line);)
        if (line.rfind (field + ":", 0) == 0)
            return std::stoull (line.substr (field.size() + 1)) * 1024;

    return 0;
}

class StateStreamTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        component = cs::factoryComponent();
        ASSERT_NE (component, nullptr);
    }

    cs::Restored restore (const cs::Bytes& state, const cs::StreamBehaviour& behaviour)
    {
        return cs::restoreState (*component, state.data(), state.size(), behaviour);
    }

    void startFromPrior()
    {
        ASSERT_EQ (restore (prior, {}).result, Steinberg::kResultTrue);
        ASSERT_EQ (saved(), prior);
    }

    cs::Bytes saved() { return cs::savedState (*component).value_or (cs::Bytes {}); }

    Steinberg::Vst::IComponent* component = nullptr;
};

TEST_F (StateStreamTest, ConformingStreamsRestoreAGoodStateExactly)
{
    std::vector<Row> rows;

    for (const int32 piece : { whole, 1, 7, 10, 4096 })
    {
        rows.push_back ({ "size, pieces of " + std::to_string (piece), sized (piece) });
        rows.push_back ({ "no size, pieces of " + std::to_string (piece), unsized (piece) });
    }

    auto larger = sized (10);
    larger.statedSize = std::int64_t (good.size()) + 100;
    rows.push_back ({ "a size 100 bytes past the content", larger });

    auto failsAtEnd = unsized (10);
    failsAtEnd.failsAtEnd = true;
    rows.push_back ({ "no size, the read at the end fails with 0 bytes", failsAtEnd });

    larger.failsAtEnd = true;
    rows.push_back ({ "a size past the content, the read at the end fails with 0 bytes", larger });

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        startFromPrior();
        EXPECT_EQ (restore (row.state, row.behaviour).result, Steinberg::kResultTrue);
        EXPECT_EQ (saved(), good);
    }
}

TEST_F (StateStreamTest, ACountBelowZeroOrPastTheRequestRefusesTheWholeState)
{
    // Our bytes and the wrapper's tail that the size check refuses: the
    // field names the whole block.
    const auto badSizeField = cs::withTail (cs::ours (true, 250), cs::bypassTree (true), good.size());

    const std::vector<Row> rows {
        { "no size, the first read fills 65 bytes but reports 64 MiB", unsized (whole, Lie::exactly (64 << 20, 0)) },
        { "no size, the first read reports one past its request",      unsized (whole, Lie::pastRequest (1, 0)) },
        { "no size, 10-byte pieces, the second read reports INT32_MAX", unsized (10, Lie::exactly (int32Max, 1)) },
        { "no size, 10-byte pieces, the third read reports -1",        unsized (10, Lie::exactly (-1, 2)) },
        { "no size, the read at the end reports INT32_MIN",            unsized (whole, Lie::exactly (int32Min, 1)) },
        { "size, the first read reports -5",                           sized (whole, Lie::exactly (-5, 0)) },
        { "size, the first read reports one more than it gave",        sized (whole, Lie::pastWritten (1, 0)) },
        { "size, 10-byte pieces, the second read reports INT32_MAX",   sized (10, Lie::exactly (int32Max, 1)) },
        { "size, 10-byte pieces, the second read reports -5",          sized (10, Lie::exactly (-5, 1)) },
        { "size, 10-byte pieces, the last read reports one past its request", sized (10, Lie::pastRequest (1, 6)) },
        { "size, 10-byte pieces, the second read reports -5, a size field the check refuses",
          sized (10, Lie::exactly (-5, 1)), badSizeField },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        startFromPrior();
        const auto restored = restore (row.state, row.behaviour);
        EXPECT_TRUE (restored.lied) << "the row's lie was never told";
        EXPECT_EQ (restored.result, Steinberg::kResultFalse);
        EXPECT_EQ (saved(), prior);
    }
}

TEST_F (StateStreamTest, ACountThatOverstatesWithinTheRequestHandsOverOnlyZeros)
{
    // Such a count cannot be told from the truth. The good state, whose
    // later bytes move by the 5 the read never wrote, no longer ends in the
    // wrapper's tail and is not ours: nothing changes.
    {
        SCOPED_TRACE ("the good state, 10-byte pieces, the second read reports 5 more than it gave");
        startFromPrior();
        EXPECT_TRUE (restore (good, sized (10, Lie::pastWritten (5, 1))).lied);
        EXPECT_EQ (saved(), prior);
    }

    // Our 5 bytes alone, a byte a read: the fourth read, asked for 2, writes
    // one and reports 2. The byte it never wrote is a zero, so the state
    // taken is "MV" 1, align on, 0 ms, and bypass stays off.
    {
        SCOPED_TRACE ("our 5 bytes, 1-byte pieces, the fourth read reports 2 having written 1");
        startFromPrior();
        EXPECT_TRUE (restore (cs::ours (true, 250), sized (1, Lie::pastWritten (1, 3))).lied);
        EXPECT_EQ (saved(), cs::saved (true, 0, false));
    }
}

TEST_F (StateStreamTest, AStreamThatNeverEndsIsRefusedAtTheSizeATrustedStreamMayHave)
{
    constexpr std::uint64_t limit = 100 << 20;

    auto noSize = unsized (4096);
    noSize.endless = true;
    auto hugeSize = sized (4096);
    hugeSize.endless = true;
    hugeSize.statedSize = std::int64_t (1) << 40;

    const std::vector<Row> rows {
        { "no size, never ends", noSize },
        { "a size of 1 TiB, never ends", hugeSize },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        startFromPrior();

        // Writing 5 to clear_refs sets the peak resident size back to the
        // present one, so VmHWM is then the peak of this row alone.
        std::ofstream ("/proc/self/clear_refs") << "5";
        const auto before = residentBytes ("VmRSS");

        const auto restored = restore (row.state, row.behaviour);
        const auto peak = residentBytes ("VmHWM");

        EXPECT_EQ (restored.result, Steinberg::kResultFalse);
        EXPECT_EQ (saved(), prior);
        EXPECT_GE (restored.bytesHandedOver, limit - 4096);
        EXPECT_LE (restored.bytesHandedOver, limit + 4096);
        ASSERT_GT (before, 0u);
        EXPECT_LT (peak - before, std::uint64_t (384) << 20) << "peak " << (peak >> 20) << " MiB, from " << (before >> 20) << " MiB";
    }
}

TEST_F (StateStreamTest, AnExceptionFromTheHostsStreamIsAFailureNotACrash)
{
    auto secondRead = sized (10);
    secondRead.throwsOnRead = 1;
    auto firstRead = unsized (whole);
    firstRead.throwsOnRead = 0;

    for (const auto& row : std::vector<Row> { { "size, the second read throws", secondRead },
                                              { "no size, the first read throws", firstRead } })
    {
        SCOPED_TRACE (row.name);
        startFromPrior();
        EXPECT_EQ (restore (row.state, row.behaviour).result, Steinberg::kResultFalse);
        EXPECT_EQ (saved(), prior);
    }

    cs::StreamBehaviour throwsOnWrite;
    throwsOnWrite.throwsOnWrite = true;
    cs::HostStream out (nullptr, 0, throwsOnWrite);
    EXPECT_EQ (component->getState (&out), Steinberg::kResultFalse);
    EXPECT_EQ (saved(), prior);
}

} // namespace
