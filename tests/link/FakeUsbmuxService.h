#pragma once

// A stand-in for the usbmux service on a temporary Unix socket, named in
// USBMUXD_SOCKET_ADDRESS. Each accepted connection plays the next step of
// a script: it reads one request, records it, then answers. A connect step
// that answers "Result" 0 hands the connection to the test as the tunnel.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace linktest
{

struct ServiceStep
{
    std::string reply;           // whole reply bytes (header included); empty = close without answering
    int trickleDelayMs = 0;      // > 0: send the reply one byte per delay
    bool keepAsTunnel = false;   // hand the connection to takeTunnel() after replying
};

struct RecordedRequest
{
    std::string bytes;           // header and body as received
    uint64_t timeNs = 0;
};

class FakeUsbmuxService
{
public:
    // Steps are played in order, the last one again for every further
    // connection.
    explicit FakeUsbmuxService (std::vector<ServiceStep> steps);
    ~FakeUsbmuxService();

    std::vector<RecordedRequest> requests();
    int connections() const { return accepted.load(); }

    // The tunnel of the latest keepAsTunnel step, or -1 after timeoutMs.
    int takeTunnel (int timeoutMs);

    // A reply: the 16-byte header (length, version, type, tag) and body.
    static std::string reply (const std::string& body, uint32_t version = 1, uint32_t type = 8, uint32_t tag = 1);
    static std::string plist (const std::string& dictContent);
    static std::string deviceList (const std::string& entries);
    static std::string usbDevice (const std::string& idText, const std::string& connectionType = "USB");
    static std::string connectResult (const std::string& number, const std::string& messageType = "Result");

private:
    void serve();

    std::string path;
    std::vector<ServiceStep> script;
    int listenFd = -1;
    std::atomic<bool> quit { false };
    std::atomic<int> accepted { 0 };
    std::mutex lock;
    std::vector<RecordedRequest> recorded;
    std::vector<int> tunnels;
    std::thread thread;
};

} // namespace linktest
