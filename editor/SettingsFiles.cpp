/*
 * Builds the settings paths from the user's data folder, and reads, compares and writes the small
 * values kept there. An empty path stands for no folder and passes through as an absent value or a
 * skipped write.
 */
#include "SettingsFiles.h"

#include "platform/AppDataFolder.h"
#include "platform/SettingsFileIo.h"

namespace cw
{

SettingsPaths SettingsPaths::under (const std::string& base)
{
    // Only an absolute folder is one: anything else would resolve against
    // the host's working directory.
    if (base.empty() || base.front() != '/')
        return {};

    // Plain byte concatenation: "/" + folder, not "//" + folder.
    const auto dir = (base.back() == '/' ? base : base + "/") + settings::folder + "/";
    // The bases "/home/a" and "/home/a/" both give "/home/a/Corvel
    // Works/Morvanix/DisplayLanguage".
    return { dir + settings::language, dir + settings::updateChecks, dir + settings::compact };
}

SettingsPaths SettingsPaths::forUser()
{
    return under (userApplicationDataDirectory());
}

bool settingIs (const std::optional<std::string>& bytes, std::string_view value) noexcept
{
    if (! bytes)
        return false;

    constexpr std::string_view space = " \t\n\v\f\r";
    std::string_view t = *bytes;
    const auto first = t.find_first_not_of (space);

    // Blank content equals only an empty value; returning here also keeps npos out of the substr
    // below.
    if (first == std::string_view::npos)
        return value.empty();

    // For " ja\n" the first match is 1 and the last 2, so the length is 2 - 1 + 1 = 2.
    return t.substr (first, t.find_last_not_of (space) - first + 1) == value;
}

std::optional<std::string> readSettingFile (const std::string& path)
{
    if (path.empty())
        return std::nullopt;

    return readSettingFileBytes (path);
}

void writeSettingFile (const std::string& path, const char* value)
{
    if (! path.empty())
        replaceSettingFile (path, value);
}

} // namespace cw
