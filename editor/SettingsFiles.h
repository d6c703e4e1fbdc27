#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <string_view>

namespace cw
{

// The three settings files of the editor, in "Corvel Works/Morvanix" under
// the user's application-data folder. Each holds one value, no line end.
namespace settings
{
    constexpr const char* language = "DisplayLanguage";   // "ja" or "en"
    constexpr const char* updateChecks = "UpdateChecks";  // "on" or "off"
    constexpr const char* compact = "CompactEditor";      // "1" or "0"
}

// The settings file `name`; a non-existent File when the application-data
// folder is unknown. [message thread]
juce::File settingsFile (const char* name);

// Whether a file's bytes, ASCII white space trimmed at both ends, are exactly
// `value` (case-sensitive, byte for byte: "ja\0x" is not "ja"). A missing or
// unreadable file (nullopt) is no value. [any thread]
bool settingIs (const std::optional<std::string>& bytes, std::string_view value) noexcept;

// The bounded read of a settings file. [message thread] never blocks
std::optional<std::string> readSettingFile (const juce::File& file);

// Creates the settings folder when needed and replaces the file's content
// with exactly `value`, atomically; a failure keeps the old file and is
// silent. [message thread]
void writeSettingFile (const juce::File& file, const char* value);

} // namespace cw
