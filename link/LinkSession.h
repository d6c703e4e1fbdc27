#pragma once

namespace cw
{

class Engine;

// The link thread that keeps the USB connection to the iOS app.
namespace LinkSession
{
    // [host thread] Starts the engine's link thread once per engine. Throws the
    // standard thread-creation error when no thread can be made; the engine's
    // guard then stays unset so a later call retries.
    void startOnce (Engine& engine);
}

} // namespace cw
