/*
 * Serves scripted TLS, or TCP that never answers, on a loopback port from one background thread.
 * The constructor is listening before it starts the thread, so a client can connect as soon as it
 * returns. The thread polls the stop event beside the listener and serves each accepted connection
 * to its end before taking the next. The destructor raises the stop event, shuts down the active
 * socket and joins before it releases what the thread uses.
 */
#include "TlsTestServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace cw::test
{

TlsTestServer::TlsTestServer (const TestPki& pki, ServerScript scriptToRun)
    : script (std::move (scriptToRun))
{
    const Identity& id = pki.leaf (script.leaf);
    context = SSL_CTX_new (TLS_server_method());

    // The context takes its own references to the certificate and key.
    if (context == nullptr
        || SSL_CTX_set_min_proto_version (context, TLS1_2_VERSION) != 1
        || SSL_CTX_use_certificate (context, id.certificate.get()) != 1
        || SSL_CTX_use_PrivateKey (context, id.key.get()) != 1)
        throw std::runtime_error ("test server: TLS context");

    listener = socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the kernel picks a free one and getsockname reads it back.
    sockaddr_in where {};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    socklen_t length = sizeof where;

    if (listener < 0
        || bind (listener, reinterpret_cast<sockaddr*> (&where), sizeof where) != 0
        || listen (listener, 8) != 0
        || getsockname (listener, reinterpret_cast<sockaddr*> (&where), &length) != 0)
        throw std::runtime_error ("test server: socket");

    port = ntohs (where.sin_port);
    stopEvent = eventfd (0, EFD_CLOEXEC);
    // Started last, since run() uses the context, listener and stop event at once.
    thread = std::thread ([this] { run(); });
}

TlsTestServer::~TlsTestServer()
{
    const uint64_t one = 1;
    // Nothing reads the event, so it stays readable and every later poll sees the stop.
    [[maybe_unused]] const auto written = write (stopEvent, &one, sizeof one);

    {
        // Ends a blocking read or handshake on the current connection.
        const std::lock_guard<std::mutex> lock (mutex);

        if (activeSocket >= 0)
            shutdown (activeSocket, SHUT_RDWR);
    }

    thread.join();
    close (stopEvent);
    close (listener);
    SSL_CTX_free (context);
}

std::string TlsTestServer::address() const
{
    return "127.0.0.1:" + std::to_string (port);
}

std::string TlsTestServer::firstRequestHead() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return head;
}

void TlsTestServer::run()
{
    // A write to a client that has gone must not end the test process; the
    // client under test gets no such help, so its own SIGPIPE stays fatal.
    sigset_t pipeOnly;
    sigemptyset (&pipeOnly);
    sigaddset (&pipeOnly, SIGPIPE);
    pthread_sigmask (SIG_BLOCK, &pipeOnly, nullptr);

    for (;;)
    {
        pollfd fds[] = { { stopEvent, POLLIN, 0 }, { listener, POLLIN, 0 } };

        if (::poll (fds, 2, -1) < 0 || (fds[0].revents & POLLIN) != 0)
            return;

        const int fd = accept4 (listener, nullptr, nullptr, SOCK_CLOEXEC);

        if (fd < 0)
            continue;

        // Counted before the handshake, so connections whose handshake fails are included.
        ++connectionCount;

        if (script.afterAccept)
            script.afterAccept();

        {
            const std::lock_guard<std::mutex> lock (mutex);
            activeSocket = fd;
        }

        serve (fd);

        // Clearing and closing under one lock keeps the destructor from shutting down a descriptor
        // number that has been closed and reused.
        const std::lock_guard<std::mutex> lock (mutex);
        activeSocket = -1;
        close (fd);
    }
}

void TlsTestServer::serve (int fd)
{
    if (script.tls)
        serveTls (fd);
    else
        waitForPeerOrStop (fd, nullptr);
}

