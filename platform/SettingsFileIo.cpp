#include "SettingsFileIo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace cw
{

namespace
{
    // Closes a descriptor on every way out.
    struct Descriptor
    {
        int fd = -1;
        ~Descriptor() { if (fd >= 0) ::close (fd); }
    };

    bool isDirectory (const std::string& path) noexcept
    {
        struct stat st {};
        return ::stat (path.c_str(), &st) == 0 && S_ISDIR (st.st_mode);
    }

    // mkdir -p: every missing folder of `dir`; an existing folder counts.
    bool createFolders (const std::string& dir)
    {
        if (dir.empty() || isDirectory (dir))
            return ! dir.empty();

        for (size_t slash = dir.find ('/', 1);; slash = dir.find ('/', slash + 1))
        {
            const auto part = dir.substr (0, slash);

            if (::mkdir (part.c_str(), 0755) != 0 && errno != EEXIST)
                return false;

            if (slash == std::string::npos)
                break;
        }

        return isDirectory (dir);
    }

    bool writeAll (int fd, std::string_view bytes) noexcept
    {
        while (! bytes.empty())
        {
            const auto n = ::write (fd, bytes.data(), bytes.size());

            if (n < 0 && errno == EINTR)
                continue;

            if (n <= 0)
                return false;

            bytes.remove_prefix (size_t (n));
        }

        return true;
    }
}

std::optional<std::string> readSettingFileBytes (const std::string& path)
{
    Descriptor file { ::open (path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY) };

    if (file.fd < 0)
        return std::nullopt;

    struct stat st {};

    if (::fstat (file.fd, &st) != 0 || ! S_ISREG (st.st_mode))
        return std::nullopt;

    // One byte more than allowed tells an over-long file from a full one.
    char buffer[maxSettingFileBytes + 1];
    size_t used = 0;

    while (used < sizeof (buffer))
    {
        const auto n = ::read (file.fd, buffer + used, sizeof (buffer) - used);

        if (n < 0 && errno == EINTR)
            continue;

        if (n < 0)
            return std::nullopt;

        if (n == 0)
            break;

        used += size_t (n);
    }

    if (used > maxSettingFileBytes)
        return std::nullopt;

    return std::string (buffer, used);
}

bool replaceSettingFile (const std::string& path, std::string_view bytes)
{
    const auto slash = path.rfind ('/');

    if (slash == std::string::npos || slash + 1 == path.size())
        return false;

    const auto dir = slash == 0 ? std::string ("/") : path.substr (0, slash);

    if (! createFolders (dir))
        return false;

    // A dot name keeps a leftover (after a crash) out of the way of readers.
    std::string temp = dir + (dir == "/" ? "." : "/.") + path.substr (slash + 1) + ".XXXXXX";
    std::vector<char> name (temp.begin(), temp.end());
    name.push_back ('\0');

    Descriptor out { ::mkostemp (name.data(), O_CLOEXEC) };

    if (out.fd < 0)
        return false;

    const bool written = writeAll (out.fd, bytes) && ::fsync (out.fd) == 0;
    const bool closed = ::close (out.fd) == 0;
    out.fd = -1;

    if (! written || ! closed || ::rename (name.data(), path.c_str()) != 0)
    {
        ::unlink (name.data());
        return false;
    }

    // The rename itself survives a power cut once the folder is synced; a
    // failure here leaves the new file in place all the same.
    Descriptor folder { ::open (dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) };

    if (folder.fd >= 0)
        ::fsync (folder.fd);

    return true;
}

} // namespace cw
