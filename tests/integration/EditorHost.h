#pragma once

#include "Json.h"
#include "Support.h"

#include "tests/support/ChildProcess.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace integration
{

// How the host process is started, beyond its arguments.
struct HostLaunch
{
    // Variables set or removed in the host's environment; the rest is this
    // process's.
    cw::test::EnvironmentChanges environment;

    // The host's working directory; empty: this process's.
    std::filesystem::path workingDirectory;

    // When set, the host runs in a mount and network namespace of its own
    // in which this file stands for /etc/passwd (so the user's entry can be
    // made to give no usable home), with no network but its own loopback,
    // which is down: an update check it starts can reach nothing. Needs
    // root; see canIsolate().
    std::filesystem::path passwdFile;
};

// Whether this process may start a host with HostLaunch::passwdFile (it is
// root and may make mount and network namespaces).
bool canIsolate();

// morvanix-host's editor command as a child process, on the X display in
// DISPLAY and with its own settings folder (XDG_CONFIG_HOME): commands go
// to its stdin, and every event line it prints is kept, in order.
class EditorHost
{
public:
    using Match = std::function<bool (const Json&)>;

    static constexpr std::chrono::seconds defaultTimeout { 20 };

    // Starts "morvanix-host ARGS..."; its stderr goes to a file in scratch.
    EditorHost (const std::vector<std::string>& args, const std::filesystem::path& configHome,
                const TempDir& scratch);

    // The same with the environment and process set-up of `launch` alone.
    EditorHost (const std::vector<std::string>& args, const HostLaunch& launch, const TempDir& scratch);
    ~EditorHost(); // kills the host if it still runs
    EditorHost (const EditorHost&) = delete;
    EditorHost& operator= (const EditorHost&) = delete;

    void send (const std::string& command);

    // The first event at index `from` or later that matches, read as it
    // arrives. Throws std::runtime_error naming `what`, with the events so
    // far and the host's stderr, when none comes within the timeout or the
    // host ends its output first.
    Json waitFor (const std::string& what, const Match& match, std::size_t from = 0,
                  std::chrono::milliseconds timeout = defaultTimeout);

    const std::vector<Json>& events() const noexcept { return received; }

    // Index of the next event to arrive: waitFor (..., mark) looks only at
    // what comes after this call.
    std::size_t mark() const noexcept { return received.size(); }

    // Sends "quit", ends its stdin and waits for it to exit (killed after
    // the timeout). out holds the event lines, err its stderr.
    RunResult quit (std::chrono::milliseconds timeout = defaultTimeout);

private:
    bool readMore (std::chrono::steady_clock::time_point deadline);
    std::string describeFailure (const std::string& what, const std::string& reason) const;

    pid_t pid = -1;
    int toHost = -1, fromHost = -1;
    std::filesystem::path errPath;
    std::string partialLine;
    std::vector<std::string> lines;
    std::vector<Json> received;
};

// Matchers for waitFor: an event by its name, and a parameter event by the
// parameter's name (and value, for "value").
EditorHost::Match isEvent (const std::string& event);
EditorHost::Match isParameterEvent (const std::string& event, const std::string& parameterName);
EditorHost::Match isParameterValue (const std::string& parameterName, double value);

} // namespace integration
