#include "LocalSocket.h"

#include "SteadyClock.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace cw
{

namespace
{
    constexpr int sliceMs = 50;
    constexpr uint64_t nsPerMs = 1000000;

#if defined (MSG_NOSIGNAL)
    constexpr int sendFlags = MSG_NOSIGNAL;
#else
    constexpr int sendFlags = 0;   // SO_NOSIGPIPE is set on the socket instead
#endif

    bool stopped (const std::atomic<bool>* stop) noexcept
    {
        return stop != nullptr && stop->load (std::memory_order_acquire);
    }

    // Waits until `events` (or an error or hang-up) is reported on fd, for at
    // most timeoutMs and never past wait.deadlineNs. 1 = ready (revents in
    // `revents`), 0 = time-out, deadline or stop, -1 = poll failed.
    int waitFor (int fd, short events, int timeoutMs, LocalSocket::Wait wait, short& revents) noexcept
    {
        auto end = steadyNanoseconds() + uint64_t (timeoutMs) * nsPerMs;

        if (wait.deadlineNs != 0)
            end = std::min (end, wait.deadlineNs);

        for (;;)
        {
            if (stopped (wait.stop))
                return 0;

            const auto now = steadyNanoseconds();

            if (now >= end)
                return 0;

            // Rounded up, so a wait never spins on a sub-millisecond rest.
            const auto restMs = int ((end - now + nsPerMs - 1) / nsPerMs);
            pollfd p { fd, events, 0 };
            const int rc = ::poll (&p, 1, std::min (restMs, sliceMs));

            if (rc < 0)
            {
                if (errno == EINTR)
                    continue;

                return -1;
            }

            if (rc > 0)
            {
                revents = p.revents;
                return 1;
            }
        }
    }

    bool allDigits (const char* begin, const char* end) noexcept
    {
        if (begin == end)
            return false;

        for (auto* c = begin; c != end; ++c)
            if (*c < '0' || *c > '9')
                return false;

        return true;
    }

    bool setOption (int fd, int level, int name, int value) noexcept
    {
        return ::setsockopt (fd, level, name, &value, sizeof (value)) == 0;
    }

    constexpr int connectRetryMs = 10;

    // Waits for a non-blocking connect under way to finish by the deadline.
    bool finishConnect (int fd, LocalSocket::Wait wait) noexcept
    {
        short revents = 0;

        if (waitFor (fd, POLLOUT, LocalSocket::timeoutMs, wait, revents) != 1)
            return false;

        if ((revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 || (revents & POLLOUT) == 0)
            return false;

        int error = 0;
        socklen_t size = sizeof (error);
        return ::getsockopt (fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }

    // Connects within timeoutMs of the first try. A Unix socket whose
    // listener's backlog is full answers EAGAIN at once instead of queueing
    // the connect as TCP does: that is a busy service, not a missing one,
    // so the connect is tried again after a short sleep until the deadline.
    bool connectWithin (int fd, const sockaddr* address, socklen_t size, const std::atomic<bool>* stop) noexcept
    {
        const LocalSocket::Wait wait { stop, steadyNanoseconds() + uint64_t (LocalSocket::timeoutMs) * nsPerMs };

        for (;;)
        {
            if (::connect (fd, address, size) == 0)
                return true;

            if (errno == EINPROGRESS || errno == EINTR)
                return finishConnect (fd, wait);

            if (errno != EAGAIN)
                return false;

            const auto now = steadyNanoseconds();

            if (stopped (stop) || now >= wait.deadlineNs)
                return false;

            const auto restMs = (wait.deadlineNs - now + nsPerMs - 1) / nsPerMs;
            std::this_thread::sleep_for (std::chrono::milliseconds (std::min<uint64_t> (restMs, connectRetryMs)));
        }
    }

    int64_t connectAddress (int family, const sockaddr* address, socklen_t size, bool isTcp,
                            const std::atomic<bool>* stop) noexcept
    {
        // Close-on-exec: a child process of the host must not inherit the
        // tunnel and keep it open after we close it.
        const int fd = ::socket (family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);

        if (fd < 0)
            return -1;

        bool ok = true;

#if ! defined (MSG_NOSIGNAL) && defined (SO_NOSIGPIPE)
        ok = setOption (fd, SOL_SOCKET, SO_NOSIGPIPE, 1);
#endif

        ok = ok && connectWithin (fd, address, size, stop);

        // Nagle off: control messages are small and the app times them. A
        // Unix socket has no such option, and failing on it there would
        // fail every attempt.
        if (ok && isTcp)
            ok = setOption (fd, IPPROTO_TCP, TCP_NODELAY, 1);

        if (! ok)
        {
            ::close (fd);
            return -1;
        }

        return fd;
    }
}

LocalSocket::ServiceAddress LocalSocket::parseServiceAddress (const char* text)
{
    ServiceAddress result;
    result.kind = ServiceAddress::unixPath;
    result.path = defaultServicePath;

    if (text == nullptr)
        return result;

    const auto length = std::strlen (text);

    if (length > 5 && std::strncmp (text, "UNIX:", 5) == 0)
    {
        result.path.assign (text + 5);
        return result;
    }

    const char* colon = std::strrchr (text, ':');

    if (colon == nullptr || colon == text || ! allDigits (colon + 1, text + length))
        return result;

    long port = 0;

    for (const char* c = colon + 1; *c != 0 && port <= 65535; ++c)
        port = port * 10 + (*c - '0');

    if (port < 1 || port > 65535)
        return result;

    std::string host (text, colon);

    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr (1, host.size() - 2);

    result.kind = ServiceAddress::tcp;
    result.path.clear();
    result.host = host;
    result.port = uint16_t (port);
    return result;
}

int64_t LocalSocket::connectTo (const ServiceAddress& address, const std::atomic<bool>* stop)
{
    if (address.kind == ServiceAddress::unixPath)
    {
        sockaddr_un un {};
        un.sun_family = AF_UNIX;

        if (address.path.empty() || address.path.size() >= sizeof (un.sun_path))
            return -1;

        std::memcpy (un.sun_path, address.path.data(), address.path.size());
        return connectAddress (AF_UNIX, reinterpret_cast<const sockaddr*> (&un), sizeof (un), false, stop);
    }

    if (address.kind != ServiceAddress::tcp)
        return -1;

    // Numeric hosts only: a name lookup has no deadline we could bound.
    const std::string host = address.host == "localhost" ? "127.0.0.1" : address.host;
    sockaddr_in v4 {};
    sockaddr_in6 v6 {};

    if (::inet_pton (AF_INET, host.c_str(), &v4.sin_addr) == 1)
    {
        v4.sin_family = AF_INET;
        v4.sin_port = htons (address.port);
        return connectAddress (AF_INET, reinterpret_cast<const sockaddr*> (&v4), sizeof (v4), true, stop);
    }

    if (::inet_pton (AF_INET6, host.c_str(), &v6.sin6_addr) == 1)
    {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons (address.port);
        return connectAddress (AF_INET6, reinterpret_cast<const sockaddr*> (&v6), sizeof (v6), true, stop);
    }

    return -1;
}

int64_t LocalSocket::connectLocalService (const std::atomic<bool>* stop)
{
    try
    {
        // Read at every attempt, so a service that moves is found again.
        return connectTo (parseServiceAddress (std::getenv ("USBMUXD_SOCKET_ADDRESS")), stop);
    }
    catch (...)
    {
        return -1;   // out of memory for the address text
    }
}

long LocalSocket::sendBytes (int64_t socket, const void* bytes, size_t length, Wait wait)
{
    const auto start = steadyNanoseconds();

    for (;;)
    {
        const auto spentMs = int ((steadyNanoseconds() - start) / nsPerMs);
        short revents = 0;

        if (spentMs >= timeoutMs || waitFor (int (socket), POLLOUT, timeoutMs - spentMs, wait, revents) != 1)
            return -1;

        const auto sent = ::send (int (socket), bytes, length, sendFlags);

        if (sent >= 0)
            return long (sent);

        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
            return -1;
    }
}

long LocalSocket::receiveBytes (int64_t socket, void* buffer, size_t length, Wait wait)
{
    const auto start = steadyNanoseconds();

    for (;;)
    {
        const auto spentMs = int ((steadyNanoseconds() - start) / nsPerMs);
        short revents = 0;

        if (spentMs >= timeoutMs || waitFor (int (socket), POLLIN, timeoutMs - spentMs, wait, revents) != 1)
            return -1;

        const auto received = ::recv (int (socket), buffer, length, 0);

        if (received >= 0)
            return long (received);

        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
            return -1;
    }
}

long LocalSocket::receiveWithTimeout (int64_t socket, void* buffer, size_t length)
{
    pollfd p { int (socket), POLLIN, 0 };
    int rc = 0;

    do
        rc = ::poll (&p, 1, 0);
    while (rc < 0 && errno == EINTR);

    if (rc < 0)
        return -1;

    if (rc == 0)
        return -2;

    for (;;)
    {
        const auto received = ::recv (int (socket), buffer, length, 0);

        if (received >= 0)
            return long (received);

        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return -2;

        if (errno != EINTR)
            return -1;
    }
}

bool LocalSocket::sendAll (int64_t socket, const void* bytes, size_t length, Wait wait)
{
    auto* p = static_cast<const uint8_t*> (bytes);

    while (length > 0)
    {
        const auto sent = sendBytes (socket, p, length, wait);

        if (sent <= 0)
            return false;

        p += sent;
        length -= size_t (sent);
    }

    return true;
}

bool LocalSocket::receiveAll (int64_t socket, void* buffer, size_t length, Wait wait)
{
    auto* p = static_cast<uint8_t*> (buffer);

    while (length > 0)
    {
        const auto received = receiveBytes (socket, p, length, wait);

        if (received <= 0)
            return false;

        p += received;
        length -= size_t (received);
    }

    return true;
}

void LocalSocket::close (int64_t socket)
{
    if (socket >= 0)
        ::close (int (socket));
}

} // namespace cw
