// The settings file layers: the application-data folder, the settings
// paths built from it, the bounded read and the atomic replace, on real
// files in a fresh folder.
#include "editor/SettingsFiles.h"
#include "platform/AppDataFolder.h"
#include "platform/SettingsFileIo.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace
{

// Owns a fresh folder for one test and removes it with everything in it when the test's scope
// ends, also after a failed ASSERT.
struct TempFolder
{
    std::string path;

    TempFolder()
    {
        // A writable array and not a literal, because mkdtemp replaces the X characters in place.
        char name[] = "/tmp/morvanix-settings-XXXXXX";
        path = ::mkdtemp (name);
    }

    ~TempFolder() { std::system (("rm -rf '" + path + "'").c_str()); }

    std::string operator/ (const std::string& child) const { return path + "/" + child; }
};

// The stream is a temporary, so it is flushed and closed before the function returns. Binary mode
// and the string's own length keep NUL bytes intact.
void writeRaw (const std::string& path, const std::string& bytes)
{
    std::ofstream (path, std::ios::binary) << bytes;
}

// A missing file gives an empty string, so tests compare against contents that are not empty.
std::string readRaw (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    return { std::istreambuf_iterator<char> (in), {} };
}

// Names come in the order readdir gives them, which is not sorted. The tests therefore compare
// lists of one name or just the number of entries.
std::vector<std::string> entries (const std::string& dir)
{
    std::vector<std::string> names;

    if (auto* d = ::opendir (dir.c_str()))
    {
        while (auto* e = ::readdir (d))
            if (std::string (e->d_name) != "." && std::string (e->d_name) != "..")
                names.push_back (e->d_name);

        ::closedir (d);
    }

    return names;
}

// Sets or unsets environment variables for one scope.
struct ScopedEnv
{
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;

    void set (const char* name, const char* value)
    {
        // The old value is copied before the change, because the pointer from getenv may no longer
        // be valid after setenv. An unset variable is remembered as nullopt, which is different
        // from an empty one.
        const char* old = std::getenv (name);
        saved.emplace_back (name, old ? std::optional<std::string> (old) : std::nullopt);

        if (value)
            ::setenv (name, value, 1);
        else
            ::unsetenv (name);
    }

    ~ScopedEnv()
    {
        // Restores in reverse order. If a name was set twice, the value saved first is written
        // last, and that is the one from before the scope.
        for (auto it = saved.rbegin(); it != saved.rend(); ++it)
            it->second ? ::setenv (it->first.c_str(), it->second->c_str(), 1) : ::unsetenv (it->first.c_str());
    }
};

TEST (AppDataFolder, FollowsXdgConfigHomeOnlyWhenAbsolute)
{
    struct Row { const char* xdg; const char* home; const char* expected; };
    // A relative or empty XDG_CONFIG_HOME is ignored in favour of HOME. A trailing slash on HOME
    // is dropped, so "/home/u/" and "/" give a path without a double slash.
    const Row rows[] = {
        { "/x/config", "/home/u", "/x/config" },
        { "relative/config", "/home/u", "/home/u/.config" },
        { "", "/home/u", "/home/u/.config" },
        { nullptr, "/home/u/", "/home/u/.config" },
        { nullptr, "/", "/.config" },
    };

    for (const auto& r : rows)
    {
        // Made anew for each row, so the variables are back to their old values before the next
        // row sets its own.
        ScopedEnv env;
        env.set ("XDG_CONFIG_HOME", r.xdg);
        env.set ("HOME", r.home);
        EXPECT_EQ (cw::userApplicationDataDirectory(), r.expected) << (r.xdg ? r.xdg : "(unset)");
    }
}

TEST (AppDataFolder, FallsBackToThePasswdHomeWithoutHome)
{
    ScopedEnv env;
    env.set ("XDG_CONFIG_HOME", nullptr);
    env.set ("HOME", nullptr);
    const auto folder = cw::userApplicationDataDirectory();

    ASSERT_FALSE (folder.empty());
    EXPECT_EQ (folder.front(), '/');
    // "/.config" is 8 characters long. The part before it depends on the user running the test, so
    // only the ending is compared.
    EXPECT_EQ (folder.substr (folder.size() - 8), "/.config");
}

// The user's home as the passwd entry gives it, looked up here
// independently; "" when the entry has none that is absolute.
std::string passwdHome()
{
    const auto* entry = ::getpwuid (::getuid());
    return entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] == '/' ? entry->pw_dir : "";
}

