/*
 * Runs the host program as a child process and talks to it in lines over two pipes, with its
 * stderr going to a file. The constructor forks and execs, and learns through a third pipe whether
 * the exec worked. Commands go out through send; what comes back passes through readMore, which
 * cuts the bytes into lines and parses each into the list that waitFor searches. That list only
 * grows, so an index from mark stays valid. A pid or descriptor that has been given up is set to
 * -1, which is how later calls and the destructor tell.
 */
#include "EditorHost.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>


namespace integration
{

namespace
{
    // [child, between fork and exec] only async-signal-safe calls.
    [[noreturn]] void failInChild (int errorPipe, int code)
    {
        // The parent reads the code as one int, so it goes out in one write. _exit skips the exit
        // handlers and stdio buffers copied from the parent, which must not run or be flushed
        // twice.
        [[maybe_unused]] const auto ignored = ::write (errorPipe, &code, sizeof code);
        ::_exit (127);
    }

    // The order matters: a new mount namespace starts with the propagation of the one it was
    // copied from, so it is made private before the bind mount, which could otherwise reach the
    // parent's /etc/passwd. The first failing call stops the chain and leaves its errno for the
    // caller.
    bool isolate (const char* passwdFile)
    {
        return ::unshare (CLONE_NEWNS | CLONE_NEWNET) == 0
            && ::mount ("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
            && ::mount (passwdFile, "/etc/passwd", nullptr, MS_BIND, nullptr) == 0;
    }
}

bool canIsolate()
{
    if (::geteuid() != 0)
        return false;

    // Tried in a child, since unshare changes the calling process for good. Binding /etc/passwd
    // over itself makes the same calls as a real launch without changing what is read there.
    const pid_t child = ::fork();

    if (child < 0)
        return false;

    if (child == 0)
        ::_exit (isolate ("/etc/passwd") ? 0 : 1);

    int status = 0;
    return ::waitpid (child, &status, 0) == child && WIFEXITED (status) && WEXITSTATUS (status) == 0;
}

EditorHost::EditorHost (const std::vector<std::string>& args, const std::filesystem::path& configHome,
                        const TempDir& scratch)
    : EditorHost (args, HostLaunch { { { "XDG_CONFIG_HOME", configHome.string() } }, {}, {} }, scratch)
{
}

EditorHost::EditorHost (const std::vector<std::string>& args, const HostLaunch& launch, const TempDir& scratch)
    : errPath (scratch.path() / "editor-host.stderr")
{
    // A host that died must fail the test, not kill it on the next send.
    std::signal (SIGPIPE, SIG_IGN);

    // Each pair is { read end, write end }. With O_CLOEXEC the host does not keep the other ends:
    // holding a copy of input[1], it would never see its own stdin end. The copies dup2 makes do
    // not carry the flag, so they survive the exec.
    int input[2], output[2], errors[2];

    if (::pipe2 (input, O_CLOEXEC) != 0 || ::pipe2 (output, O_CLOEXEC) != 0 || ::pipe2 (errors, O_CLOEXEC) != 0)
        throw std::runtime_error ("cannot create the pipes to the host");

    toHost = input[1];
    fromHost = output[0];

    std::vector<std::string> all { hostTool().string() };
    all.insert (all.end(), args.begin(), args.end());
    const auto argv = cw::test::execPointers (all);

    // Everything the child needs is built before the fork.
    auto entries = cw::test::environmentWith (launch.environment);
    const auto env = cw::test::execPointers (entries);

    // string() allocates, which is not allowed in the child: another thread may hold the
    // allocator's lock at the fork, and the child has no thread to release it.
    const auto workingDirectory = launch.workingDirectory.string();
    const auto passwdFile = launch.passwdFile.string();
    const auto errFile = errPath.string();

    pid = ::fork();

    if (pid < 0)
    {
        // Saved first, because close may change errno.
        const int code = errno;
        // The destructor does not run for an object whose constructor throws, so the pipes are
        // closed by hand.
        for (const int fd : { input[0], input[1], output[0], output[1], errors[0], errors[1] })
            ::close (fd);

        toHost = fromHost = -1;
        throw std::runtime_error ("cannot start " + all.front() + ": " + std::strerror (code));
    }

    if (pid == 0)
    {
        // Opened before the chdir below, so that a relative path still starts from the parent's
        // directory.
        const int err = ::open (errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);

        if (err < 0 || ::dup2 (input[0], 0) < 0 || ::dup2 (output[1], 1) < 0 || ::dup2 (err, 2) < 0)
            failInChild (errors[1], errno);

        if (! workingDirectory.empty() && ::chdir (workingDirectory.c_str()) != 0)
            failInChild (errors[1], errno);

        if (! passwdFile.empty() && ! isolate (passwdFile.c_str()))
            failInChild (errors[1], errno);

        ::execve (argv[0], argv.data(), env.data());
        failInChild (errors[1], errno);
    }

    ::close (input[0]);
    ::close (output[1]);
    ::close (errors[1]);

    // The error pipe closes on exec; a code on it is the child's failure.
    int code = 0;
    // Blocks until the child has exec'd or failed. A successful exec closes the last write end and
    // the read gives 0 bytes; this needs the parent's own errors[1] closed first, or the read
    // would wait on.
    const auto got = ::read (errors[0], &code, sizeof code);
    ::close (errors[0]);

    if (got == (ssize_t) sizeof code)
    {
        ::waitpid (pid, nullptr, 0);
        pid = -1;
        ::close (toHost);
        ::close (fromHost);
        toHost = fromHost = -1;
        throw std::runtime_error ("cannot start " + all.front() + ": " + std::strerror (code));
    }
}

EditorHost::~EditorHost()
{
    // quit may leave fromHost open when its time runs out, while toHost and pid are already -1, so
    // each is checked by itself.
    if (toHost >= 0)
        ::close (toHost);

    if (fromHost >= 0)
        ::close (fromHost);

    if (pid > 0)
    {
        ::kill (pid, SIGKILL);
        ::waitpid (pid, nullptr, 0);
    }
}

void EditorHost::send (const std::string& command)
{
    const auto line = command + "\n";

    // A short write counts as a failure. A host that is gone gives EPIPE here, because the
    // constructor ignores SIGPIPE.
    if (toHost < 0 || ::write (toHost, line.data(), line.size()) != (ssize_t) line.size())
        throw std::runtime_error (describeFailure ("sending '" + command + "'", "the host does not read its input"));
}

// Waits once and takes in what a single read gives. True means "look again", not that an event
// came: half a line or an interrupted poll gives true as well. False means the time is up, poll
// failed or the output ended; the last also sets fromHost to -1, from which waitFor words its
// message.
bool EditorHost::readMore (std::chrono::steady_clock::time_point deadline)
{
    if (fromHost < 0)
        return false;

    // Rounded down, so less than a millisecond counts as none. A negative value must not reach
    // poll, which would wait without limit.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now());

    if (left.count() <= 0)
        return false;

    pollfd ready { fromHost, POLLIN, 0 };
    const auto polled = ::poll (&ready, 1, (int) left.count());

    if (polled < 0 && errno == EINTR)
        return true;

    if (polled <= 0)
        return false;

    char buffer[4096];
    const auto count = ::read (fromHost, buffer, sizeof (buffer));

    if (count <= 0)
    {
        ::close (fromHost);
        fromHost = -1;
        return false;
    }

    partialLine.append (buffer, (std::size_t) count);

    // A read may stop anywhere: after {"event":"a"}, a newline and {"ev, the first line is parsed
    // and {"ev stays in partialLine until its rest arrives.
    for (auto end = partialLine.find ('\n'); end != std::string::npos; end = partialLine.find ('\n'))
    {
        const auto line = partialLine.substr (0, end);
        partialLine.erase (0, end + 1);
        // Kept before parsing, so that the failure text shows a line that is not JSON too.
        lines.push_back (line);

        try
        {
            received.push_back (Json::parse (line));
        }
        catch (const std::exception& e)
        {
            throw std::runtime_error (describeFailure ("reading the host's output",
                                                       "a line is not JSON (" + std::string (e.what()) + "): " + line));
        }
    }

    return true;
}

Json EditorHost::waitFor (const std::string& what, const Match& match, std::size_t from,
                          std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;

    // Events already received are searched before any waiting, and next carries over between
    // reads, so each is tested once. With 5 events received and from = 5, nothing is tested until
    // another arrives.
    for (auto next = from;;)
    {
        for (; next < received.size(); ++next)
            if (match (received[next]))
                return received[next];

        if (! readMore (deadline))
            throw std::runtime_error (describeFailure (what, fromHost < 0 ? "the host ended its output"
                                                                          : "nothing came within "
                                                                              + std::to_string (timeout.count()) + " ms"));
    }
}

RunResult EditorHost::quit (std::chrono::milliseconds timeout)
{
    RunResult result;

    if (toHost >= 0)
    {
        const std::string line = "quit\n";
        // The write fails if the host is already gone; the exit status collected below tells how
        // it ended.
        [[maybe_unused]] const auto ignored = ::write (toHost, line.data(), line.size());
        ::close (toHost);
        toHost = -1;
    }

    const auto deadline = std::chrono::steady_clock::now() + timeout;

    // Drained, so that a host still printing cannot block on a full pipe.
    while (readMore (deadline))
        ;

    int status = 0;
    // Shares the deadline with the draining above. pollUntil tests its condition before the clock,
    // so a host that has exited is noticed even when no time is left.
    const auto exited = pollUntil ([&] { return ::waitpid (pid, &status, WNOHANG) == pid; },
                                   std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now()),
                                   std::chrono::milliseconds (10));

