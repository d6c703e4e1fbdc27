#include "LinkSession.h"

#include "../plugin/Engine.h"

namespace cw
{

// Seam: the usbmux client and the link thread come with the iOS USB link
// issue. Until then the guard is taken but no thread is started, so the
// link stays down (linkUp false, linkStatus 0).
void LinkSession::startOnce (Engine& engine)
{
    std::call_once (engine.linkStartOnce, [] {});
}

} // namespace cw