// A uid no passwd entry (nor a made-up one) names: a process running as it
// has no home but what HOME gives.
constexpr uid_t unnamedUid = 2147480001;

TEST (SettingsPaths, AllThreeFromTheSameFolderBytesOrNone)
{
    const auto passwd = passwdHome();
    ASSERT_FALSE (passwd.empty()) << "the test user needs a passwd entry with a home";
    // A home of "/" is reduced to nothing first, otherwise the expected path would begin with two
    // slashes.
    const auto fromPasswd = (passwd == "/" ? std::string() : passwd) + "/.config/Corvel Works/Morvanix/";

    struct Row { const char* name; const char* xdg; const char* home; std::string folder; };
    // Folder bytes have to pass through unchanged even when they are not valid UTF-8, since a file
    // name on Linux is just bytes. Trailing slashes go, and a relative or empty HOME counts as no
    // HOME, which leads to the passwd entry.
    const Row rows[] = {
        { "XDG valid", "/x/config", "/home/u", "/x/config/Corvel Works/Morvanix/" },
        { "XDG not UTF-8", "/x/\xff\xfe\xc3(/Di", "/home/u", "/x/\xff\xfe\xc3(/Di/Corvel Works/Morvanix/" },
        { "XDG trailing slash", "/x/config//", "/home/u", "/x/config/Corvel Works/Morvanix/" },
        { "XDG is the root", "/", "/home/u", "/Corvel Works/Morvanix/" },
        { "HOME absolute", nullptr, "/home/u", "/home/u/.config/Corvel Works/Morvanix/" },
        { "HOME not UTF-8", nullptr, "/home/\xe9t\xe9", "/home/\xe9t\xe9/.config/Corvel Works/Morvanix/" },
        { "HOME relative", nullptr, "home/u", fromPasswd },
        { "HOME empty", nullptr, "", fromPasswd },
        { "HOME unset", nullptr, nullptr, fromPasswd },
    };

    for (const auto& r : rows)
    {
        ScopedEnv env;
        env.set ("XDG_CONFIG_HOME", r.xdg);
        env.set ("HOME", r.home);
        const auto paths = cw::SettingsPaths::forUser();

        EXPECT_EQ (paths.language, r.folder + "DisplayLanguage") << r.name;
        EXPECT_EQ (paths.updateChecks, r.folder + "UpdateChecks") << r.name;
        EXPECT_EQ (paths.compact, r.folder + "CompactEditor") << r.name;
    }
}

TEST (SettingsPaths, NoUsableFolderMeansNoPathsNothingReadNothingWritten)
{
    EXPECT_EQ (cw::readSettingFile (""), std::nullopt);
    cw::writeSettingFile ("", "1");   // must neither write nor crash

    struct Row { const char* name; const char* home; };
    const Row rows[] = { { "HOME relative", "home/u" }, { "HOME empty", "" }, { "HOME unset", nullptr } };

    // Changing to another uid needs root. The checks of the empty path above have already run by
    // then, so they count even when the rest is skipped.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to run as a uid without a passwd entry";

    for (const auto& r : rows)
    {
        // In a child: the uid it switches to would stay for good.
        const pid_t child = ::fork();
        ASSERT_GE (child, 0);

        if (child == 0)
        {
            ScopedEnv env;
            env.set ("XDG_CONFIG_HOME", nullptr);
            env.set ("HOME", r.home);

            // Exit code 2 means that the set-up did not work, so the parent can tell it from 1,
            // which means that a path was built after all. _exit ends the child without running
            // the test framework's cleanup a second time.
            if (::setuid (unnamedUid) != 0 || ::getpwuid (unnamedUid) != nullptr)
                ::_exit (2);

            const auto paths = cw::SettingsPaths::forUser();
            ::_exit (paths.language.empty() && paths.updateChecks.empty() && paths.compact.empty() ? 0 : 1);
        }

        int status = 0;
        ASSERT_EQ (::waitpid (child, &status, 0), child);
        ASSERT_TRUE (WIFEXITED (status)) << r.name;
        EXPECT_NE (WEXITSTATUS (status), 2) << r.name << ": uid " << unnamedUid << " unusable or named";
        EXPECT_EQ (WEXITSTATUS (status), 0) << r.name << ": a path without a usable folder";
    }
}

