#pragma once

// Test peers of the link: a loopback listener standing in for the tunnel,
// and the app's side of a connection that parses what the plug-in sends.
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace linktest
{

// A listening socket on 127.0.0.1 (port 0 = any) or a Unix path.
class Listener
{
public:
    Listener();                              // 127.0.0.1, any port
    explicit Listener (const std::string& unixPath);
    ~Listener();

    uint16_t port() const { return boundPort; }

    // The next connection, or -1 after timeoutMs.
    int accept (int timeoutMs);

private:
    int fd = -1;
    uint16_t boundPort = 0;
    std::string path;
};

// One frame the plug-in sent: a PCM packet ("CWM1", 56 + 8 x frames bytes)
// or a control message ("KTC8", 56 bytes).
struct Frame
{
    std::vector<uint8_t> bytes;

    bool isPcm() const { return bytes.size() >= 4 && std::string (bytes.begin(), bytes.begin() + 4) == "CWM1"; }
    bool isControl() const { return bytes.size() == 56 && std::string (bytes.begin(), bytes.begin() + 4) == "KTC8"; }
    uint32_t u32 (size_t offset) const;
    uint64_t u64 (size_t offset) const;
    std::string typeTag() const;             // the tag at 52 as text: "MVC1", "MVQ1", "CW8"
};

// The app's end of a connection. Owns the descriptor.
class FakeApp
{
public:
    explicit FakeApp (int fd);
    ~FakeApp();

    FakeApp (const FakeApp&) = delete;
    FakeApp& operator= (const FakeApp&) = delete;

    bool sendBytes (const void* bytes, size_t size);
    bool sendHello (const char* text = "CW-PCM-1") { return sendBytes (text, 8); }
    bool sendMessage (uint32_t tag, uint32_t arg);

    // The next frame within timeoutMs; false on time-out, close or a frame
    // of neither kind (which fails the calling test).
    bool readFrame (Frame& frame, int timeoutMs = 2000);

    // Reads frames until one passes `match`; false on time-out or close.
    template <typename Match>
    bool readUntil (Frame& frame, Match match, int timeoutMs = 2000)
    {
        while (readFrame (frame, timeoutMs))
            if (match (frame))
                return true;

        return false;
    }

    // True when the peer has closed (read gives 0) within timeoutMs.
    bool waitForClose (int timeoutMs);

    void close();
    int fd() const { return socket; }

private:
    bool readExactly (uint8_t* out, size_t size, int timeoutMs);

    int socket = -1;
};

// A connected pair of Unix stream sockets: first for the plug-in side
// (non-blocking, as the link's sockets are), second for the app.
struct SocketPair
{
    SocketPair();
    ~SocketPair();
    int link = -1;
    int app = -1;
};

uint64_t nowNs();

// Waits for the link thread to make `condition` true; false after the time-out.
template <typename Condition>
bool eventually (Condition condition, int timeoutMs = 4000)
{
    const auto end = nowNs() + uint64_t (timeoutMs) * 1000000;

    while (! condition())
    {
        if (nowNs() > end)
            return false;

        std::this_thread::yield();
    }

    return true;
}

} // namespace linktest
