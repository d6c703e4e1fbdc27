#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace cw
{

// The stream sockets of the USB link: the connection to the local device
// service and, once the service has tunnelled it, to the app. What the link
// code expects of Windows Sockets, on POSIX: every socket is non-blocking
// and close-on-exec, and each call below waits in poll() slices of at most
// 50 ms, so a set `stop` flag ends any wait within about 50 ms and no wait
// outlasts its time-out. A handle is a descriptor (never negative) in an
// int64_t, so it shares one value with the link's negative status codes.
// [link thread] every function; none throws.
namespace LocalSocket
{
    // The per-call time-out of connect, send and receive, milliseconds.
    constexpr int timeoutMs = 1000;

    // Where the device service listens. Linux: the USBMUXD_SOCKET_ADDRESS
    // environment variable read as libusbmuxd reads it, else
    // /var/run/usbmuxd. Windows: 127.0.0.1:27015.
    struct ServiceAddress
    {
        enum Kind { unixPath, tcp, invalid };
        Kind kind = invalid;
        std::string path;     // unixPath
        std::string host;     // tcp: numeric IPv4/IPv6 text or "localhost"
        uint16_t port = 0;    // tcp
    };

    constexpr const char* defaultServicePath = "/var/run/usbmuxd";

    // The address that the environment text `text` (null when unset) names.
    ServiceAddress parseServiceAddress (const char* text);

    // A connected socket to the address read from the environment now, or
    // -1: bad address (a host name needing a lookup, a path too long for a
    // Unix socket), socket creation, a connect not done within timeoutMs
    // (a listener with a full backlog is tried again until then), refused,
    // or an option that could not be set. `stop` ends the wait.
    int64_t connectLocalService (const std::atomic<bool>* stop = nullptr);

    // As connectLocalService for a given address.
    int64_t connectTo (const ServiceAddress& address, const std::atomic<bool>* stop = nullptr);

    // Absolute limit for a call, on the steady clock (ns); 0 = none beyond
    // the per-call time-out.
    struct Wait
    {
        const std::atomic<bool>* stop = nullptr;
        uint64_t deadlineNs = 0;
    };

    // One send of up to `length` bytes once the socket can take data (never
    // SIGPIPE): the count sent, or -1 on error, time-out, deadline or stop.
    long sendBytes (int64_t socket, const void* bytes, size_t length, Wait wait = {});

    // One receive of up to `length` bytes once data is waiting: the count,
    // 0 when the peer closed, -1 on error, time-out, deadline or stop.
    long receiveBytes (int64_t socket, void* buffer, size_t length, Wait wait = {});

    // A receive only when data is waiting now (zero-wait poll): -2 when
    // nothing is waiting, -1 when the poll fails, else as receiveBytes.
    long receiveWithTimeout (int64_t socket, void* buffer, size_t length);

    // Sends all `length` bytes: true when every byte went out.
    bool sendAll (int64_t socket, const void* bytes, size_t length, Wait wait = {});

    // Receives exactly `length` bytes: true when all arrived.
    bool receiveAll (int64_t socket, void* buffer, size_t length, Wait wait = {});

    // Closes the socket (a negative handle is ignored).
    void close (int64_t socket);
}

} // namespace cw
