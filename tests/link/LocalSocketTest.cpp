// The socket layer: the service address as libusbmuxd reads it, bounded
// connects, and sockets a child process cannot inherit.
#include "LinkPeers.h"

#include "platform/LocalSocket.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace
{

using cw::LocalSocket::ServiceAddress;
using cw::LocalSocket::parseServiceAddress;

// Parsing reports no error in these rows: text that gives neither a UNIX: path nor a host with a
// usable port yields the default Unix path with port 0, just as an unset variable does.
TEST (LocalSocket, ReadsTheServiceAddressAsLibusbmuxdDoes)
{
    struct Row { const char* text; ServiceAddress::Kind kind; const char* pathOrHost; uint16_t port; };
    // The last colon splits host from port, so a:b:0000080 gives host a:b and port 80, and the
    // brackets around an IPv6 host are dropped. The port is digits only, from 1 to 65535; the long
    // run of nines must not wrap round into that range.
    const Row rows[] = {
        { nullptr,               ServiceAddress::unixPath, "/var/run/usbmuxd", 0 },
        { "UNIX:/tmp/mux",       ServiceAddress::unixPath, "/tmp/mux", 0 },
        { "UNIX:",               ServiceAddress::unixPath, "/var/run/usbmuxd", 0 },
        { "127.0.0.1:27015",     ServiceAddress::tcp, "127.0.0.1", 27015 },
        { "[::1]:5000",          ServiceAddress::tcp, "::1", 5000 },
        { "localhost:65535",     ServiceAddress::tcp, "localhost", 65535 },
        { "host:0",              ServiceAddress::unixPath, "/var/run/usbmuxd", 0 },
        { "host:65536",          ServiceAddress::unixPath, "/var/run/usbmuxd", 0 },
        { "host:12a",            ServiceAddress::unixPath, "/var/run/usbmuxd", 0 },
        { "host:+12",            ServiceAddress::unixPath, "/var/run/usbmuxd", 0 },
        { ":27015",              ServiceAddress::unixPath, "/var/run/usbmuxd", 0 },
        { "27015",               ServiceAddress::unixPath, "/var/run/usbmuxd", 0 },
        { "a:b:0000080",         ServiceAddress::tcp, "a:b", 80 },
        { "h:99999999999999999", ServiceAddress::unixPath, "/var/run/usbmuxd", 0 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.text == nullptr ? "(unset)" : row.text);
        const auto a = parseServiceAddress (row.text);
        EXPECT_EQ (a.kind, row.kind);
        EXPECT_EQ (row.kind == ServiceAddress::tcp ? a.host : a.path, row.pathOrHost);
        EXPECT_EQ (a.port, row.port);
    }
}

TEST (LocalSocket, RefusesAddressesItCannotReachWithinItsBounds)
{
    // A name needing a lookup, a path longer than a Unix socket holds.
    ServiceAddress named;
    named.kind = ServiceAddress::tcp;
    named.host = "usbmuxd.example";
    named.port = 27015;
    EXPECT_EQ (cw::LocalSocket::connectTo (named), -1);

    ServiceAddress longPath;
    longPath.kind = ServiceAddress::unixPath;
    // 205 characters, where sun_path on Linux has 108 bytes. Cutting the path to fit would name a
    // different socket, so the address is refused.
    longPath.path = "/tmp/" + std::string (200, 'x');
    EXPECT_EQ (cw::LocalSocket::connectTo (longPath), -1);

    // Nobody listening: refused at once.
    ServiceAddress missing;
    missing.kind = ServiceAddress::unixPath;
    missing.path = "/tmp/morvanix-no-such-service";
    const auto start = linktest::nowNs();
    EXPECT_EQ (cw::LocalSocket::connectTo (missing), -1);
    EXPECT_LT (linktest::nowNs() - start, 1100000000u);
}

TEST (LocalSocket, SocketsAreCloseOnExecAndTcpHasNoDelay)
{
    linktest::Listener tcp;
    ::setenv ("USBMUXD_SOCKET_ADDRESS", ("127.0.0.1:" + std::to_string (tcp.port())).c_str(), 1);
    const auto s = cw::LocalSocket::connectLocalService();
    ASSERT_GE (s, 0);
    EXPECT_NE (::fcntl (int (s), F_GETFD) & FD_CLOEXEC, 0);
    // Starting from 0 makes a failed getsockopt show up as a missing option.
    int noDelay = 0;
    socklen_t size = sizeof (noDelay);
    ::getsockopt (int (s), IPPROTO_TCP, TCP_NODELAY, &noDelay, &size);
    EXPECT_NE (noDelay, 0);
    cw::LocalSocket::close (s);

    // A Unix socket has no TCP option to set: the connect must not fail on it.
    const std::string path = "/tmp/morvanix-localsocket-" + std::to_string (::getpid());
    linktest::Listener unixListener (path);
    ::setenv ("USBMUXD_SOCKET_ADDRESS", ("UNIX:" + path).c_str(), 1);
    const auto u = cw::LocalSocket::connectLocalService();
    EXPECT_GE (u, 0);
    EXPECT_NE (::fcntl (int (u), F_GETFD) & FD_CLOEXEC, 0);
    cw::LocalSocket::close (u);
    ::unsetenv ("USBMUXD_SOCKET_ADDRESS");
}

// A Unix listener that never accepts, its backlog full, answers a connect
// with EAGAIN at once: a busy service, waited for like a slow one.
TEST (LocalSocket, AFullBacklogIsTriedUntilTheDeadline)
{
    ServiceAddress address;
    address.kind = ServiceAddress::unixPath;
    address.path = "/tmp/morvanix-backlog-" + std::to_string (::getpid());
    ::unlink (address.path.c_str());

    sockaddr_un un {};
    un.sun_family = AF_UNIX;
    std::strncpy (un.sun_path, address.path.c_str(), sizeof (un.sun_path) - 1);
    const int listenFd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE (listenFd, 0);
    ASSERT_EQ (::bind (listenFd, reinterpret_cast<sockaddr*> (&un), sizeof (un)), 0);
    // Linux queues a connection even with a backlog of 0, so the loop below fills the queue until
    // a connect is refused and does not count on a fixed number.
    ASSERT_EQ (::listen (listenFd, 0), 0);

    std::vector<int> queued;
    bool full = false;

    while (! full && queued.size() < 64)
    {
        // SOCK_NONBLOCK is what brings EAGAIN: a blocking connect would sleep here until the
        // listener made room.
        const int fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE (fd, 0);

        if (::connect (fd, reinterpret_cast<sockaddr*> (&un), sizeof (un)) == 0)
        {
            queued.push_back (fd);
            continue;
        }

        // errno is read before close, which may overwrite it.
        full = errno == EAGAIN;
        ::close (fd);
    }

    ASSERT_TRUE (full);

    auto start = linktest::nowNs();
    EXPECT_EQ (cw::LocalSocket::connectTo (address), -1);
    const auto waited = linktest::nowNs() - start;
    // The window brackets a deadline of one second, in nanoseconds: the lower limit shows that the
    // first EAGAIN did not end the attempt, the upper one that the retries stop.
    EXPECT_GE (waited, 950000000u);
    EXPECT_LT (waited, 1300000000u);

    // Set before the call, so connectTo has to give up within a tenth of a second though the
    // backlog is still full.
    std::atomic<bool> stop { true };
    start = linktest::nowNs();
    EXPECT_EQ (cw::LocalSocket::connectTo (address, &stop), -1);
    EXPECT_LT (linktest::nowNs() - start, 100000000u);

    // Room made in the backlog while the connect waits: it goes through.
    std::atomic<bool> go { false };
    std::thread acceptor ([&]
    {
        // Holds accept back until connectTo is about to run. accept takes the oldest queued
        // client, so closing its descriptor leaves the connection under test alone.
        while (! go.load()) {}
        const int fd = ::accept (listenFd, nullptr, nullptr);
        if (fd >= 0)
            ::close (fd);
    });
    go.store (true);
    const auto s = cw::LocalSocket::connectTo (address);
    // The thread uses listenFd, so it has to end before that is closed.
    acceptor.join();
    EXPECT_GE (s, 0);
    cw::LocalSocket::close (s);

    for (int fd : queued)
        ::close (fd);

    ::close (listenFd);
    ::unlink (address.path.c_str());
}

// Nothing is written to the other end of the pair, so a receive can end only through a time limit
// or the stop flag.
TEST (LocalSocket, WaitsEndOnTimeOutAndOnStop)
{
    linktest::SocketPair pair;
    uint8_t buffer[8];

    // A time-out is -2 here, while receiveBytes gives -1 for a time-out and a stop alike.
    EXPECT_EQ (cw::LocalSocket::receiveWithTimeout (pair.link, buffer, 8), -2);

    auto start = linktest::nowNs();
    EXPECT_EQ (cw::LocalSocket::receiveBytes (pair.link, buffer, 8), -1);
    const auto waited = linktest::nowNs() - start;
    EXPECT_GE (waited, 950000000u);
    EXPECT_LT (waited, 1300000000u);

    std::atomic<bool> stop { true };
    start = linktest::nowNs();
    EXPECT_EQ (cw::LocalSocket::receiveBytes (pair.link, buffer, 8, { &stop, 0 }), -1);
    EXPECT_LT (linktest::nowNs() - start, 100000000u);

    start = linktest::nowNs();
    // The second member is a point on the nowNs clock, not a duration: 200 ms from start, well
    // before the one-second limit seen above.
    EXPECT_EQ (cw::LocalSocket::receiveBytes (pair.link, buffer, 8, { nullptr, start + 200000000u }), -1);
    EXPECT_LT (linktest::nowNs() - start, 400000000u);
}

} // namespace
