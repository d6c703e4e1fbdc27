// The real link thread of a real engine against a fake app on loopback: the
// hello, the status codes and back-off, streaming and the end of a
// connection. The test thread plays the host's audio thread.
#include "LinkPeers.h"
#include "TestSignals.h"

#include "link/LinkSession.h"
#include "plugin/CodecPresets.h"
#include "tests/support/CountingNew.h"
#include "platform/LocalSocket.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <mutex>
#include <random>
#include <sys/socket.h>
#include <thread>

namespace
{

using namespace cw;
using namespace cw::linkProtocol;
using linktest::FakeApp;
using linktest::Frame;
using linktest::eventually;
using linktest::nowNs;

// What the link thread's connect step reaches: the fixture's listener, or a
// scripted failure code. Each test runs in its own process.
// Each attempt records its time and the link thread's allocations so far
// (in fixed storage: recording must not allocate itself).
std::atomic<int> listenerPort { 0 };
std::atomic<int64_t> scriptedCode { 0 };
std::mutex attemptsLock;
std::vector<uint64_t> attemptTimes;
std::vector<long> attemptAllocations;

int64_t connectToFake (const std::atomic<bool>& stop)
{
    const auto allocations = testsupport::allocationsOnThisThread();

    {
        std::lock_guard<std::mutex> lock (attemptsLock);

        if (attemptTimes.size() < attemptTimes.capacity())
        {
            attemptTimes.push_back (nowNs());
            attemptAllocations.push_back (allocations);
        }
    }

    if (const auto code = scriptedCode.load(); code != 0)
        return code;

    LocalSocket::ServiceAddress a;
    a.kind = LocalSocket::ServiceAddress::tcp;
    a.host = "127.0.0.1";
    a.port = uint16_t (listenerPort.load());
    return LocalSocket::connectTo (a, &stop);
}

class LinkThread : public testing::Test
{
protected:
    LinkThread()
    {
        listenerPort.store (listener.port());
        scriptedCode.store (0);
        attemptTimes.clear();
        attemptTimes.reserve (256);
        attemptAllocations.clear();
        attemptAllocations.reserve (256);
    }

    void start()
    {
        engine = test::startedEngine (48000);
        ASSERT_TRUE (LinkSession::startOnce (*engine, connectToFake));
    }

    std::unique_ptr<FakeApp> accept()
    {
        const int fd = listener.accept (3000);
        EXPECT_GE (fd, 0);
        return std::make_unique<FakeApp> (fd);
    }

    std::unique_ptr<FakeApp> connectApp()
    {
        auto app = accept();
        EXPECT_TRUE (app->sendHello());
        EXPECT_TRUE (eventually ([this] { return engine->linkUp.load(); }));
        return app;
    }

    // One block of `frames` frames through the engine, stamped now (less ageNs).
    void play (int frames, uint64_t ageNs = 0)
    {
        test::StereoBlock block (frames);
        block.route (false);
        test::fillSignal (block, position);
        test::process (*engine, block, test::playingHeader (position, nowNs() - ageNs));
        position += frames;
    }

    size_t attempts()
    {
        std::lock_guard<std::mutex> lock (attemptsLock);
        return attemptTimes.size();
    }

