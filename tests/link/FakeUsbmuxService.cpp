/*
 * Runs a scripted server thread on a Unix socket and points clients at it through an environment
 * variable. The constructor binds and listens before it sets the variable and starts the thread,
 * so a client that reads the variable finds a listening socket. The thread handles one connection
 * at a time: read, record, answer, then close or keep the descriptor. Test code reaches the
 * recorded requests and kept descriptors under one mutex, while the quit flag and connection
 * counter are atomics. The static builders put together the reply bytes a script step sends.
 */
#include "FakeUsbmuxService.h"

#include "LinkPeers.h"

#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace linktest
{

namespace
{
    // The timeout restarts with each wait, so a slow sender can take longer than timeoutMs in
    // total. A size of 0 succeeds at once without touching the socket.
    bool readExactly (int fd, char* out, size_t size, int timeoutMs)
    {
        while (size > 0)
        {
            pollfd p { fd, POLLIN, 0 };

            if (::poll (&p, 1, timeoutMs) <= 0)
                return false;

            const auto n = ::recv (fd, out, size, 0);

            if (n <= 0)
                return false;

            out += n;
            size -= size_t (n);
        }

        return true;
    }

    // Writes the low byte first whatever the host order: 26 becomes 1A 00 00 00.
    void put32 (std::string& s, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            s.push_back (char (v >> (8 * i)));
    }
}

FakeUsbmuxService::FakeUsbmuxService (std::vector<ServiceStep> steps) : script (std::move (steps))
{
    // The process id separates parallel test processes and the serial separates instances within
    // one process.
    static std::atomic<int> serial { 0 };
    path = "/tmp/morvanix-usbmux-" + std::to_string (::getpid()) + "-" + std::to_string (serial++);
    ::unlink (path.c_str());

    listenFd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a {};
    a.sun_family = AF_UNIX;
    std::strncpy (a.sun_path, path.c_str(), sizeof (a.sun_path) - 1);

    if (listenFd < 0 || ::bind (listenFd, reinterpret_cast<sockaddr*> (&a), sizeof (a)) != 0 || ::listen (listenFd, 16) != 0)
        throw std::runtime_error ("fake usbmux service");

    ::setenv ("USBMUXD_SOCKET_ADDRESS", ("UNIX:" + path).c_str(), 1);
    thread = std::thread ([this] { serve(); });
}

FakeUsbmuxService::~FakeUsbmuxService()
{
    // The order matters: the flag lets serve() leave its loop, and the join ensures nothing still
    // uses listenFd or tunnels when they are closed. That is also why tunnels is read here without
    // the lock.
    quit.store (true);
    thread.join();
    ::close (listenFd);

    for (int fd : tunnels)
        if (fd >= 0)
            ::close (fd);

    ::unlink (path.c_str());
    ::unsetenv ("USBMUXD_SOCKET_ADDRESS");
}

void FakeUsbmuxService::serve()
{
    while (! quit.load())
    {
        pollfd p { listenFd, POLLIN, 0 };

        // The short wait bounds how long an idle thread takes to notice quit.
        if (::poll (&p, 1, 20) <= 0)
            continue;

        const int fd = ::accept4 (listenFd, nullptr, nullptr, SOCK_CLOEXEC);

        if (fd < 0)
            continue;

        // fetch_add gives the count before this connection, so with two steps the indexes run 0,
        // 1, 1, 1. The script must hold at least one step. The counter rises before the request is
        // read, so connections() can run ahead of requests().
        const auto& step = script[std::min<size_t> (size_t (accepted.fetch_add (1)), script.size() - 1)];
        char header[16];
        RecordedRequest request;

        if (readExactly (fd, header, 16, 2000))
        {
            uint32_t length = 0;
            std::memcpy (&length, header, 4);
            request.bytes.assign (header, 16);
            // The length field counts the header too: 26 means 10 more bytes. A length outside 17
            // to 65535 gives an empty body, and the header alone is recorded.
            std::string body (length > 16 && length < 65536 ? length - 16 : 0, '\0');

            if (readExactly (fd, body.data(), body.size(), 2000))
            {
                request.bytes += body;
                request.timeNs = nowNs();
                // Recorded before the answer goes out, so a client that has seen its reply can
                // count on finding the request in requests(). A request that was cut short is not
                // recorded, yet the step's reply is still sent.
                std::lock_guard<std::mutex> guard (lock);
                recorded.push_back (request);
            }
        }

        if (step.trickleDelayMs > 0)
        {
            for (size_t i = 0; i < step.reply.size() && ! quit.load(); ++i)
            {
                // MSG_NOSIGNAL turns a client that has hung up into a send error instead of a
                // SIGPIPE that would end the test process.
                if (::send (fd, step.reply.data() + i, 1, MSG_NOSIGNAL) != 1)
                    break;

                std::this_thread::sleep_for (std::chrono::milliseconds (step.trickleDelayMs));
            }
        }
        else if (! step.reply.empty())
        {
            ::send (fd, step.reply.data(), step.reply.size(), MSG_NOSIGNAL);
        }

        std::lock_guard<std::mutex> guard (lock);

        if (step.keepAsTunnel)
            tunnels.push_back (fd);
        else
            ::close (fd);
    }
}

std::vector<RecordedRequest> FakeUsbmuxService::requests()
{
    std::lock_guard<std::mutex> guard (lock);
    return recorded;
}

// Polls every 2 ms, releasing the lock between looks so that serve() can add a descriptor. With a
// timeout of 0 it returns -1 without looking.
int FakeUsbmuxService::takeTunnel (int timeoutMs)
{
    const auto end = nowNs() + uint64_t (timeoutMs) * 1000000;

    while (nowNs() < end)
    {
        {
            std::lock_guard<std::mutex> guard (lock);

            if (! tunnels.empty() && tunnels.back() >= 0)
            {
                const int fd = tunnels.back();
                // Ownership passes to the caller. The -1 keeps the destructor from closing the
                // descriptor and makes a second call wait for a newer tunnel.
                tunnels.back() = -1;
                return fd;
            }
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }

    return -1;
}

// The length covers header and body, so a 10-byte body is announced as 26.
std::string FakeUsbmuxService::reply (const std::string& body, uint32_t version, uint32_t type, uint32_t tag)
{
    std::string s;
    put32 (s, uint32_t (16 + body.size()));
    put32 (s, version);
    put32 (s, type);
    put32 (s, tag);
    return s + body;
}

std::string FakeUsbmuxService::plist (const std::string& dictContent)
{
    // As usbmuxd writes it: declaration, Apple's document type, indentation.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n" + dictContent + "</dict>\n</plist>\n";
}

std::string FakeUsbmuxService::deviceList (const std::string& entries)
{
    return plist ("\t<key>DeviceList</key>\n\t<array>\n" + entries + "\t</array>\n");
}

// idText goes unchecked into both DeviceID elements, so text that is not a number ends up there as
// given.
std::string FakeUsbmuxService::usbDevice (const std::string& idText, const std::string& connectionType)
{
    return "\t\t<dict>\n\t\t\t<key>DeviceID</key>\n\t\t\t<integer>" + idText + "</integer>\n"
           "\t\t\t<key>MessageType</key>\n\t\t\t<string>Attached</string>\n"
           "\t\t\t<key>Properties</key>\n\t\t\t<dict>\n"
           "\t\t\t\t<key>ConnectionSpeed</key>\n\t\t\t\t<integer>480000000</integer>\n"
           "\t\t\t\t<key>ConnectionType</key>\n\t\t\t\t<string>" + connectionType + "</string>\n"
           "\t\t\t\t<key>DeviceID</key>\n\t\t\t\t<integer>" + idText + "</integer>\n"
           "\t\t\t\t<key>SerialNumber</key>\n\t\t\t\t<string>00008110-000A1B2C3D4E5F60</string>\n"
           "\t\t\t</dict>\n\t\t</dict>\n";
}

std::string FakeUsbmuxService::connectResult (const std::string& number, const std::string& messageType)
{
    return plist ("\t<key>MessageType</key>\n\t<string>" + messageType + "</string>\n"
                  "\t<key>Number</key>\n\t<integer>" + number + "</integer>\n");
}

} // namespace linktest
