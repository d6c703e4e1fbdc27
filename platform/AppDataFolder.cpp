/*
 * Works out the per-user configuration folder from the environment, falling back to the passwd
 * entry when HOME is unusable. Only the path string is built; the folder is neither created nor
 * checked for existence.
 */
#include "AppDataFolder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace cw
{

namespace
{
    bool isAbsolute (const char* path) noexcept
    {
        return path != nullptr && path[0] == '/';
    }

    // "/a/b//" -> "/a/b"; "/" and "//" -> "/".
    std::string withoutTrailingSlashes (std::string path)
    {
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();

        return path;
    }

    std::string passwdHome()
    {
        const long hint = sysconf (_SC_GETPW_R_SIZE_MAX);
        // sysconf gives -1 when it has no limit to suggest, hence the fixed size.
        std::vector<char> buffer (hint > 0 ? size_t (hint) : size_t (16384));
        passwd entry {};
        passwd* found = nullptr;

        // A user without an entry is reported as success with a null `found`, so both are tested.
        if (getpwuid_r (getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
            return {};

        return isAbsolute (found->pw_dir) ? std::string (found->pw_dir) : std::string();
    }
}

std::string userApplicationDataDirectory()
{
    if (const char* xdg = std::getenv ("XDG_CONFIG_HOME"); isAbsolute (xdg))
        return withoutTrailingSlashes (xdg);

    const char* h = std::getenv ("HOME");
    std::string home = isAbsolute (h) ? std::string (h) : passwdHome();

    if (! isAbsolute (home.c_str()))
        return {};

    home = withoutTrailingSlashes (std::move (home));
    // Plain joining would turn "/" into "//.config".
    return home == "/" ? std::string ("/.config") : home + "/.config";
}

} // namespace cw
