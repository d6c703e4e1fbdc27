#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace cw
{

// A settings file longer than this counts as unreadable.
constexpr size_t maxSettingFileBytes = 4096;

// The bytes of the file at `path`; nullopt when it is missing, not a regular
// file after symlinks are followed (a directory, FIFO or device), longer than
// maxSettingFileBytes, or unreadable. Opened non-blocking, so a FIFO or device
// never stalls the caller. [message thread] bounded, never blocks
std::optional<std::string> readSettingFileBytes (const std::string& path);

// Replaces the file at `path` with exactly `bytes`: creates the missing
// folders above it, writes a temporary file in the same folder, syncs it and
// renames it over the target. On any failure the temporary file is removed
// and the old file stays as it was. True when the new content is in place.
// [message thread]
bool replaceSettingFile (const std::string& path, std::string_view bytes);

} // namespace cw
