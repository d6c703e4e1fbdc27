// The real link thread of a real engine through a fake usbmux service and a
// fake app: each outcome of an attempt leaves its status, and no service,
// however slow, holds the thread.
#include "FakeUsbmuxService.h"
#include "LinkPeers.h"
#include "ReplyBodies.h"
#include "TestSignals.h"

#include "link/LinkSession.h"
#include "link/UsbmuxClient.h"
#include "plugin/Engine.h"
#include "tests/support/AddressSpaceCap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>

namespace
{

using namespace cw;
using linktest::FakeApp;
using linktest::eventually;
using linktest::nowNs;
using Service = linktest::FakeUsbmuxService;
using linktest::ServiceStep;

// Runs the link thread against scripted service replies and reads the outcome from the engine's
// atomics. A test scripts the service first, then starts the link, because the thread may make its
// first attempt at once. The status is preset to 99, a value no outcome here uses, so a change
// from 99 means an attempt has reported. Tests that get past Connect take the tunnel from the
// service and play the app on it, starting with the hello.
std::unique_ptr<Engine> startedLink()
{
    auto engine = std::make_unique<Engine> (CodecPreviewWorker::WithoutThread {});
    engine->linkStatus.store (99);
    EXPECT_TRUE (LinkSession::startOnce (*engine));
    return engine;
}

// Device ID 7 matters beyond the list: the exact-request test expects the same 7 in the Connect
// request.
const std::string oneDevice = Service::reply (Service::deviceList (Service::usbDevice ("7")));
const std::string connected = Service::reply (Service::connectResult ("0"));

TEST (UsbmuxLink, EachFailedAttemptLeavesItsStatus)
{
    struct Row { const char* name; std::vector<ServiceStep> steps; int status; };
    // Two rows reach -3 by different routes: a list whose only device is a network one, and a
    // Connect answered with 2 for a device that was listed. Connect result 3 gives -5, while an
    // empty or misspelt Connect reply gives -8.
    const Row rows[] = {
        { "bad list header", { { Service::reply (Service::deviceList (Service::usbDevice ("7")), 1, 8, 2) } }, -2 },
        { "no USB device", { { Service::reply (Service::deviceList (Service::usbDevice ("7", "Network"))) } }, -3 },
        { "device not found", { { oneDevice }, { Service::reply (Service::connectResult ("2")) } }, -3 },
        { "two USB devices", { { Service::reply (Service::deviceList (Service::usbDevice ("7") + Service::usbDevice ("9"))) } }, -4 },
        { "app not listening", { { oneDevice }, { Service::reply (Service::connectResult ("3")) } }, -5 },
        { "closed after Connect", { { oneDevice }, { "" } }, -8 },
        { "lower-case result", { { oneDevice }, { Service::reply (Service::connectResult ("0", "result")) } }, -8 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        Service service (row.steps);
        auto engine = startedLink();
        ASSERT_TRUE (eventually ([&] { return engine->linkStatus.load() != 99; }));
        EXPECT_EQ (engine->linkStatus.load(), row.status);
        EXPECT_FALSE (engine->linkUp.load());
    }
}

// A process listening where the service should be sends a whole-size list
// reply built to nest one level per copy: refused as a bad list, and the
// same thread, on its default stack, goes on to stream to the real app.
TEST (UsbmuxLink, HostileListRepliesAreRefusedAndTheThreadStreamsOn)
{
    for (const auto& hostile : replybodies::hostileReplies())
    {
        SCOPED_TRACE (hostile.name);
        // The body takes what the header leaves of the limit, 1048576 - 16 = 1048560 bytes, so the
        // length check passes and the refusal has to come from the content.
        const auto body = replybodies::repeated (hostile.head, hostile.unit,
                                                 UsbmuxClient::maxReplyLength - UsbmuxClient::headerSize);
        // The steps answer successive requests: the hostile list, then a good list on the retry,
        // then Connect, whose connection becomes the tunnel.
        Service service ({ { Service::reply (body) }, { oneDevice }, { connected, 0, true } });
        auto engine = test::startedEngine (48000);
        engine->linkStatus.store (99);
        ASSERT_TRUE (LinkSession::startOnce (*engine));
        ASSERT_TRUE (eventually ([&] { return engine->linkStatus.load() != 99; }));
        EXPECT_EQ (engine->linkStatus.load(), -2);

        FakeApp app (service.takeTunnel (4000));
        ASSERT_GE (app.fd(), 0);
        ASSERT_TRUE (app.sendHello());
        // The block must wait for this: audio processed before the link is up could not be
        // expected to reach the app.
        ASSERT_TRUE (eventually ([&] { return engine->linkUp.load(); }));

        test::StereoBlock block (64);
        block.route (false);
        test::fillSignal (block, 0);
        test::process (*engine, block, test::playingHeader (0, nowNs()));
        linktest::Frame f;
        // Skips other frames that may come before the first PCM one.
        ASSERT_TRUE (app.readUntil (f, [] (const linktest::Frame& frame) { return frame.isPcm(); }));
        // Offset 4 of a frame holds its sample-frame count, here the 64 of the block.
        EXPECT_EQ (f.u32 (4), 64u);
    }
}

TEST (UsbmuxLink, NoServiceGivesMinusOneWithinASecond)
{
    ::setenv ("USBMUXD_SOCKET_ADDRESS", "UNIX:/tmp/morvanix-no-usbmux-here", 1);
    const auto t0 = nowNs();
    auto engine = startedLink();
    ASSERT_TRUE (eventually ([&] { return engine->linkStatus.load() != 99; }));
    EXPECT_EQ (engine->linkStatus.load(), -1);
    EXPECT_LT (nowNs() - t0, 1200000000u);

    // And a TCP address where nobody listens.
    ::setenv ("USBMUXD_SOCKET_ADDRESS", "127.0.0.1:1", 1);
    // Called directly, the client returns the status code itself, so no engine status or preset is
    // involved.
    EXPECT_EQ (UsbmuxClient::connectToApp (engine->stop), -1);
    ::unsetenv ("USBMUXD_SOCKET_ADDRESS");
}

TEST (UsbmuxLink, ReachesTheAppWithTheExactRequests)
{
    Service service ({ { oneDevice }, { connected, 0, true } });
    auto engine = startedLink();
    FakeApp app (service.takeTunnel (4000));
    ASSERT_GE (app.fd(), 0);
    ASSERT_TRUE (app.sendHello());
    ASSERT_TRUE (eventually ([&] { return engine->linkUp.load(); }));
    EXPECT_EQ (engine->linkStatus.load(), 0);

    const auto requests = service.requests();
    ASSERT_EQ (requests.size(), 2u);
    EXPECT_EQ (requests[0].bytes, UsbmuxClient::buildRequest (UsbmuxClient::listDevicesPart()));
    // Comparing with buildRequest alone would still pass if the builder changed, so the size is
    // pinned as a number too.
    EXPECT_EQ (requests[0].bytes.size(), 293u);
    EXPECT_EQ (requests[1].bytes, UsbmuxClient::buildRequest (UsbmuxClient::connectPart (7, 3001)));

    // The tunnel is now the app's: a ping is answered on it.
    ASSERT_TRUE (app.sendMessage (0x01020304u, 42));
    linktest::Frame f;
    ASSERT_TRUE (app.readFrame (f));
    EXPECT_EQ (f.typeTag(), "CW8");
    // The two words sent come back as one 64-bit value, 0x01020304 above 42 (0x2A).
    EXPECT_EQ (f.u64 (16), 0x010203040000002Aull);
}

TEST (UsbmuxLink, HelloFailuresThroughTheTunnel)
{
    struct Row { const char* name; const char* hello; int status; };
    const Row rows[] = { { "another version", "CW-PCM-2", -9 }, { "silent app", nullptr, -6 } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        Service service ({ { oneDevice }, { connected, 0, true } });
        auto engine = startedLink();
        FakeApp app (service.takeTunnel (4000));
        // Taken after the tunnel is handed over, so the link's wait for the hello may already have
        // begun and the measured time can be a little shorter than the real one. The 0.9 s bound
        // below leaves room for that.
        const auto t0 = nowNs();

        if (row.hello != nullptr)
        {
            ASSERT_TRUE (app.sendHello (row.hello));
        }

        ASSERT_TRUE (eventually ([&] { return engine->linkStatus.load() != 99; }));
        EXPECT_EQ (engine->linkStatus.load(), row.status);

        if (row.hello == nullptr)
        {
            EXPECT_GT (nowNs() - t0, 900000000u);
        }
    }
}

TEST (UsbmuxLink, ADisabledLinkMakesNoAttempt)
{
    Service service ({ { oneDevice } });
    auto engine = std::make_unique<Engine> (CodecPreviewWorker::WithoutThread {});
    // Must come before the start, which is why startedLink is not used: its thread could attempt a
    // connection first.
    engine->linkEnabled.change (false);
    engine->linkStatus.store (99);
    ASSERT_TRUE (LinkSession::startOnce (*engine));
    // The change from 99 to 0 proves the thread has run; without it, a count of zero connections
    // would prove nothing.
    ASSERT_TRUE (eventually ([&] { return engine->linkStatus.load() == 0; }));
    EXPECT_EQ (service.connections(), 0);
}

TEST (UsbmuxLink, ATrickledReplyIsGivenUpAndDestructionIsPrompt)
{
    Service service ({ { oneDevice, 100 } });
    auto engine = startedLink();
    const auto t0 = nowNs();
    ASSERT_TRUE (eventually ([&] { return engine->linkStatus.load() != 99; }));
    EXPECT_EQ (engine->linkStatus.load(), -2);
    const auto took = nowNs() - t0;
    EXPECT_GT (took, 1900000000u);
    // Bytes keep arriving, so a timeout restarted by each one would overrun this. The limit has to
    // cover the reply as a whole, about 2 s.
    EXPECT_LT (took, 2600000000u);

    // Destroyed while the next trickle is under way.
    ASSERT_TRUE (eventually ([&] { return service.connections() >= 2; }));
    const auto t1 = nowNs();
    engine.reset();
    // Half a second is far less than the 2 s a trickled attempt lasts, so destruction has to
    // interrupt the read rather than wait it out.
    EXPECT_LT (nowNs() - t1, 500000000u);
}

// A thread that cannot be started leaves the link down without an
// exception and without taking the one-time guard: the next start works.
TEST (UsbmuxLink, AFailedThreadStartIsRetriedByTheNextStart)
{
   #if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "address-space cap not possible under a sanitizer";
   #else
    // The test body runs twice: the normal run skips this block and starts the copy below. In the
    // copy each path ends in _exit, so it never starts a further copy.
    if (testsupport::isFreshCopy())
    {
        // Built before the cap, so that the engine's own memory counts as current use and does not
        // eat into the headroom.
        auto engine = std::make_unique<Engine> (CodecPreviewWorker::WithoutThread {});

        if (! testsupport::capAddressSpace())
            ::_exit (2);

        try
        {
            const bool first = LinkSession::startOnce (*engine);
            // Read before the retry, which would make the thread joinable and hide a wrong first
            // result.
            const bool running = engine->linkThread.joinable();

            if (! testsupport::liftAddressSpaceCap())
                ::_exit (2);

            const bool second = LinkSession::startOnce (*engine);
            ::_exit (! first && ! running && second && engine->linkThread.joinable() ? 0 : 3);
        }
        catch (...)
        {
            ::_exit (4);
        }
    }

    // Besides the codes listed, 127 means the copy could not be executed and -1 that it could not
    // be started or did not exit normally.
    EXPECT_EQ (testsupport::runInFreshCopy ("UsbmuxLink.AFailedThreadStartIsRetriedByTheNextStart"), 0)
        << "2: no cap, 3: started at once or not on the retry, 4: an exception left";
   #endif
}

} // namespace
