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

    std::string passwdHome()
    {
        const long hint = sysconf (_SC_GETPW_R_SIZE_MAX);
        std::vector<char> buffer (hint > 0 ? size_t (hint) : size_t (16384));
        passwd entry {};
        passwd* found = nullptr;

        if (getpwuid_r (getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
            return {};

        return isAbsolute (found->pw_dir) ? std::string (found->pw_dir) : std::string();
    }
}

std::string userApplicationDataDirectory()
{
    if (const char* xdg = std::getenv ("XDG_CONFIG_HOME"); isAbsolute (xdg))
        return xdg;

    std::string home;

    if (const char* h = std::getenv ("HOME"); h != nullptr && h[0] != '\0')
        home = h;
    else
        home = passwdHome();

    if (! isAbsolute (home.c_str()))
        return {};

    while (home.size() > 1 && home.back() == '/')
        home.pop_back();

    return home == "/" ? std::string ("/.config") : home + "/.config";
}

} // namespace cw
