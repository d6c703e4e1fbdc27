#pragma once

// A locale whose decimal separator is a comma, as a host that calls
// setlocale (LC_ALL, "") on such a desktop runs in. Compiled once per
// process with localedef (Debian's locales package) into a private folder
// given by LOCPATH, so no system locale needs to be installed.
#include <clocale>
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace testlocale
{

class CommaDecimalLocale
{
public:
    // Switches the whole process to the locale (LC_ALL) when it can be had.
    CommaDecimalLocale()
    {
        const auto& folder = compiledFolder();

        if (folder.empty())
        {
            reason = "localedef could not compile de_DE.UTF-8 (install Debian's locales package)";
            return;
        }

        if (const char* old = std::getenv ("LOCPATH"))
            savedLocPath = old;

        hadLocPath = std::getenv ("LOCPATH") != nullptr;
        ::setenv ("LOCPATH", folder.c_str(), 1);

        if (std::setlocale (LC_ALL, "de_DE.UTF-8") == nullptr)
            reason = "the compiled de_DE.UTF-8 does not load";
        else if (std::string (std::localeconv()->decimal_point) != ",")
            reason = "de_DE.UTF-8 loaded without a comma decimal separator";
        else
            switched = true;
    }

    ~CommaDecimalLocale()
    {
        std::setlocale (LC_ALL, "C");
        hadLocPath ? ::setenv ("LOCPATH", savedLocPath.c_str(), 1) : ::unsetenv ("LOCPATH");
    }

    CommaDecimalLocale (const CommaDecimalLocale&) = delete;
    CommaDecimalLocale& operator= (const CommaDecimalLocale&) = delete;

    bool active() const noexcept { return switched; }
    const std::string& whyNot() const noexcept { return reason; }

private:
    // The folder holding de_DE.UTF-8, compiled on first use and removed at
    // exit; "" when localedef failed.
    static const std::string& compiledFolder()
    {
        struct Folder
        {
            std::string path;

            Folder()
            {
                char name[] = "/tmp/morvanix-locale-XXXXXX";

                if (::mkdtemp (name) == nullptr)
                    return;

                path = name;
                const auto command = "localedef -i de_DE -f UTF-8 '" + path + "/de_DE.UTF-8' >/dev/null 2>&1";
                // localedef exits 1 on mere warnings; the loaded locale is checked instead.
                [[maybe_unused]] const int status = std::system (command.c_str());

                if (::access ((path + "/de_DE.UTF-8/LC_NUMERIC").c_str(), R_OK) != 0)
                {
                    remove();
                    path.clear();
                }
            }

            ~Folder() { remove(); }

            void remove() const
            {
                if (! path.empty())
                {
                    [[maybe_unused]] const int status = std::system (("rm -rf '" + path + "'").c_str());
                }
            }
        };

        static const Folder folder;
        return folder.path;
    }

    std::string savedLocPath;
    bool hadLocPath = false;
    bool switched = false;
    std::string reason;
};

} // namespace testlocale
