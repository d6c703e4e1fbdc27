#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace cw
{

// The three settings files of the editor, in "Corvel Works/Morvanix" under
// the user's application-data folder. Each holds one value, no line end.
namespace settings
{
    constexpr const char* folder = "Corvel Works/Morvanix";
    constexpr const char* language = "DisplayLanguage";   // "ja" or "en"
    constexpr const char* updateChecks = "UpdateChecks";  // "on" or "off"
    constexpr const char* compact = "CompactEditor";      // "1" or "0"
}

// Where the three settings live: full paths, as bytes exactly as the
// environment gave the folder (a path that is not valid UTF-8 stays as it
// is). All three are empty when the user has no application-data folder:
// the settings are then absent, never read and never written.
struct SettingsPaths
{
    std::string language, updateChecks, compact;

    // The paths under the application-data folder `base` ("" gives none).
    static SettingsPaths under (const std::string& base);

    // The paths under the current user's application-data folder.
    // [message thread] reads the environment
    static SettingsPaths forUser();
};

// Whether a file's bytes, ASCII white space trimmed at both ends, are exactly
// `value` (case-sensitive, byte for byte: "ja\0x" is not "ja"). A missing or
// unreadable file (nullopt) is no value. [any thread]
bool settingIs (const std::optional<std::string>& bytes, std::string_view value) noexcept;

// The bounded read of a settings file; nullopt for an empty path (no
// settings folder). [message thread] never blocks
std::optional<std::string> readSettingFile (const std::string& path);

// Creates the settings folder when needed and replaces the file's content
// with exactly `value`, atomically; a failure keeps the old file and is
// silent. An empty path (no settings folder) writes nothing.
// [message thread]
void writeSettingFile (const std::string& path, const char* value);

} // namespace cw
