#include "LinkSession.h"
#include "UsbmuxClient.h"

namespace cw
{

// Kept apart from the link thread, whose tests start it with fake
// connectors, so that the engine library does not carry the usbmux client.
bool LinkSession::startOnce (Engine& engine)
{
    return startOnce (engine, UsbmuxClient::connectToApp);
}

} // namespace cw