void TlsTestServer::serveTls (int fd)
{
    SSL* ssl = SSL_new (context);
    SSL_set_fd (ssl, fd);

    if (SSL_accept (ssl) != 1)
    {
        SSL_free (ssl);
        return;
    }

    if (script.hangUpAfterHandshake)
    {
        // Lingering for 0 seconds makes the close in run() send a reset. SSL_free leaves the
        // descriptor open, as SSL_set_fd does not hand over ownership.
        const linger reset { 1, 0 };
        setsockopt (fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        SSL_free (ssl);
        return;
    }

    bool notify = true;
    std::string request;

    for (int n = 0; readHead (ssl, request); ++n)
    {
        if (n == 0)
        {
            const std::lock_guard<std::mutex> lock (mutex);
            head = request;
        }

        // Counted before the response is written, so a test that has received the response sees
        // its request included.
        ++requestCount;

        if (! writeAll (ssl, n == 0 ? script.response : script.laterResponses))
            break;

        if (n == 0 && script.afterResponse)
            script.afterResponse();

        if (n == 0 && script.then == ServerScript::Then::closeWithoutNotify)
        {
            notify = false;
            break;
        }

        if (n == 0 && script.then == ServerScript::Then::silence)
        {
            waitForPeerOrStop (fd, ssl);
            break;
        }

        if (n == 0 && script.then == ServerScript::Then::stream)
        {
            // The pause precedes each piece, and a piece counts only once fully written: if the
            // third of three 100-byte pieces fails, streamed grows by 200.
            for (int i = 0; i < script.pieces && pause (script.interval) && writeAll (ssl, script.piece); ++i)
                streamed += script.piece.size();

            break;
        }

        if (script.laterResponses.empty())
            break;
    }

    if (notify)
        SSL_shutdown (ssl);

    SSL_free (ssl);
}

bool TlsTestServer::readHead (SSL* ssl, std::string& request)
{
    request.clear();
    char buffer[4096];

    // Searching the whole string finds a blank line split between two reads.
    while (request.find ("\r\n\r\n") == std::string::npos)
    {
        const int n = SSL_read (ssl, buffer, sizeof buffer);

        // The size is tested before appending, so a head can reach 65536 + 4096 = 69632 bytes.
        if (n <= 0 || request.size() > 65536)
            return false;

        request.append (buffer, size_t (n));
    }

    return true;
}

bool TlsTestServer::writeAll (SSL* ssl, const std::string& bytes)
{
    size_t done = 0;

    while (done < bytes.size())
    {
        // SSL_write takes an int length, so each call is capped at 1 MiB: 2.5 MiB goes out as 1, 1
        // and 0.5. Empty input makes no call and succeeds.
        const int n = SSL_write (ssl, bytes.data() + done, int (std::min<size_t> (bytes.size() - done, 1 << 20)));

        if (n <= 0)
            return false;

        done += size_t (n);
    }

    return true;
}

// True when the peer closed; false on stop.
bool TlsTestServer::waitForPeerOrStop (int fd, SSL* ssl)
{
    for (;;)
    {
        pollfd fds[] = { { stopEvent, POLLIN, 0 }, { fd, POLLIN, 0 } };

        if (::poll (fds, 2, -1) < 0 || (fds[0].revents & POLLIN) != 0)
            return false;

        char buffer[4096];
        // Whatever the peer sends is read and dropped, because only its close or an error ends the
        // wait.
        const int n = ssl != nullptr ? SSL_read (ssl, buffer, sizeof buffer) : int (read (fd, buffer, sizeof buffer));

        if (n <= 0)
            return true;
    }
}

// False when the server is stopping.
bool TlsTestServer::pause (std::chrono::milliseconds interval)
{
    pollfd stop { stopEvent, POLLIN, 0 };
    // The poll serves as a sleep that a stop cuts short: 0 means the interval passed undisturbed.
    return ::poll (&stop, 1, int (interval.count())) == 0;
}

} // namespace cw::test
