// The app's messages handled one by one on a real engine, with the replies
// read back over a socket pair as the app reads them.
#include "LinkPeers.h"

#include "link/LinkSession.h"
#include "plugin/CodecPresets.h"
#include "plugin/Engine.h"

#include <gtest/gtest.h>

#include <set>
#include <sys/socket.h>
#include <thread>

namespace
{

using namespace cw;
using namespace cw::linkProtocol;
using linktest::Frame;

// Feeds app messages straight into LinkSession::handleAppMessage, with no session loop, and checks
// both the reply on the socket and the state left in the engine. A test sends with handle, then
// takes the answer with reply or shows with nothingSent that there is none. Replies queue on one
// socket, so each must be read before the next is checked. The LinkSessionState carries the turn
// of the conversation from one message to the next, so most tests begin with ready or
// readyWithQuality.
class AppMessages : public testing::Test
{
protected:
    // FakeApp gets a duplicate descriptor, so pair.app and app refer to the same socket through
    // descriptors of their own. A shutdown through pair.app therefore also reaches app.
    AppMessages() : engine (CodecPreviewWorker::WithoutThread {}), app (dup (pair.app)) {}

    // Handles one message; the reply (if any) is read into `reply`.
    bool handle (uint32_t type, uint32_t arg, uint64_t firstByteNs = 0)
    {
        // The type goes in the upper 32 bits and the argument in the lower; widening before the
        // shift keeps the type from being shifted out.
        const auto message = uint64_t (type) << 32 | arg;
        // A firstByteNs of 0 stands for the current time; a test passes an earlier time to make a
        // message look slow in arriving.
        return LinkSession::handleAppMessage (engine, pair.link, message, state,
                                              firstByteNs == 0 ? linktest::nowNs() : firstByteNs);
    }

    Frame reply()
    {
        Frame f;
        EXPECT_TRUE (app.readFrame (f, 1000));
        return f;
    }

    // A frame that does arrive is consumed here, so a later reply() would not see it.
    bool nothingSent()
    {
        Frame f;
        return ! app.readFrame (f, 50);
    }

    // Takes the MVC1 reply off the socket too, so the next reply() belongs to the test's own
    // message. A failed ASSERT leaves this helper only; the calling test runs on.
    void ready()
    {
        ASSERT_TRUE (handle (mvr1, 0));
        ASSERT_EQ (reply().typeTag(), "MVC1");
    }

    void readyWithQuality()
    {
        ready();
        ASSERT_TRUE (handle (mvq1, 0));
        ASSERT_EQ (reply().typeTag(), "MVQ1");
    }

