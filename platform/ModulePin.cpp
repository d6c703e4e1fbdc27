#include "ModulePin.h"

#include <atomic>
#include <dlfcn.h>
#include <link.h>

namespace cw
{

namespace
{

// An address inside this module's code.
void anchor() noexcept {}

} // namespace

bool pinThisModule() noexcept
{
    // Set once, never cleared; release/acquire so that a caller seeing true
    // also sees the loader state of the pin that set it.
    static std::atomic<bool> pinned { false };

    if (pinned.load (std::memory_order_acquire))
        return true;

    Dl_info info {};
    link_map* module = nullptr;

    if (dladdr1 (reinterpret_cast<void*> (&anchor), &info, reinterpret_cast<void**> (&module), RTLD_DL_LINKMAP) == 0
        || module == nullptr || module->l_name == nullptr)
        return false;

    // The main program's entry has an empty name and is never unloaded. For a
    // shared object, NOLOAD finds it under the name it was loaded by, and
    // NODELETE marks it never to be unmapped; the handle is never closed.
    if (module->l_name[0] != '\0' && dlopen (module->l_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) == nullptr)
        return false;

    pinned.store (true, std::memory_order_release);
    return true;
}

} // namespace cw
