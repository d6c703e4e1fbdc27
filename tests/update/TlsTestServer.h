#pragma once

#include "TestPki.h"

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace cw::test
{

// What the loopback server does on each connection.
struct ServerScript
{
    Leaf leaf = Leaf::configuredHost;
    bool tls = true;                   // false: accept TCP and never answer
    bool hangUpAfterHandshake = false; // reset the connection before reading the request

    std::string response;       // bytes sent after the first request
    std::string laterResponses; // sent after each later request on the same connection; empty: none is read

    enum class Then
    {
        close,                // close_notify, then close
        closeWithoutNotify,   // close the socket only
        silence,              // keep the connection open and quiet
        stream,               // `pieces` times `piece`, one every `interval`, then close
    } then = Then::close;

    std::string piece;
    int pieces = 0;
    std::chrono::milliseconds interval { 0 };

    // Called on the server thread once a connection is accepted, and once
    // `response` has gone out.
    std::function<void()> afterAccept;
    std::function<void()> afterResponse;
};

// An HTTPS server on 127.0.0.1 and an ephemeral port, one connection at a
// time on its own thread, scripted per test. Counts connections and request
// heads and keeps the first head.
class TlsTestServer
{
public:
    TlsTestServer (const TestPki& pki, ServerScript script);
    ~TlsTestServer();

    TlsTestServer (const TlsTestServer&) = delete;
    TlsTestServer& operator= (const TlsTestServer&) = delete;

    // For the client's connect-to override: "127.0.0.1:port".
    std::string address() const;

    int connections() const { return connectionCount.load(); }
    int requests() const { return requestCount.load(); }
    std::string firstRequestHead() const;

    // Bytes of the stream pieces written before the client went away.
    size_t streamedBytes() const { return streamed.load(); }

private:
    void run();
    void serve (int fd);
    void serveTls (int fd);
    bool readHead (SSL* ssl, std::string& head);
    bool writeAll (SSL* ssl, const std::string& bytes);
    bool waitForPeerOrStop (int fd, SSL* ssl);
    bool pause (std::chrono::milliseconds interval);

    const ServerScript script;
    SSL_CTX* context = nullptr;
    int listener = -1;
    int port = 0;
    int stopEvent = -1;

    std::atomic<int> connectionCount { 0 }, requestCount { 0 };
    std::atomic<size_t> streamed { 0 };

    mutable std::mutex mutex; // guards activeSocket and head
    int activeSocket = -1;
    std::string head;

    std::thread thread;
};

} // namespace cw::test
