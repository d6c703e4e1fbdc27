#include "Browser.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace cw
{

namespace
{

// Absolute PATH entries only: an empty or relative entry would run a program
// from whatever the host's working directory is.
std::string findOnPath (std::string_view name)
{
    const char* variable = std::getenv ("PATH");
    std::string_view dirs = variable != nullptr && *variable != '\0' ? variable : "/usr/local/bin:/usr/bin:/bin";

    for (;;)
    {
        const auto colon = dirs.find (':');
        const auto dir = dirs.substr (0, colon);

        if (! dir.empty() && dir.front() == '/')
        {
            std::string candidate (dir);
            candidate += '/';
            candidate += name;
            struct stat st {};

            if (stat (candidate.c_str(), &st) == 0 && S_ISREG (st.st_mode) && access (candidate.c_str(), X_OK) == 0)
                return candidate;
        }

        if (colon == std::string_view::npos)
            return {};

        dirs.remove_prefix (colon + 1);
    }
}

} // namespace

bool launchInDefaultBrowser (const std::string& url)
{
    const std::string program = findOnPath ("xdg-open");

    if (program.empty())
        return false;

    // Everything the children use is ready before fork: in the child of a
    // threaded process only async-signal-safe calls may follow.
    char name[] = "xdg-open";
    char* const argv[] = { name, const_cast<char*> (url.c_str()), nullptr };
    char* const* const envp = environ;
    sigset_t noSignals;
    sigemptyset (&noSignals);
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;

    const pid_t child = fork();

    if (child < 0)
        return false;

    if (child == 0)
    {
        // The intermediate child: a new session, one more fork so that the
        // browser is nobody's child here, and out at once.
        setsid();
        const pid_t grandchild = _Fork();

        if (grandchild == 0)
        {
            close_range (3, ~0U, 0);

            // The host's blocked and ignored signals would survive execve.
            for (int sig = 1; sig < NSIG; ++sig)
                sigaction (sig, &byDefault, nullptr);

            sigprocmask (SIG_SETMASK, &noSignals, nullptr);
            execve (program.c_str(), argv, envp);
            _exit (127);
        }

        _exit (grandchild < 0 ? 1 : 0);
    }

    int status = 0;
    pid_t reaped;

    while ((reaped = waitpid (child, &status, 0)) < 0 && errno == EINTR)
    {
    }

    // ECHILD: the host ignores SIGCHLD or reaps every child itself.
    return reaped < 0 || (WIFEXITED (status) && WEXITSTATUS (status) == 0);
}

} // namespace cw
