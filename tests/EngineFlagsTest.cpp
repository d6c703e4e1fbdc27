/*
 * Checks the engine's packed flags word, where state bits sit below a serial that moves on
 * whenever a change is committed. A table of cases drives single operations on a fresh engine and
 * compares the result, the final word, the discontinuity count and the reset request. Separate
 * tests cover what one step can't show: protection following offline, refusal after stop,
 * supported rates, link readiness and the starting state. No state passes between tests, since
 * each builds its own engine.
 */
#include "plugin/Engine.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <string>

namespace
{

using namespace cw::flag;

// Builds a flags word from a serial and its state bits. The serial counts in units of serialStep,
// 32, so word (3, L) is 96 plus the link bit, 16, which gives 112.
constexpr uint64_t word (uint64_t serial, uint64_t bits) { return serial * serialStep | bits; }

enum class Op { set, clear, offline, protection, routeLoose, routeExact };

// One row of the table: the engine state to set up, the operation with its arguments, and what
// must be seen afterwards. Fields an operation doesn't use hold filler, such as none for expected
// in the FlagBit rows.
struct FlagCase
{
    const char* name;
    uint64_t start;
    Op op;
    uint64_t bit;                 // set/clear: the FlagBit's mask
    bool on;
    uint64_t expected;            // setRouteIos: expectedFlags
    bool linkUp;
    int rate;
    bool result;                  // FlagBit: changed; setRouteIos: swapped
    uint64_t end;
    int discontinuityChange;
    bool resetRequest;
};

constexpr uint64_t L = linkEnabled, R = routeIos, B = bypassed, O = offline, P = bounceProtect;
constexpr uint64_t none = 0;

// One row per case: start word, operation, arguments -> result, end word,
// discontinuity change, reset request.
const FlagCase flagCases[] = {
    // name                              start            op               bit  on     expected        up     rate    result end              disc reset
    { "set a clear bit",                 word (3, L),     Op::set,         B,   true,  none,           false, 48000,  true,  word (4, L | B),  0, false },
    { "set a set bit is a no-op",        word (3, L | B), Op::set,         B,   true,  none,           false, 48000,  false, word (3, L | B),  0, false },
    { "clear a set bit",                 word (3, L | B), Op::clear,       B,   false, none,           false, 48000,  true,  word (4, L),      0, false },
    { "clear a clear bit is a no-op",    word (3, L),     Op::clear,       B,   false, none,           false, 48000,  false, word (3, L),      0, false },
    { "toggle link off",                 word (0, L),     Op::clear,       L,   false, none,           false, 48000,  true,  word (1, 0),      0, false },

    { "offline on",                      word (2, L),     Op::offline,     0,   true,  none,           false, 48000,  true,  word (3, L | O),  1, true },
    { "offline already on",              word (2, L | O), Op::offline,     0,   true,  none,           false, 48000,  false, word (2, L | O),  0, false },
    { "offline off",                     word (2, L | O), Op::offline,     0,   false, none,           false, 48000,  true,  word (3, L),      1, true },

    { "protection on",                   word (2, L),     Op::protection,  0,   true,  none,           false, 48000,  true,  word (3, L | P),  1, true },
    { "protection refused offline",      word (2, L | O), Op::protection,  0,   true,  none,           false, 48000,  false, word (2, L | O),  0, false },
    { "protection off refused offline",  word (2, L|O|P), Op::protection,  0,   false, none,           false, 48000,  false, word (2, L|O|P),  0, false },
    { "protection already on",           word (2, L | P), Op::protection,  0,   true,  none,           false, 48000,  false, word (2, L | P),  0, false },
    { "protection off",                  word (2, L | P), Op::protection,  0,   false, none,           false, 48000,  true,  word (3, L),      1, true },

    { "loose route on",                  word (4, L),     Op::routeLoose,  0,   true,  word (4, L),    true,  48000,  true,  word (5, L | R),  0, false },
    { "loose route on from stale word",  word (4, L),     Op::routeLoose,  0,   true,  word (1, L),    true,  44100,  true,  word (5, L | R),  0, false },
    { "loose route on when already on",  word (4, L | R), Op::routeLoose,  0,   true,  word (4, L | R),true,  48000,  true,  word (5, L | R),  0, false },
    { "loose route off",                 word (4, L | R), Op::routeLoose,  0,   false, word (4, L | R),false, 48000,  true,  word (5, L),      1, false },
    { "loose route off when off",        word (4, L),     Op::routeLoose,  0,   false, word (4, L),    true,  48000,  true,  word (5, L),      0, false },
    { "loose route on at 32 kHz",        word (4, L),     Op::routeLoose,  0,   true,  word (4, L),    true,  32000,  false, word (4, L),      0, false },
    { "loose route on, rate unusable",   word (4, L),     Op::routeLoose,  0,   true,  word (4, L),    true,  0,      false, word (4, L),      0, false },
    { "loose route on, link down",       word (4, L),     Op::routeLoose,  0,   true,  word (4, L),    false, 48000,  false, word (4, L),      0, false },
    { "loose route on, link disabled",   word (4, 0),     Op::routeLoose,  0,   true,  word (4, 0),    true,  48000,  false, word (4, 0),      0, false },
    { "loose route off while bypassed",  word (4,L|R|B),  Op::routeLoose,  0,   false, word (4,L|R|B), true,  48000,  false, word (4,L|R|B),   0, false },
    { "loose refused on a blocked word", word (4, L | R), Op::routeLoose,  0,   false, word (4,L|R|O), true,  48000,  false, word (4, L | R),  0, false },
    { "loose retry sees bypass",         word (4,L|R|B),  Op::routeLoose,  0,   false, word (2, L | R),true,  48000,  false, word (4,L|R|B),   0, false },
    { "loose off with link disabled",    word (4, R),     Op::routeLoose,  0,   false, word (4, R),    false, 48000,  true,  word (5, 0),      1, false },

    { "exact route on",                  word (7, L),     Op::routeExact,  0,   true,  word (7, L),    true,  96000,  true,  word (8, L | R),  0, false },
    { "exact route off",                 word (7, L | R), Op::routeExact,  0,   false, word (7, L | R),false, 48000,  true,  word (8, L),      1, false },
    { "exact on when already on",        word (7, L | R), Op::routeExact,  0,   true,  word (7, L | R),true,  48000,  true,  word (8, L | R),  0, false },
    { "exact refused: serial differs",   word (7, L),     Op::routeExact,  0,   true,  word (6, L),    true,  48000,  false, word (7, L),      0, false },
    { "exact refused: route bit differs",word (7, L | R), Op::routeExact,  0,   false, word (7, L),    true,  48000,  false, word (7, L | R),  0, false },
    { "exact refused: bypassed",         word (7, L | B), Op::routeExact,  0,   true,  word (7, L | B),true,  48000,  false, word (7, L | B),  0, false },
    { "exact refused: offline",          word (7,L|R|O),  Op::routeExact,  0,   false, word (7,L|R|O), true,  48000,  false, word (7,L|R|O),   0, false },
    { "exact refused: protected",        word (7, L | P), Op::routeExact,  0,   true,  word (7, L | P),true,  48000,  false, word (7, L | P),  0, false },
    { "exact refused: link disabled",    word (7, R),     Op::routeExact,  0,   false, word (7, R),    true,  48000,  false, word (7, R),      0, false },
    { "exact on refused: link down",     word (7, L),     Op::routeExact,  0,   true,  word (7, L),    false, 48000,  false, word (7, L),      0, false },
    { "exact on refused: 32 kHz",        word (7, L),     Op::routeExact,  0,   true,  word (7, L),    true,  32000,  false, word (7, L),      0, false },
    { "exact on at 176.4 kHz",           word (7, L),     Op::routeExact,  0,   true,  word (7, L),    true,  176400, true,  word (8, L | R),  0, false },
};

class EngineFlagsTest : public ::testing::TestWithParam<FlagCase> {};

// Runs one row on its own engine. The rows pin a difference worth knowing: setting a bit that is
// already set leaves the word alone, whereas a route commit to the state already held still swaps
// and moves the serial, from 4 to 5 in the loose row.
TEST_P (EngineFlagsTest, OperationGivesResultWordAndSideEffects)
{
    const auto& c = GetParam();
    auto engine = std::make_unique<cw::Engine>();
    // The start word is stored directly because setters such as setOffline would move the serial,
    // count a discontinuity and raise the reset request before the operation under test.
    engine->flags.store (c.start);
    engine->linkUp.store (c.linkUp);
    engine->sampleRate.store (c.rate);

    bool result = false;

    switch (c.op)
    {
        case Op::set:        result = cw::FlagBit { &engine->flags, c.bit }.set(); break;
        case Op::clear:      result = cw::FlagBit { &engine->flags, c.bit }.clear(); break;
        // Success is read from the word itself. A committed change moves the serial, so an altered
        // word means the change went through and an equal one means it was refused or redundant.
        case Op::offline:    engine->setOffline (c.on); result = engine->flags.load() != c.start; break;
        case Op::protection: engine->setBounceProtection (c.on); result = engine->flags.load() != c.start; break;
        // Loose mode tolerates a stale serial: an expected word (1, L) still commits on word (4,
        // L) and gives word (5, L | R). It does refuse when the expected or the current word
        // carries a blocking bit, such as offline in the one or bypass in the other.
        case Op::routeLoose: result = engine->setRouteIos (c.on, c.expected, false); break;
        // Exact mode refuses when the serial or the route bit differs from the expected word. It
        // also refuses to switch the route off while the link is disabled, which loose mode
        // allows.
        case Op::routeExact: result = engine->setRouteIos (c.on, c.expected, true); break;
    }

    EXPECT_EQ (result, c.result);
    EXPECT_EQ (engine->flags.load(), c.end);
    EXPECT_EQ (engine->discontinuity.load(), c.discontinuityChange);
    EXPECT_EQ (engine->resetRequest.load(), c.resetRequest);
}

INSTANTIATE_TEST_SUITE_P (Table, EngineFlagsTest, ::testing::ValuesIn (flagCases),
                          [] (const auto& testInfo)
                          {
                              // Test names may hold only letters, digits and underscores, so "set
                              // a clear bit" becomes set_a_clear_bit. Names that differ only in
                              // punctuation would collide, and GoogleTest rejects duplicates. The
                              // cast keeps isalnum defined for negative char values.
                              std::string n = testInfo.param.name;
                              for (auto& ch : n)
                                  if (! std::isalnum ((unsigned char) ch))
                                      ch = '_';
                              return n;
                          });

// Protection can't be switched on while offline is set. The request is dropped, not remembered:
// once offline clears, the caller has to ask again, as the second call does.
TEST (EngineFlags, ProtectionWaitsForOfflineToClear)
{
    auto engine = std::make_unique<cw::Engine>();
    engine->setOffline (true);
    const auto offlineWord = engine->flags.load();
    const auto count = engine->discontinuity.load();

    engine->setBounceProtection (true);
    EXPECT_EQ (engine->flags.load(), offlineWord);
    EXPECT_EQ (engine->discontinuity.load(), count);

    engine->setOffline (false);
    // Leaving offline raises this request too. It is lowered here so that the check at the end can
    // only be met by the protection change.
    engine->resetRequest.store (false);
    const auto onlineWord = engine->flags.load();

    engine->setBounceProtection (true);
    EXPECT_EQ (engine->flags.load(), onlineWord + serialStep + bounceProtect);
    // One count comes from leaving offline and one from protection going on; the refused request
    // added none.
    EXPECT_EQ (engine->discontinuity.load(), count + 2);
    EXPECT_TRUE (engine->resetRequest.load());
}

// The link is up and enabled and the rate is the default 48000, so only the stop flag stands in
// the way of this exact commit.
TEST (EngineFlags, ExactRouteRefusedOnceTheEngineStops)
{
    auto engine = std::make_unique<cw::Engine>();
    engine->linkUp.store (true);
    engine->stop.store (true);
    const auto w = engine->flags.load();

    EXPECT_FALSE (engine->setRouteIos (true, w, true));
    EXPECT_EQ (engine->flags.load(), w);
}

// A rate that usableSampleRate accepts isn't necessarily supported: 8000, 22050 and 32000 are
// whole and in range yet are refused here, as is 44101, one off a supported rate.
TEST (EngineFlags, RatesAndReadiness)
{
    auto engine = std::make_unique<cw::Engine>();

    for (int rate : { 44100, 48000, 88200, 96000, 176400, 192000 })
    {
        engine->sampleRate.store (rate);
        EXPECT_TRUE (engine->isSupportedRate()) << rate;
    }

    for (int rate : { 0, 8000, 22050, 32000, 44101, 192001 })
    {
        engine->sampleRate.store (rate);
        EXPECT_FALSE (engine->isSupportedRate()) << rate;
    }

    // Ready needs the quality channel, the link up and the link enabled.
    EXPECT_FALSE (engine->isIosQualityReady());
    engine->iosQualityChannel.store (true);
    EXPECT_FALSE (engine->isIosQualityReady());
    engine->linkUp.store (true);
    EXPECT_TRUE (engine->isIosQualityReady());
    engine->linkEnabled.clear();
    EXPECT_FALSE (engine->isIosQualityReady());
}

// Pins the values a new engine holds before any call. Other tests lean on some of them, such as
// the enabled link and the 48000 Hz rate.
TEST (EngineRecord, StartsInTheDocumentedState)
{
    auto engine = std::make_unique<cw::Engine>();

    EXPECT_EQ (engine->flags.load(), 0x10u);
    EXPECT_EQ (engine->sampleRate.load(), 48000);
    EXPECT_EQ (engine->quality.load(), 0x00BB800001010000ull);
    EXPECT_EQ (engine->outputGain, 1.0f);
    EXPECT_FALSE (engine->resetRequest.load());
    EXPECT_FALSE (engine->linkThread.joinable());
    ASSERT_NE (engine->ring, nullptr);

    const auto header = cw::emptyPacketHeader();
    // Looks at one slot in 97, starting with slot 0, rather than the whole ring. The comparison is
    // bytewise, so any padding in the header would count as well.
    for (int i = 0; i < cw::ringSlots; i += 97)
        EXPECT_EQ (std::memcmp (&engine->ring[i].header, &header, sizeof header), 0) << i;
}

} // namespace