    linktest::Listener listener;
    std::unique_ptr<Engine> engine;
    int64_t position = 0;
};

TEST_F (LinkThread, EachHelloOutcomeLeavesItsStatus)
{
    struct Row { const char* name; const char* hello; bool closeInstead; int status; };
    const Row rows[] = {
        { "accepted", "CW-PCM-1", false, 0 },
        { "another version", "CW-PCM-2", false, -9 },
        { "closed", nullptr, true, -6 },
        { "silent", nullptr, false, -6 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        start();
        engine->linkStatus.store (99);
        auto app = accept();
        const auto t0 = nowNs();

        if (row.hello != nullptr)
            ASSERT_TRUE (app->sendBytes (row.hello, 8));
        else if (row.closeInstead)
            app->close();

        ASSERT_TRUE (eventually ([this] { return engine->linkStatus.load() != 99; }));
        EXPECT_EQ (engine->linkStatus.load(), row.status);
        // The status is stored before linkUp rises.
        EXPECT_TRUE (eventually ([&] { return engine->linkUp.load() == (row.status == 0); }));

        if (row.hello == nullptr && ! row.closeInstead)
        {
            const auto waited = nowNs() - t0;
            EXPECT_GT (waited, 900000000u);
            EXPECT_LT (waited, 1500000000u);
        }

        engine.reset();
    }
}

TEST_F (LinkThread, FailuresBackOffAt500To2000Milliseconds)
{
    scriptedCode.store (-3);
    start();
    ASSERT_TRUE (eventually ([this] { return attempts() >= 5; }, 8000));
    EXPECT_EQ (engine->linkStatus.load(), -3);
    engine.reset();

    const double expected[] = { 500, 1000, 2000, 2000 };
    for (int i = 0; i < 4; ++i)
    {
        const double gapMs = double (attemptTimes[size_t (i) + 1] - attemptTimes[size_t (i)]) / 1e6;
        EXPECT_GT (gapMs, expected[i] - 50) << i;
        EXPECT_LT (gapMs, expected[i] + 300) << i;
    }
}

TEST_F (LinkThread, StreamsEveryPacketAfterTheHelloInOrderByteForByte)
{
    start();
    auto app = accept();

    // Written while the link looked up, before the hello: never sent.
    engine->linkUp.store (true);
    play (256);
    play (100);
    const auto firstAfterHello = engine->writeCount.load() ;
    engine->linkUp.store (false);

    ASSERT_TRUE (app->sendHello());
    ASSERT_TRUE (eventually ([this] { return engine->linkUp.load(); }));

    const int sizes[] = { 256, 32, 1, 300, 512, 77 };
    for (int frames : sizes)
        play (frames);

    const auto written = engine->writeCount.load() - firstAfterHello;
    ASSERT_EQ (written, 1u + 1 + 1 + 2 + 2 + 1);

    for (uint32_t k = 0; k < written; ++k)
    {
        Frame f;
        ASSERT_TRUE (app->readFrame (f));
        ASSERT_TRUE (f.isPcm());
        const auto& slot = engine->ring[(firstAfterHello + k) % ringSlots];
        ASSERT_EQ (f.bytes.size(), 56 + 8 * size_t (slot.header.frames));
        EXPECT_EQ (std::memcmp (f.bytes.data(), &slot, f.bytes.size()), 0) << k;
    }

    EXPECT_EQ (engine->droppedPackets.load(), 0u);
    EXPECT_NE (engine->lastPacketNs.load(), 0u);
}

TEST_F (LinkThread, OldPacketsAreDroppedAndCounted)
{
    start();
    auto app = connectApp();

    play (64, 150000000);
    play (64);

    Frame f;
    ASSERT_TRUE (app->readFrame (f));
    EXPECT_TRUE (f.isPcm());
    EXPECT_EQ (f.u64 (32), uint64_t (position - 64));   // the fresh one
    EXPECT_EQ (engine->droppedPackets.load(), 1u);
}

TEST_F (LinkThread, TrickledAndRandomMessagesEachGetOneReply)
{
    start();
    auto app = connectApp();
    std::mt19937 random (7);

    // A clock ping split into single bytes is one message.
    const uint8_t ping[8] = { 1, 2, 3, 4, 5, 6, 7, 8 };
    for (auto b : ping)
        ASSERT_TRUE (app->sendBytes (&b, 1));

    Frame f;
    ASSERT_TRUE (app->readFrame (f));
    EXPECT_EQ (f.typeTag(), "CW8");
    EXPECT_EQ (f.u64 (16), 0x0807060504030201ull);

    // Before ready every message but ready itself is a ping.
    constexpr int count = 1000;
    std::vector<uint8_t> stream;
    for (int i = 0; i < count; ++i)
    {
        uint64_t m = uint64_t (random()) << 32 | random();
        if (uint32_t (m >> 32) == mvr1)
            m ^= 1ull << 40;
        for (int b = 0; b < 8; ++b)
            stream.push_back (uint8_t (m >> (8 * b)));
    }

    const auto before = nowNs();
    std::thread sender ([&]
    {
        for (size_t at = 0; at < stream.size();)
        {
            const auto n = std::min<size_t> (stream.size() - at, 1 + random() % 23);
            app->sendBytes (stream.data() + at, n);
            at += n;
        }
    });

    int replies = 0;
    for (; replies < count; ++replies)
    {
        if (! app->readFrame (f) || f.typeTag() != "CW8")
            break;

        uint64_t echoed = 0;
        std::memcpy (&echoed, stream.data() + 8 * size_t (replies), 8);
        EXPECT_EQ (f.u64 (16), echoed);
        EXPECT_LE (before, f.u64 (24));
        EXPECT_LE (f.u64 (24), f.u64 (32));
        EXPECT_LE (f.u64 (32), nowNs());
    }

    sender.join();
    EXPECT_EQ (replies, count);
    EXPECT_TRUE (engine->clockSynced.load());
}

TEST_F (LinkThread, AppClosingClearsTheLinkAndRetriesAfterHalfASecond)
{
    start();
    auto app = connectApp();
    ASSERT_TRUE (app->sendMessage (mvr1, 0));
    ASSERT_TRUE (app->sendMessage (mvq1, 0));
    ASSERT_TRUE (app->sendMessage (0x01020304u, 5));
    ASSERT_TRUE (eventually ([this] { return engine->clockSynced.load() && engine->iosQualityChannel.load(); }));
    play (64);
    ASSERT_TRUE (eventually ([this] { return engine->lastPacketNs.load() != 0; }));

    const auto attemptsBefore = attempts();
    app->close();
    const auto closedAt = nowNs();
    ASSERT_TRUE (eventually ([this] { return engine->linkStatus.load() == -7; }));
    EXPECT_FALSE (engine->linkUp.load());
    EXPECT_FALSE (engine->clockSynced.load());
    EXPECT_FALSE (engine->iosQualityChannel.load());
    EXPECT_EQ (engine->lastPacketNs.load(), 0u);
    EXPECT_EQ (engine->appQuality.load(), 0u);

    auto next = accept();
    ASSERT_EQ (attempts(), attemptsBefore + 1);
    const double gapMs = double (attemptTimes.back() - closedAt) / 1e6;
    EXPECT_GT (gapMs, 450);
    EXPECT_LT (gapMs, 900);
}

TEST_F (LinkThread, AConnectionAllocatesNothing)
{
    unavailableCodecGroups();   // the one-time codec probe, done here
    start();
    auto app = connectApp();

    for (const auto& [type, arg] : { std::pair { mvr1, 0u }, { mvq1, 0u }, { mvr2, 3u }, { 0x01020304u, 5u } })
        ASSERT_TRUE (app->sendMessage (type, arg));

    Frame f;
    ASSERT_TRUE (app->readUntil (f, [] (const Frame& r) { return r.typeTag() == "CW8"; }));

    for (int i = 0; i < 200; ++i)
        play (i % 2 == 0 ? 256 : 17);

    ASSERT_TRUE (eventually ([this] { return engine->readCount.load() == engine->writeCount.load(); }));
    app->close();
    auto next = accept();

    // From the start of one attempt to the start of the next: the hello,
    // the whole connection loop, its end and the back-off.
    std::lock_guard<std::mutex> lock (attemptsLock);
    ASSERT_GE (attemptAllocations.size(), 2u);
    EXPECT_EQ (attemptAllocations[1] - attemptAllocations[0], 0);
}

TEST_F (LinkThread, DisablingTheLinkEndsTheConnectionWithStatusZero)
{
    start();
    auto app = connectApp();
    engine->linkEnabled.change (false);
    EXPECT_TRUE (app->waitForClose (2000));
    ASSERT_TRUE (eventually ([this] { return ! engine->linkUp.load(); }));
    EXPECT_EQ (engine->linkStatus.load(), 0);
    EXPECT_EQ (listener.accept (300), -1);

    engine->linkEnabled.change (true);
    auto again = accept();
    EXPECT_GE (again->fd(), 0);
}

TEST_F (LinkThread, AFullRingCountsWhatDoesNotFitAndAStalledSendEnds)
{
    start();
    auto app = connectApp();   // and never reads

    // Fresh pieces until the send blocks for good: the socket buffers
    // fill, then the ring, then the blocked send gives up after a second.
    const auto written0 = engine->writeCount.load();
    uint64_t pieces = 0;
    const auto end = nowNs() + 5000000000ull;

    while (engine->linkUp.load() && nowNs() < end)
    {
        play (256);
        ++pieces;
    }

    ASSERT_FALSE (engine->linkUp.load());
    ASSERT_TRUE (eventually ([this] { return engine->linkStatus.load() == -7; }));

    // Every piece that found no slot is counted (the last may have met the
    // link going down, when nothing is written or counted); the link adds
    // its own count for queued pieces that grew too old.
    const auto queued = uint64_t (engine->writeCount.load() - written0);
    EXPECT_LE (queued, pieces);
    EXPECT_GE (engine->droppedPackets.load() + 1, pieces - queued);
    EXPECT_LE (engine->writeCount.load() - engine->readCount.load(), uint32_t (ringSlots));
    EXPECT_GT (engine->droppedPackets.load(), 0u);
}

TEST_F (LinkThread, AnAppResetMidStreamLeavesTheProcessAlive)
{
    start();
    auto app = connectApp();

    for (int i = 0; i < 50; ++i)
        play (256);

    // An abortive close: the next send meets a reset connection.
    linger hard { 1, 0 };
    ::setsockopt (app->fd(), SOL_SOCKET, SO_LINGER, &hard, sizeof (hard));
    app->close();

    for (int i = 0; i < 50 && engine->linkStatus.load() != -7; ++i)
        play (256);

    ASSERT_TRUE (eventually ([this] { return engine->linkStatus.load() == -7; }));

    struct sigaction current {};
    ::sigaction (SIGPIPE, nullptr, &current);
    EXPECT_EQ (current.sa_handler, SIG_DFL);
}

TEST_F (LinkThread, DestructionReturnsPromptlyInEveryState)
{
    struct Row { const char* name; int state; };
    const Row rows[] = { { "awaiting the hello", 0 }, { "backing off", 1 }, { "blocked on a stalled app", 2 } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        scriptedCode.store (row.state == 1 ? -5 : 0);
        start();
        std::unique_ptr<FakeApp> app;

        if (row.state == 0)
            app = accept();
        else if (row.state == 1)
            ASSERT_TRUE (eventually ([this] { return engine->linkStatus.load() == -5; }));
        else
        {
            app = connectApp();
            // Until the thread is stuck in a send: the ring stops draining.
            const auto end = nowNs() + 3000000000ull;
            while (engine->droppedPackets.load() == 0 && nowNs() < end)
                play (256);
            ASSERT_GT (engine->droppedPackets.load(), 0u);
        }

        const auto t0 = nowNs();
        engine.reset();
        EXPECT_LT (nowNs() - t0, 500000000u);
    }
}

} // namespace
