// Arbitrary bytes from the app, cut into arbitrary pieces, through the
// link's message assembly and handler on a real engine. The replies go to
// a drained socket pair. Every reply must be a 56-byte "KTC8" message, and
// of the flags word only the route bit may change.
#include "link/LinkSession.h"
#include "platform/SteadyClock.h"
#include "plugin/Engine.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

using fuzzsupport::check;

// Reads every byte the handler sent and checks that it forms whole
// control messages.
void drain (int fd, size_t& pending, uint8_t* message)
{
    uint8_t buffer[4096];

    for (;;)
    {
        const auto n = ::recv (fd, buffer, sizeof (buffer), MSG_DONTWAIT);

        if (n <= 0)
            return;

        for (ssize_t i = 0; i < n; ++i)
        {
            message[pending++] = buffer[i];

            if (pending == 56)
            {
                check (std::memcmp (message, "KTC8", 4) == 0);
                uint32_t frames = 0;
                std::memcpy (&frames, message + 4, 4);
                check (frames == 0);
                pending = 0;
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static cw::Engine engine { cw::CodecPreviewWorker::WithoutThread {} };

    int fds[2];
    if (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return 0;
    ::fcntl (fds[0], F_SETFL, O_NONBLOCK);

    // The first byte picks the engine's state; the rest is the stream.
    const uint8_t setup = size > 0 ? data[0] : 0;
    engine.sampleRate.store ((setup & 1) != 0 ? 44100 : 32000);
    engine.linkUp.store ((setup & 2) != 0);
    engine.bypassed.change ((setup & 4) != 0);
    engine.routeIos.change (false);

    const auto before = engine.flags.load();
    cw::LinkSessionState state;
    uint8_t assembly[8] = {};
    size_t count = 0, pending = 0;
    uint8_t reply[56] = {};

    for (size_t at = 1; at < size;)
    {
        // Piece lengths come from the data too: 1 to 8 bytes.
        const size_t piece = std::min<size_t> (size - at, size_t (data[at] % 8) + 1);
        ++at;

        for (size_t i = 0; i < piece && at < size; ++i, ++at)
        {
            assembly[count++] = data[at];

            if (count == 8)
            {
                count = 0;
                uint64_t message = 0;
                for (int b = 7; b >= 0; --b)
                    message = message << 8 | assembly[b];

                check (cw::LinkSession::handleAppMessage (engine, fds[0], message, state, cw::steadyNanoseconds()));
                check (state.ready || ! state.qualityOpen);
                if (state.ready)
                    check (cw::LinkSession::sendModeIfChanged (engine, fds[0], state));

                drain (fds[1], pending, reply);
            }
        }
    }

    drain (fds[1], pending, reply);
    check (pending == 0);

    const auto after = engine.flags.load();
    check (((after ^ before) & 0x1F & ~cw::flag::routeIos) == 0);

    ::close (fds[0]);
    ::close (fds[1]);
    return 0;
}
