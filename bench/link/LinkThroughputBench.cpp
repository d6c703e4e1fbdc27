// The real link thread streaming to a loopback app that drains the socket,
// at 192 kHz in 32-frame pieces (312-byte packets; the host needs 6000/s).
// Reports the sustained rate (the producer waits while the ring is full) as
// a ratio to 6000/s, and the drops of a paced 6000/s run of 2 s.
#include "link/LinkSession.h"
#include "platform/LocalSocket.h"
#include "platform/SteadyClock.h"
#include "plugin/Engine.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

namespace
{

// Each benchmark builds a rig that plays the app's side on loopback: it listens, lets the link
// thread connect, sends the greeting and drains the socket on a thread of its own. The benchmark
// thread then acts as the audio callback, pushing pieces into the engine's ring. The advance of
// the ring's read count measures throughput, the engine's drop counter the losses.
constexpr int rate = 192000;
constexpr int pieceFrames = 32;
constexpr double neededPerSecond = double (rate) / pieceFrames;

// The connect function takes only the stop flag, so the port reaches it through this global, which
// must be set before the link thread starts.
std::atomic<int> appPort { 0 };

int64_t connectToBenchApp (const std::atomic<bool>& stop)
{
    cw::LocalSocket::ServiceAddress a;
    a.kind = cw::LocalSocket::ServiceAddress::tcp;
    a.host = "127.0.0.1";
    a.port = uint16_t (appPort.load());
    return cw::LocalSocket::connectTo (a, &stop);
}

// A connected engine, its link thread and a drain on the app's side.
struct Rig
{
    Rig()
    {
        listenFd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        ::bind (listenFd, reinterpret_cast<sockaddr*> (&a), sizeof (a));
        ::listen (listenFd, 4);
        // The bind left the port at 0, so the kernel chose a free one; it is read back here.
        socklen_t size = sizeof (a);
        ::getsockname (listenFd, reinterpret_cast<sockaddr*> (&a), &size);
        appPort.store (ntohs (a.sin_port));

        engine = std::make_unique<cw::Engine> (cw::CodecPreviewWorker::WithoutThread {});
        engine->sampleRate.store (rate);
        // The socket already listens, so the connection can complete in the backlog before the
        // accept below.
        cw::LinkSession::startOnce (*engine, connectToBenchApp);

        pollfd p { listenFd, POLLIN, 0 };
        ::poll (&p, 1, 3000);
        appFd = ::accept4 (listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        ::send (appFd, "CW-PCM-1", 8, MSG_NOSIGNAL);

        while (! engine->linkUp.load())
            std::this_thread::yield();

        drain = std::thread ([this]
        {
            std::vector<uint8_t> sink (1 << 16);
            while (! quit.load())
            {
                pollfd q { appFd, POLLIN, 0 };
                // The 20 ms timeout lets the thread notice quit when nothing arrives.
                if (::poll (&q, 1, 20) > 0)
                {
                    const auto n = ::recv (appFd, sink.data(), sink.size(), 0);
                    if (n <= 0)
                        break;
                    received += uint64_t (n);
                }
            }
        });

        // A first block to pass the discontinuity of a new engine.
        piece();
    }

    ~Rig()
    {
        // Order matters: the engine goes while the drain still empties the socket, and the
        // descriptors close only after the join, so the drain never polls a closed one.
        engine.reset();
        quit.store (true);
        drain.join();
        ::close (appFd);
        ::close (listenFd);
    }

    void piece()
    {
        const float* in[2] = { left, right };
        float* out[2] = { outL, outR };
        auto header = cw::emptyPacketHeader();
        header.flags = cw::packetFlag::noBarBeat;
        header.hostTimeNs = cw::steadyNanoseconds();
        engine->processBlock (in, out, pieceFrames, header);
    }

    bool ringFull() const
    {
        // Full means ringSlots - 1 packets pending. The acquire load is for the count that the
        // other thread advances.
        return engine->writeCount.load (std::memory_order_relaxed) - engine->readCount.load (std::memory_order_acquire)
             >= uint32_t (cw::ringSlots - 1);
    }

    int listenFd = -1, appFd = -1;
    std::unique_ptr<cw::Engine> engine;
    std::atomic<bool> quit { false };
    std::atomic<uint64_t> received { 0 };
    std::thread drain;
    float left[pieceFrames] = {}, right[pieceFrames] = {}, outL[pieceFrames] = {}, outR[pieceFrames] = {};
};

void BM_LinkSustained (benchmark::State& state)
{
    Rig rig;
    uint64_t pieces = 0;

    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        // Counting reads, not writes, leaves out pieces still queued when the time is up.
        const auto sent0 = rig.engine->readCount.load();
        while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds (500))
        {
            if (rig.ringFull())
            {
                std::this_thread::yield();
                continue;
            }
            rig.piece();
            ++pieces;
        }
        // Divides by the time really elapsed, as the last pass may overrun 500 ms: 6000 packets in
        // 0.5 s give 12000/s, a ratio of 2.
        const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        const double perSecond = double (rig.engine->readCount.load() - sent0) / seconds;
        state.counters["packets_per_s"] = perSecond;
        state.counters["ratio_to_6000"] = perSecond / neededPerSecond;
    }

    state.counters["dropped"] = double (rig.engine->droppedPackets.load());
}

void BM_LinkPaced6000 (benchmark::State& state)
{
    Rig rig;

    for (auto _ : state)
    {
        const auto dropped0 = rig.engine->droppedPackets.load();
        // Truncated to 166666 ns, so the 2 s hold 12001 pieces, the first at once.
        const auto period = std::chrono::nanoseconds (int64_t (1e9 / neededPerSecond));
        auto next = std::chrono::steady_clock::now();
        const auto end = next + std::chrono::seconds (2);

        while (next < end)
        {
            std::this_thread::sleep_until (next);
            rig.piece();
            // Steps from the schedule, not from now: after a late wake-up the next sleeps return
            // at once until the pieces have caught up.
            next += period;
        }

        state.counters["dropped_packets"] = double (rig.engine->droppedPackets.load() - dropped0);
    }
}

// One iteration suffices because the body sets its own duration.
BENCHMARK (BM_LinkSustained)->Iterations (1)->UseRealTime()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_LinkPaced6000)->Iterations (1)->UseRealTime()->Unit (benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
