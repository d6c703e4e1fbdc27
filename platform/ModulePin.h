#pragma once

namespace cw
{

// Keeps the shared object that holds this code mapped until the process ends,
// whatever the host's later dlclose calls, so that a detached thread may still
// run its code after the plug-in is unloaded. There is no release: glibc has
// no call that drops a module reference and ends the calling thread, and a
// thread cannot dlclose its own code. Code linked into the main program needs
// no pin. False when the module cannot be found or pinned.
// [message thread] takes the dynamic loader's lock until the first success
bool pinThisModule() noexcept;

} // namespace cw
