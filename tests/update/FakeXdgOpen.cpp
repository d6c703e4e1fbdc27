// Stands in for xdg-open: writes what it was started with, NUL-separated, to
// the FIFO named by MORVANIX_FAKE_XDG_RECORD: each argv entry, then
// "fds=" the count of open descriptors above 2, then "sid=" its session id.
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>

int main (int argc, char** argv)
{
    int extraFds = 0;

    if (DIR* fds = opendir ("/proc/self/fd"))
    {
        while (const dirent* entry = readdir (fds))
        {
            const int fd = std::atoi (entry->d_name);

            if (entry->d_name[0] != '.' && fd > 2 && fd != dirfd (fds))
                ++extraFds;
        }

        closedir (fds);
    }

    std::string record;

    for (int i = 0; i < argc; ++i)
        record.append (argv[i]).push_back ('\0');

    record += "fds=" + std::to_string (extraFds);
    record.push_back ('\0');
    record += "sid=" + std::to_string (getsid (0));
    record.push_back ('\0');

    const char* path = std::getenv ("MORVANIX_FAKE_XDG_RECORD");

    if (path == nullptr)
        return 2;

    const int out = open (path, O_WRONLY | O_CLOEXEC);

    if (out < 0 || write (out, record.data(), record.size()) != ssize_t (record.size()))
        return 1;

    close (out);
    return 0;
}