    // Members are built in this order, and app is made from pair.app, so pair has to stay ahead of
    // it.
    linktest::SocketPair pair;
    Engine engine;
    LinkSessionState state;
    linktest::FakeApp app;
};

// Before the opening mvr1 with argument 0, known and unknown types alike are answered with a CW8
// frame that repeats the whole message at offset 16 and gives two clock readings at 24 and 32.
// Even mvr1 counts as a ping here when its argument is 3.
TEST_F (AppMessages, OutOfTurnMessagesAreClockPings)
{
    const uint64_t before = linktest::nowNs();

    for (const auto& [type, arg] : { std::pair { mvq1, 0u }, { mvr2, 11u }, { mvr1, 3u }, { mvq2, 0x10042u }, { 0x12345678u, 9u } })
    {
        ASSERT_TRUE (handle (type, arg));
        const auto f = reply();
        EXPECT_EQ (f.typeTag(), "CW8");
        EXPECT_EQ (f.u64 (16), uint64_t (type) << 32 | arg);
        EXPECT_LE (before, f.u64 (24));
        EXPECT_LE (f.u64 (24), f.u64 (32));
        EXPECT_LE (f.u64 (32), linktest::nowNs());
    }

    EXPECT_FALSE (state.qualityOpen);
    EXPECT_FALSE (engine.iosQualityChannel.load());
    EXPECT_TRUE (engine.clockSynced.load());
}

TEST_F (AppMessages, ReadyTellsTheModeAndQualityChannelTellsTheQuality)
{
    engine.sampleRate.store (32000);
    ASSERT_TRUE (handle (mvr1, 0));
    auto f = reply();
    EXPECT_EQ (f.typeTag(), "MVC1");
    EXPECT_EQ (f.u32 (12), modeRateNotLinkable);
    EXPECT_EQ (f.u64 (16), 0u);
    EXPECT_EQ (f.u64 (24), 0u);
    EXPECT_EQ (f.u64 (32), 3u);
    EXPECT_EQ (f.u64 (40), 2u);
    EXPECT_EQ (f.u32 (48), 0x20000u);

    // The rate changes between the two messages, and the MVQ1 frame has to give the new one.
    engine.sampleRate.store (48000);
    ASSERT_TRUE (handle (mvq1, 0));
    f = reply();
    const auto q = engine.quality.load();
    EXPECT_EQ (f.u32 (8), 48000u);
    EXPECT_EQ (f.u32 (12), uint32_t (q & 0x3FFFF));
    EXPECT_EQ (f.u64 (16), qualityWord::serial (q));
    EXPECT_EQ (f.u32 (48), unavailableCodecGroups());
    EXPECT_TRUE (engine.iosQualityChannel.load());

    // Unchanged state: nothing more; a changed word: one message.
    EXPECT_TRUE (LinkSession::sendQualityState (engine, pair.link, state, false, false));
    // The call returns true although nothing went out, so its result does not tell whether a
    // message was sent.
    EXPECT_TRUE (nothingSent());
    EXPECT_TRUE (engine.requestQuality (66, editDawOnly, 0));
    EXPECT_TRUE (LinkSession::sendQualityState (engine, pair.link, state, false, false));
    EXPECT_EQ (reply().u32 (12) & 0xFF, 66u);
}

// A request holds the preset in bits 0 to 7, a 1 at bit 8 and the serial of the word it was based
// on from bit 16. Refusals are answered as well, with qualityRefused set, so every request here
// has one reply to read.
TEST_F (AppMessages, QualityRequestsAreAppliedOnlyWhenTimelyAndCurrent)
{
    readyWithQuality();
    const auto serial = engine.qualitySerial();
    const auto before = engine.quality.load();

    // Serial 0 and a message begun 2.1 s ago are refused without a change.
    ASSERT_TRUE (handle (mvq2, 66u | 1u << 8));
    EXPECT_NE (reply().u32 (12) & qualityRefused, 0u);
    ASSERT_TRUE (handle (mvq2, 66u | 1u << 8 | uint32_t (serial) << 16, linktest::nowNs() - 2100000000ull));
    EXPECT_NE (reply().u32 (12) & qualityRefused, 0u);
    EXPECT_EQ (engine.quality.load(), before);

    // The same argument as the refused one before it; only the arrival time differs.
    ASSERT_TRUE (handle (mvq2, 66u | 1u << 8 | uint32_t (serial) << 16));
    const auto f = reply();
    EXPECT_EQ (f.u32 (12) & qualityRefused, 0u);
    EXPECT_EQ (f.u32 (12) & 0xFF, 66u);
    EXPECT_EQ (qualityWord::dawPreset (engine.quality.load()), 66);
    EXPECT_EQ (f.u64 (16), qualityWord::serial (engine.quality.load()));
    // An accepted change gives the word a new serial, which is why the old one was saved at the
    // start.
    EXPECT_NE (f.u64 (16), serial);
}

// Each report names preset 30 in its low byte, yet the first row, whose word holds 20, is dropped
// as well. With the third field of make true both presets go to 0, otherwise just the second. The
// serial rises by one with the drop, and from 65535 it goes to 1, passing over 0.
TEST_F (AppMessages, FailureReportsDropTheIosPresetOnce)
{
    struct Row { uint64_t word; uint32_t extraArgBits; uint64_t expected; };
    using qualityWord::make;
    const Row rows[] = {
        { make (20, 20, true, false, 7, 48000), 0x100, make (0, 0, true, true, 8, 48000) },
        { make (20, 30, false, false, 7, 48000), 0x100, make (20, 0, false, true, 8, 48000) },
        { make (20, 30, false, false, 7, 48000), 0x300, make (20, 30, false, false, 7, 48000) },   // bits 9-15 set
        { make (20, 30, false, false, 65535, 48000), 0x100, make (20, 0, false, true, 1, 48000) },
    };

    readyWithQuality();

    for (const auto& row : rows)
    {
        // Stored directly, so the row sets the serial as well and no request rule applies.
        engine.quality.store (row.word);
        const auto arg = 30u | row.extraArgBits | uint32_t (qualityWord::serial (row.word)) << 16;
        ASSERT_TRUE (handle (mvq3, arg));
        EXPECT_EQ (engine.quality.load(), row.expected);

        // Each row's word differs from the last one told, so each is told.
        EXPECT_EQ (reply().u64 (16), qualityWord::serial (row.expected));
    }

    // A report of the word in force records what the app plays.
    const auto q = make (0, 30, false, false, 9, 48000);
    engine.quality.store (q);
    // Without bit 8 the message is no failure report: preset 30 and serial 9 match the stored
    // word, which is then copied to appQuality.
    ASSERT_TRUE (handle (mvq3, 30u | 9u << 16));
    EXPECT_EQ (engine.appQuality.load(), q);
}

// A route change takes two steps: mvr2 proposes it and gets a token in MVC2, then mvr3 commits it
// with that token. The proposal's argument is the id shifted left by one with the wanted state in
// bit 0, so id 5 and on give 11.
TEST_F (AppMessages, ProposalAndCommitSwitchTheRoute)
{
    engine.sampleRate.store (44100);
    engine.linkUp.store (true);
    ready();

    ASSERT_TRUE (handle (mvr2, 5u << 1 | 1));
    auto f = reply();
    EXPECT_EQ (f.typeTag(), "MVC2");
    EXPECT_EQ (f.u64 (16), 5u);
    // The frame has 64 bits for the token, but it must come back in a 32-bit message argument.
    const auto token = uint32_t (f.u64 (24));
    EXPECT_NE (token, 0u);

    // A wrong token leaves the proposal pending, unanswered.
    ASSERT_TRUE (handle (mvr3, token + 1));
    EXPECT_TRUE (nothingSent());

    ASSERT_TRUE (handle (mvr3, token));
    f = reply();
    EXPECT_EQ (f.typeTag(), "MVC1");
    EXPECT_EQ (f.u64 (16), 5u);
    EXPECT_EQ (f.u32 (12), modeRouteIos);
    EXPECT_TRUE (engine.routeIos.isSet());
}

TEST_F (AppMessages, LateOrOverturnedCommitsAreNotApplied)
{
    engine.linkUp.store (true);
    ready();

    // 400 ms after the token.
    ASSERT_TRUE (handle (mvr2, 6u << 1 | 1));
    auto token = uint32_t (reply().u64 (24));
    // Moving the start of the wait back by 400 ms makes the proposal too old without sleeping.
    state.pendingSinceNs -= 400000000ull;
    ASSERT_TRUE (handle (mvr3, token));
    auto f = reply();
    EXPECT_EQ (f.u64 (16), 6u);
    EXPECT_EQ (f.u32 (12), modeNotApplied);
    EXPECT_FALSE (engine.routeIos.isSet());

    // Bypassed while pending: the loop cancels it with a mode message.
    ASSERT_TRUE (handle (mvr2, 7u << 1 | 1));
    token = uint32_t (reply().u64 (24));
    engine.bypassed.change (true);
    // No app message triggers this cancellation, so the test makes the call itself. The frame
    // still names id 7, which tells the app which proposal failed.
    ASSERT_TRUE (LinkSession::sendModeIfChanged (engine, pair.link, state));
    f = reply();
    EXPECT_EQ (f.u64 (16), 7u);
    EXPECT_EQ (f.u32 (12), modeBypassed | modeNotApplied);
    ASSERT_TRUE (handle (mvr3, token));
    EXPECT_TRUE (nothingSent());

    // No change: nothing more.
    ASSERT_TRUE (LinkSession::sendModeIfChanged (engine, pair.link, state));
    EXPECT_TRUE (nothingSent());
}

// At 32000 Hz switching on is refused at once with MVC1 and no token, while switching off still
// gets a token.
TEST_F (AppMessages, UnlinkableRatesRefuseOnlyTheRouteOn)
{
    engine.sampleRate.store (32000);
    engine.linkUp.store (true);
    ready();

    ASSERT_TRUE (handle (mvr2, 8u << 1 | 1));
    auto f = reply();
    EXPECT_EQ (f.typeTag(), "MVC1");
    EXPECT_EQ (f.u32 (12), modeRateNotLinkable | modeNotApplied);

    ASSERT_TRUE (handle (mvr2, 9u << 1));
    f = reply();
    EXPECT_EQ (f.typeTag(), "MVC2");
    EXPECT_NE (f.u64 (24), 0u);

    // Cancel withdraws silently; its commit is then ignored.
    const auto token = uint32_t (f.u64 (24));
    // Cancel names the proposal by its id, 9, whereas commit names it by the token.
    ASSERT_TRUE (handle (mvr4, 9));
    ASSERT_TRUE (handle (mvr3, token));
    EXPECT_TRUE (nothingSent());
}

TEST_F (AppMessages, DirectRequestsWorkOnlyBeforeAnyProposal)
{
    engine.linkUp.store (true);
    ready();

    ASSERT_TRUE (handle (mvr1, 3));   // id 1, on
    auto f = reply();
    EXPECT_EQ (f.u64 (16), 1u);
    EXPECT_EQ (f.u32 (12), modeRouteIos);

    // This proposal is never committed; making it is enough to have the direct request that
    // follows refused, and the route stays on.
    ASSERT_TRUE (handle (mvr2, 2u << 1));
    EXPECT_EQ (reply().typeTag(), "MVC2");
    ASSERT_TRUE (handle (mvr1, 3u << 1));   // id 3, off
    f = reply();
    EXPECT_EQ (f.u32 (12), modeRouteIos | modeNotApplied);
    EXPECT_TRUE (engine.routeIos.isSet());
}

// The unknown type takes the ping path, which otherwise sets clockSynced; with the reply
// undeliverable the flag stays false and the handler returns false.
TEST_F (AppMessages, AReplyThatCannotBeSentEndsTheConnection)
{
    ::shutdown (pair.app, SHUT_RDWR);
    EXPECT_FALSE (handle (0x01020304u, 0));
    EXPECT_FALSE (engine.clockSynced.load());
}

// Two threads stand in for two engines, since nextRouteToken is called without one.
TEST (RouteTokens, TwoEnginesNeverShareAToken)
{
    constexpr int perThread = 20000;
    std::vector<uint32_t> a (perThread), b (perThread);
    std::atomic<bool> go { false };
    auto take = [&go] (std::vector<uint32_t>& out)
    {
        // Both threads spin until go is set, so that their calls overlap instead of one finishing
        // before the other starts.
        while (! go.load()) {}
        for (auto& t : out)
            t = LinkSession::nextRouteToken();
    };
    std::thread first (take, std::ref (a)), second (take, std::ref (b));
    go.store (true);
    first.join();
    second.join();

    // A set keeps one copy of equal values, so 40000 entries prove that no token came twice,
    // within a thread or between them.
    std::set<uint32_t> all (a.begin(), a.end());
    all.insert (b.begin(), b.end());
    EXPECT_EQ (all.size(), size_t (2 * perThread));
    EXPECT_EQ (all.count (0), 0u);
}

// Row by row, the packet's header and generation are held against the flags in w, the current
// generation 3 and the engine's rate. Resync wins over drop: the offline row also has an old
// generation and another rate, yet expects resync. A packet marked routedToIos needs the route
// still on and no bypass, while an unrouted one is sent even when bypassed. Frame counts of 0 and
// 257 are dropped and 256 passes.
TEST (PacketRules, VerdictForEachRule)
{
    constexpr uint64_t now = 10000000000ull;
    constexpr uint64_t up = flag::linkEnabled;
    struct Row { const char* name; uint32_t headerFlags; int32_t generation; uint64_t w; uint32_t rate; int engineRate; uint64_t ageNs; uint32_t frames; LinkSession::PacketVerdict expected; };
    using V = LinkSession::PacketVerdict;
    const Row rows[] = {
        { "current",                  0, 3, up, 48000, 48000, 0, 256, V::send },
        { "90 ms old",                0, 3, up, 48000, 48000, 90000000, 32, V::send },
        { "150 ms old",               0, 3, up, 48000, 48000, 150000000, 32, V::drop },
        { "offline resyncs",          0, 1, up | flag::offline, 44100, 48000, 0, 32, V::resync },
        { "protected resyncs",        0, 3, up | flag::bounceProtect, 48000, 48000, 0, 32, V::resync },
        { "routed, now bypassed",     packetFlag::routedToIos, 3, up | flag::routeIos | flag::bypassed, 48000, 48000, 0, 32, V::drop },
        { "routed, route now off",    packetFlag::routedToIos, 3, up, 48000, 48000, 0, 32, V::drop },
        { "routed, still routed",     packetFlag::routedToIos, 3, up | flag::routeIos, 48000, 48000, 0, 32, V::send },
        { "unrouted while bypassed",  0, 3, up | flag::bypassed, 48000, 48000, 0, 32, V::send },
        { "older discontinuity",      0, 2, up, 48000, 48000, 0, 32, V::drop },
        { "other rate",               0, 3, up, 48000, 44100, 0, 32, V::drop },
        { "unlinkable rate",          0, 3, up, 32000, 32000, 0, 32, V::drop },
        { "no frames",                0, 3, up, 48000, 48000, 0, 0, V::drop },
        { "too many frames",          0, 3, up, 48000, 48000, 0, 257, V::drop },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // Starting from an empty header for each row keeps one row's values out of the next.
        auto header = emptyPacketHeader();
        header.flags = row.headerFlags;
        header.sampleRate = row.rate;
        header.frames = row.frames;
        header.hostTimeNs = now - row.ageNs;
        EXPECT_EQ (LinkSession::packetVerdict (header, row.generation, row.w, 3, row.engineRate, now), row.expected);
    }

    // Exactly 100 ms old is still sent.
    auto header = emptyPacketHeader();
    header.sampleRate = 48000;
    header.frames = 1;
    header.hostTimeNs = now;
    // The age limit is inclusive, a boundary that the 90 ms and 150 ms rows leave open.
    EXPECT_EQ (LinkSession::packetVerdict (header, 0, up, 0, 48000, now + 100000000ull), V::send);
}

} // namespace
