// launchInDefaultBrowser through a recording xdg-open first on PATH.
#include "editor/UpdateChecker.h"
#include "platform/Browser.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

// Gives each test its own temporary directory with a bin/xdg-open symlink to the fake and a FIFO
// through which the fake reports how it was started.
class Browser : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* tmp = std::getenv ("TMPDIR");
        dir = std::string (tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/morvanix-browser-XXXXXX";
        // mkdtemp replaces the X's in dir itself, so bin and fifo can only be built from it
        // afterwards.
        ASSERT_NE (mkdtemp (dir.data()), nullptr);
        bin = dir + "/bin";
        fifo = dir + "/record";
        ASSERT_EQ (mkdir (bin.c_str(), 0700), 0);
        ASSERT_EQ (symlink (MORVANIX_FAKE_XDG_OPEN, (bin + "/xdg-open").c_str()), 0);
        ASSERT_EQ (mkfifo (fifo.c_str(), 0600), 0);

        // A relative entry first: it must not be searched.
        setenv ("PATH", (".:" + bin).c_str(), 1);
        setenv ("MORVANIX_FAKE_XDG_RECORD", fifo.c_str(), 1);
    }

    // rmdir removes only empty directories, so the symlink goes before bin, and bin and the FIFO
    // before dir.
    void TearDown() override
    {
        unlink ((bin + "/xdg-open").c_str());
        rmdir (bin.c_str());
        unlink (fifo.c_str());
        rmdir (dir.c_str());
    }

    // Opens `url` and returns the fake's record, split at NUL bytes.
    std::vector<std::string> launchAndRecord (const std::string& url)
    {
        // Opened before the launch: a non-blocking open for reading succeeds without a writer, and
        // the writer then finds a reader waiting. O_CLOEXEC keeps this descriptor out of the
        // launched process.
        const int reader = open (fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        EXPECT_GE (reader, 0);

        // Not close-on-exec: the browser must not inherit it all the same.
        const int leak = open ("/dev/null", O_RDONLY);

        EXPECT_TRUE (cw::launchInDefaultBrowser (url));
        close (leak);

        // The intermediate child is reaped before the call returns and the
        // browser is not ours: no child at all is left to wait for.
        EXPECT_EQ (waitpid (-1, nullptr, WNOHANG), -1);
        // ECHILD tells "no children" from any other reason for waitpid to return -1.
        EXPECT_EQ (errno, ECHILD);

        std::string bytes;

        for (;;)
        {
            pollfd p { reader, POLLIN, 0 };

            // Until a writer has opened the FIFO, read would return 0 and look like the end of the
            // record, so poll waits first, up to 10 seconds a round.
            if (::poll (&p, 1, 10000) <= 0)
            {
                ADD_FAILURE() << "xdg-open wrote nothing";
                break;
            }

            char buffer[4096];
            const ssize_t n = read (reader, buffer, sizeof buffer);

            if (n <= 0)
                break;

            bytes.append (buffer, size_t (n));
        }

        close (reader);
        std::vector<std::string> fields;

        // Each field must end in a NUL; text after the last one is dropped. "a\0b\0" gives "a" (at
        // 0, end 1), then "b" (at 2, end 3), then find reports npos.
        for (size_t at = 0, end; (end = bytes.find ('\0', at)) != std::string::npos; at = end + 1)
            fields.push_back (bytes.substr (at, end - at));

        return fields;
    }

    std::string dir, bin, fifo;
};

TEST_F (Browser, PassesTheAddressAsOneArgument)
{
    const std::string base (cw::UpdateChecker::baseUrl);

    // The last address holds a space, quotes, command substitutions, a glob and a newline, which a
    // shell on the way would split, expand or run.
    for (const std::string& url : { cw::UpdateChecker::releasePageUrl (true),
                                    cw::UpdateChecker::releasePageUrl (false),
                                    base + "a b'c\"d$(id)`id`;e&f|g\n*" })
    {
        SCOPED_TRACE (url);
        const auto fields = launchAndRecord (url);
        ASSERT_EQ (fields.size(), 4u);
        EXPECT_EQ (fields[0], "xdg-open");
        EXPECT_EQ (fields[1], url);
        EXPECT_EQ (fields[2], "fds=0");
        // A different session id shows that the browser was started in a session of its own.
        EXPECT_NE (fields[3], "sid=" + std::to_string (getsid (0))) << "still in the host's session";
    }

    EXPECT_EQ (cw::UpdateChecker::releasePageUrl (true), base + "#release");
    EXPECT_EQ (cw::UpdateChecker::releasePageUrl (false), base + "en/#release");
}

TEST_F (Browser, NothingStartsWithoutXdgOpen)
{
    // dir holds bin and the FIFO but no xdg-open directly, so the search of PATH finds nothing to
    // start.
    setenv ("PATH", dir.c_str(), 1);
    EXPECT_FALSE (cw::launchInDefaultBrowser ("https://example.invalid/"));
    EXPECT_EQ (waitpid (-1, nullptr, WNOHANG), -1);
}

} // namespace
