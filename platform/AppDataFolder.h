#pragma once

#include <string>

namespace cw
{

// The user's application-data folder, where the settings folder lives, as
// the bytes the environment gave (never re-encoded): $XDG_CONFIG_HOME when
// it is set and absolute, else $HOME/.config when HOME is absolute, else
// (HOME unset, empty or relative) .config in the passwd entry's home when
// that is absolute. Trailing slashes are dropped ("/" stays). "" when none
// of these gives an absolute path.
// [any thread] reads the environment, allocates
std::string userApplicationDataDirectory();

} // namespace cw
