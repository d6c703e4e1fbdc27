/*
 * Supplies blocking socket helpers for driving a connection from the test side. A Listener yields
 * a descriptor, a FakeApp takes it over, and readFrame() cuts the byte stream into Frame values
 * whose fields are then read by offset. Reads run against a deadline from nowNs(), whereas sends
 * block until the peer makes room.
 */
#include "LinkPeers.h"

#include "platform/SteadyClock.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <stdexcept>

namespace linktest
{

uint64_t nowNs() { return cw::steadyNanoseconds(); }

Listener::Listener()
{
    fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    // The port stays 0, so the system picks a free one; getsockname() below reads it back for
    // port().
    a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);

    if (fd < 0 || ::bind (fd, reinterpret_cast<sockaddr*> (&a), sizeof (a)) != 0 || ::listen (fd, 16) != 0)
        throw std::runtime_error ("loopback listener");

    socklen_t size = sizeof (a);
    ::getsockname (fd, reinterpret_cast<sockaddr*> (&a), &size);
    boundPort = ntohs (a.sin_port);
}

Listener::Listener (const std::string& unixPath) : path (unixPath)
{
    ::unlink (path.c_str());
    fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a {};
    a.sun_family = AF_UNIX;
    std::strncpy (a.sun_path, path.c_str(), sizeof (a.sun_path) - 1);

    if (fd < 0 || ::bind (fd, reinterpret_cast<sockaddr*> (&a), sizeof (a)) != 0 || ::listen (fd, 16) != 0)
        throw std::runtime_error ("unix listener");
}

Listener::~Listener()
{
    if (fd >= 0)
        ::close (fd);

    if (! path.empty())
        ::unlink (path.c_str());
}

// The caller owns the returned descriptor.
int Listener::accept (int timeoutMs)
{
    pollfd p { fd, POLLIN, 0 };

    if (::poll (&p, 1, timeoutMs) <= 0)
        return -1;

    return ::accept4 (fd, nullptr, nullptr, SOCK_CLOEXEC);
}

// No bounds check: offset + 4 must lie within bytes. The copy allows unaligned offsets and reads
// in host byte order.
uint32_t Frame::u32 (size_t offset) const
{
    uint32_t v = 0;
    std::memcpy (&v, bytes.data() + offset, 4);
    return v;
}

uint64_t Frame::u64 (size_t offset) const
{
    uint64_t v = 0;
    std::memcpy (&v, bytes.data() + offset, 8);
    return v;
}

// The bytes "1CVM" at 52 to 55 read as "MVC1", while "CW8" is stored in reading order with a
// closing zero and so is matched first.
std::string Frame::typeTag() const
{
    if (bytes.size() < 56)
        return {};

    if (bytes[52] == 'C' && bytes[53] == 'W' && bytes[54] == '8' && bytes[55] == 0)
        return "CW8";

    // A type tag is a little-endian uint32 whose first character is the
    // most significant byte.
    return std::string { char (bytes[55]), char (bytes[54]), char (bytes[53]), char (bytes[52]) };
}

FakeApp::FakeApp (int fd) : socket (fd) {}

FakeApp::~FakeApp() { close(); }

// Can be called repeatedly: the -1 stops the destructor from closing a descriptor number that may
// have been reused since.
void FakeApp::close()
{
    if (socket >= 0)
        ::close (socket);

    socket = -1;
}

bool FakeApp::sendBytes (const void* bytes, size_t size)
{
    auto* p = static_cast<const uint8_t*> (bytes);

    while (size > 0)
    {
        const auto n = ::send (socket, p, size, MSG_NOSIGNAL);

        if (n <= 0)
            return false;

        p += n;
        size -= size_t (n);
    }

    return true;
}

// The argument comes first on the wire: on a little-endian host, tag 0x01020304 with arg 5 is sent
// as 05 00 00 00 04 03 02 01.
bool FakeApp::sendMessage (uint32_t tag, uint32_t arg)
{
    uint8_t m[8];
    std::memcpy (m, &arg, 4);
    std::memcpy (m + 4, &tag, 4);
    return sendBytes (m, 8);
}

// One deadline covers the whole read, so trickled bytes do not extend it.
bool FakeApp::readExactly (uint8_t* out, size_t size, int timeoutMs)
{
    const auto end = nowNs() + uint64_t (timeoutMs) * 1000000;

    while (size > 0)
    {
        const auto now = nowNs();

        if (now >= end)
            return false;

        pollfd p { socket, POLLIN, 0 };

        // The added millisecond makes up for the division: with 0.4 ms left, poll would otherwise
        // get 0 and not wait.
        if (::poll (&p, 1, int ((end - now) / 1000000) + 1) <= 0)
            return false;

        const auto n = ::recv (socket, out, size, 0);

        if (n <= 0)
            return false;

        out += n;
        size -= size_t (n);
    }

    return true;
}

// Both kinds start with 56 bytes, so these are read first and decide whether a payload follows.
// The payload read gets a fresh timeoutMs, so a PCM frame may take up to about twice that.
bool FakeApp::readFrame (Frame& frame, int timeoutMs)
{
    frame.bytes.assign (56, 0);

    if (! readExactly (frame.bytes.data(), 56, timeoutMs))
        return false;

    if (frame.isControl())
        return true;

    if (! frame.isPcm())
        return false;

    const auto frames = frame.u32 (4);

    if (frames == 0 || frames > 256)
        return false;

    // 32 frames make 56 + 256 = 312 bytes.
    frame.bytes.resize (56 + 8 * size_t (frames));
    return readExactly (frame.bytes.data() + 56, 8 * size_t (frames), timeoutMs);
}

// Discards whatever still arrives, since the end of the stream shows up after the queued data. A
// reset or other hard error counts as closed too.
bool FakeApp::waitForClose (int timeoutMs)
{
    const auto end = nowNs() + uint64_t (timeoutMs) * 1000000;
    uint8_t sink[4096];

    while (nowNs() < end)
    {
        pollfd p { socket, POLLIN, 0 };

        if (::poll (&p, 1, 20) <= 0)
            continue;

        const auto n = ::recv (socket, sink, sizeof (sink), 0);

        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
            return true;
    }

    return false;
}

SocketPair::SocketPair()
{
    int fds[2];

    if (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        throw std::runtime_error ("socketpair");

    link = fds[0];
    app = fds[1];
    ::fcntl (link, F_SETFL, ::fcntl (link, F_GETFL) | O_NONBLOCK);
}

// Code that hands one end to another owner must set that member to -1, or the descriptor is closed
// twice.
SocketPair::~SocketPair()
{
    if (link >= 0)
        ::close (link);

    if (app >= 0)
        ::close (app);
}

} // namespace linktest