TEST (SettingsFileRead, GivesTheBytesOfRegularFilesOnly)
{
    TempFolder dir;
    writeRaw (dir / "plain", "ja");
    writeRaw (dir / "empty", "");
    // The limit itself is still accepted. One byte more gives no value at all instead of a
    // shortened one.
    writeRaw (dir / "full", std::string (cw::maxSettingFileBytes, 'x'));
    writeRaw (dir / "over", std::string (cw::maxSettingFileBytes + 1, 'x'));
    // The length is given because the text holds a NUL; without it the string would end after
    // "ja".
    writeRaw (dir / "nul", std::string ("ja\0x", 4));
    ::mkdir ((dir / "folder").c_str(), 0755);
    ::symlink ((dir / "plain").c_str(), (dir / "link").c_str());
    ::symlink ((dir / "nowhere").c_str(), (dir / "dangling").c_str());
    ::mkfifo ((dir / "fifo").c_str(), 0644);

    struct Row { const char* name; std::optional<std::string> expected; };
    // Links are followed, so a link to a regular file reads like the file, while a dangling one
    // reads as missing. An empty file is a value, not an absence.
    const Row rows[] = {
        { "plain", "ja" },
        { "empty", "" },
        { "full", std::string (cw::maxSettingFileBytes, 'x') },
        { "over", std::nullopt },
        { "nul", std::string ("ja\0x", 4) },
        { "link", "ja" },
        { "missing", std::nullopt },
        { "folder", std::nullopt },
        { "dangling", std::nullopt },
        { "fifo", std::nullopt },   // with no writer: blocking would hang here
    };

    for (const auto& r : rows)
        EXPECT_EQ (cw::readSettingFileBytes (dir / r.name), r.expected) << r.name;
}

TEST (SettingsFileWrite, CreatesTheFoldersAndReplacesWithExactlyTheValue)
{
    TempFolder dir;
    // Neither of the two nested folders exists yet, so the first write has to create both. The
    // second write then covers replacing an existing file.
    const auto folder = dir / "Corvel Works/Morvanix";
    const auto file = folder + "/CompactEditor";

    ASSERT_TRUE (cw::replaceSettingFile (file, "1"));
    EXPECT_EQ (readRaw (file), "1");

    ASSERT_TRUE (cw::replaceSettingFile (file, "0"));
    EXPECT_EQ (readRaw (file), "0");
    EXPECT_EQ (entries (folder), std::vector<std::string> { "CompactEditor" }) << "no temporary file left";
}

TEST (SettingsFileWrite, AFolderThatCannotBeMadeLeavesEverythingAlone)
{
    TempFolder dir;
    // A regular file now occupies a name that the path needs as a folder, so creating the folders
    // must fail and the file must keep its contents.
    writeRaw (dir / "Corvel Works", "a file where the folder should be");

    EXPECT_FALSE (cw::replaceSettingFile (dir / "Corvel Works/Morvanix/DisplayLanguage", "ja"));
    EXPECT_EQ (readRaw (dir / "Corvel Works"), "a file where the folder should be");

    // A directory in the file's place: the rename fails, the temp file goes.
    ::mkdir ((dir / "Taken").c_str(), 0755);
    EXPECT_FALSE (cw::replaceSettingFile (dir / "Taken", "ja"));
    // The two entries are the blocking file and the "Taken" folder; a leftover temporary file
    // would be a third.
    EXPECT_EQ (entries (dir.path).size(), 2u);
}

TEST (SettingsFileWrite, AWriteThatFailsMidwayKeepsTheOldFile)
{
    TempFolder dir;
    const auto file = dir / "UpdateChecks";
    writeRaw (file, "off");

    // A file size limit of 1 byte makes the 2-byte write fail with EFBIG;
    // in a child, so the limit does not reach the test runner.
    const pid_t child = ::fork();
    ASSERT_GE (child, 0);

    // SIGXFSZ is ignored because its default action would kill the child at the limit. With it
    // ignored the write returns an error, which is the path under test.
    if (child == 0)
    {
        ::signal (SIGXFSZ, SIG_IGN);
        rlimit limit { 1, 1 };
        ::setrlimit (RLIMIT_FSIZE, &limit);
        ::_exit (cw::replaceSettingFile (file, "on") ? 1 : 0);
    }

    int status = 0;
    ASSERT_EQ (::waitpid (child, &status, 0), child);
    ASSERT_TRUE (WIFEXITED (status));
    EXPECT_EQ (WEXITSTATUS (status), 0) << "the write must report failure";
    // The old value survives because the new one goes to a temporary file first and replaces the
    // old file only after a complete write. The list below shows that the temporary file is gone
    // too.
    EXPECT_EQ (readRaw (file), "off");
    EXPECT_EQ (entries (dir.path), std::vector<std::string> { "UpdateChecks" });
}

} // namespace