    if (! exited)
    {
        ::kill (pid, SIGKILL);
        ::waitpid (pid, &status, 0);
        result.err = "(killed: still running " + std::to_string (timeout.count()) + " ms after quit)\n";
    }

    // The child is reaped and its number may be used again, so the destructor must not signal it.
    pid = -1;

    if (WIFEXITED (status))
        result.exitCode = WEXITSTATUS (status);
    else if (WIFSIGNALED (status))
        result.signal = WTERMSIG (status);

    for (const auto& line : lines)
        result.out += line + "\n";

    result.err += readFile (errPath);
    return result;
}

std::string EditorHost::describeFailure (const std::string& what, const std::string& reason) const
{
    std::string text = "morvanix-host editor: " + what + ": " + reason + "\n--- events so far ---\n";

    for (const auto& line : lines)
        text += line + "\n";

    return text + "--- stderr ---\n" + readFile (errPath);
}

EditorHost::Match isEvent (const std::string& event)
{
    // Captured by value, as the matcher may outlive the argument. A line without "event" makes the
    // lookup throw out of waitFor instead of not matching.
    return [event] (const Json& e) { return e["event"].string() == event; };
}

EditorHost::Match isParameterEvent (const std::string& event, const std::string& parameterName)
{
    return [event, parameterName] (const Json& e)
    {
        // The has check lets an event without a name fail to match instead of throwing.
        return e["event"].string() == event && e.has ("name") && e["name"].string() == parameterName;
    };
}

EditorHost::Match isParameterValue (const std::string& parameterName, double value)
{
    return [parameterName, value] (const Json& e)
    {
        // Compared exactly, so the value must equal what the host's printed decimal parses to.
        // "value" is looked up only once the event's name and parameter match.
        return isParameterEvent ("value", parameterName) (e) && e["value"].number() == value;
    };
}

} // namespace integration
