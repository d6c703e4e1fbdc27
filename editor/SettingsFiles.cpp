#include "SettingsFiles.h"

#include "platform/AppDataFolder.h"
#include "platform/SettingsFileIo.h"

namespace cw
{

juce::File settingsFile (const char* name)
{
    const auto base = userApplicationDataDirectory();

    if (base.empty())
        return {};

    return juce::File (juce::String::fromUTF8 (base.c_str())).getChildFile ("Corvel Works/Morvanix").getChildFile (name);
}

bool settingIs (const std::optional<std::string>& bytes, std::string_view value) noexcept
{
    if (! bytes)
        return false;

    constexpr std::string_view space = " \t\n\v\f\r";
    std::string_view t = *bytes;
    const auto first = t.find_first_not_of (space);

    if (first == std::string_view::npos)
        return value.empty();

    return t.substr (first, t.find_last_not_of (space) - first + 1) == value;
}

std::optional<std::string> readSettingFile (const juce::File& file)
{
    const auto path = file.getFullPathName();

    if (path.isEmpty())
        return std::nullopt;

    return readSettingFileBytes (path.toStdString());
}

void writeSettingFile (const juce::File& file, const char* value)
{
    const auto path = file.getFullPathName();

    if (path.isNotEmpty())
        replaceSettingFile (path.toStdString(), value);
}

} // namespace cw
