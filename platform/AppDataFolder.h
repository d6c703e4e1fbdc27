#pragma once

#include <string>

namespace cw
{

// The user's application-data folder, where the settings folder lives:
// $XDG_CONFIG_HOME when it is set, non-empty and absolute, else
// $HOME/.config, else (HOME unset or empty) .config in the passwd entry's
// home. "" when none of these gives an absolute path.
// [any thread] reads the environment, allocates
std::string userApplicationDataDirectory();

} // namespace cw
