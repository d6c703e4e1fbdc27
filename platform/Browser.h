#pragma once

#include <string>

namespace cw
{

// Opens `url` in the user's default web browser through xdg-open, found on
// PATH. The address is passed as one argument to execve, never through a
// shell. The browser runs detached in its own session; nothing waits for it
// and no child is left behind. True when xdg-open was started; whether the
// browser then opens is not known. [message thread] returns at once
bool launchInDefaultBrowser (const std::string& url);

} // namespace cw
