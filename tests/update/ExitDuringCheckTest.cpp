// A process that exits while update checks are inside the HTTPS layer, on
// the detached threads a check runs on: the threads must find everything
// they read intact until the process is gone. Under AddressSanitizer a read
// of anything already destroyed ends the run with the sanitizer's report.
#include "TestPki.h"
#include "TlsTestServer.h"

#include "editor/UpdateChecker.h"
#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>


namespace
{

using cw::test::ServerScript;
using cw::test::TestPki;
using cw::test::TlsTestServer;
using namespace std::chrono_literals;

std::string configuredHost()
{
    const std::string_view base = cw::UpdateChecker::baseUrl;
    return std::string (base.substr (8, base.size() - 9));
}

struct Exited
{
    int status = 0;     // as waitpid gives it
    std::string err;    // the helper's stderr
};

// The helper process: its stdin is `release` (written and closed by the
// caller when it wants the exit), its stderr a file. Leak checking is off:
// threads still running at exit hold what they allocated, which is no fault.
class Helper
{
public:
    explicit Helper (const std::vector<std::string>& args)
    {
        char name[] = "/tmp/morvanix-exit-check-XXXXXX";
        const int fd = ::mkstemp (name);
        errPath = name;
        ::close (fd);

        int input[2];

        if (::pipe2 (input, O_CLOEXEC) != 0)
            throw std::runtime_error ("no pipe");

        release = input[1];

        std::vector<std::string> all { MORVANIX_EXIT_DURING_CHECK };
        all.insert (all.end(), args.begin(), args.end());
        const auto argv = cw::test::execPointers (all);

        const char* asan = std::getenv ("ASAN_OPTIONS");
        auto entries = cw::test::environmentWith (
            { { "ASAN_OPTIONS", (asan != nullptr ? std::string (asan) + ":" : std::string()) + "detect_leaks=0" } });
        const auto env = cw::test::execPointers (entries);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_adddup2 (&actions, input[0], 0);
        posix_spawn_file_actions_addopen (&actions, 2, errPath.c_str(), O_WRONLY | O_TRUNC, 0644);
        const int spawned = posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), env.data());
        posix_spawn_file_actions_destroy (&actions);
        ::close (input[0]);

        if (spawned != 0)
            throw std::runtime_error ("cannot start the helper: " + std::string (std::strerror (spawned)));
    }

    ~Helper()
    {
        if (pid > 0)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
        }

        if (release >= 0)
            ::close (release);

        ::unlink (errPath.c_str());
    }

    Helper (const Helper&) = delete;
    Helper& operator= (const Helper&) = delete;

    // Lets a helper waiting on stdin exit, then waits for it (killed after
    // 20 s, which fails the caller's checks).
    Exited wait()
    {
        ::close (release);
        release = -1;

        Exited result;
        const auto deadline = std::chrono::steady_clock::now() + 20s;

        while (::waitpid (pid, &result.status, WNOHANG) == 0)
        {
            if (std::chrono::steady_clock::now() > deadline)
            {
                ::kill (pid, SIGKILL);
                ::waitpid (pid, &result.status, 0);
                break;
            }

            std::this_thread::sleep_for (5ms);
        }

        pid = -1;
        std::ifstream in (errPath);
        std::ostringstream text;
        text << in.rdbuf();
        result.err = text.str();
        return result;
    }

private:
    pid_t pid = -1;
    int release = -1;
    std::string errPath;
};

bool exitedCleanly (const Exited& e)
{
    return WIFEXITED (e.status) && WEXITSTATUS (e.status) == 0 && e.err.find ("Sanitizer") == std::string::npos;
}

// A loopback port nothing listens on: bound, never listening, so every
// connection is refused at once and no other test can take the port.
struct RefusingPort
{
    int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::string address;

    RefusingPort()
    {
        sockaddr_in at {};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        socklen_t length = sizeof at;

        if (fd < 0 || ::bind (fd, reinterpret_cast<sockaddr*> (&at), sizeof at) != 0
            || ::getsockname (fd, reinterpret_cast<sockaddr*> (&at), &length) != 0)
            throw std::runtime_error ("no loopback port");

        address = "127.0.0.1:" + std::to_string (ntohs (at.sin_port));
    }

    ~RefusingPort() { ::close (fd); }
};

// The check has sent its request and waits for an answer that never comes
// when the process exits.
TEST (ExitDuringCheck, AStalledCheckFindsNothingDestroyed)
{
    TestPki pki (configuredHost());
    std::atomic<bool> waiting { false };
    ServerScript script;
    script.then = ServerScript::Then::silence;
    script.afterResponse = [&] { waiting.store (true); };
    TlsTestServer server (pki, script);

    Helper helper ({ server.address(), pki.caFile(), "1", "-" });

    const auto deadline = std::chrono::steady_clock::now() + 10s;

    while (! waiting.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (5ms);

    ASSERT_TRUE (waiting.load()) << "the check's request never reached the server";

    const auto exited = helper.wait();
    EXPECT_TRUE (exitedCleanly (exited)) << "status " << exited.status << "\n" << exited.err;
}

// Checks that keep starting (each refused at once, on the system's trust
// store) while the process exits: at some runs a thread is setting up its
// request, reading the layer's own state, as exit destroys static objects.
TEST (ExitDuringCheck, ChecksStartingAsTheProcessExitsFindNothingDestroyed)
{
    RefusingPort refused;

    for (int run = 0; run < 12; ++run)
    {
        Helper helper ({ refused.address, "-", "8", std::to_string (run * 250) });
        const auto exited = helper.wait();
        EXPECT_TRUE (exitedCleanly (exited)) << "run " << run << ", status " << exited.status << "\n" << exited.err;
    }
}

} // namespace
