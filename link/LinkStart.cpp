#include "LinkSession.h"
#include "UsbmuxClient.h"

namespace cw
{

// Kept apart from the link thread so that the engine library stays free of
// the framework: only the usbmux client needs its XML parser.
bool LinkSession::startOnce (Engine& engine)
{
    return startOnce (engine, UsbmuxClient::connectToApp);
}

} // namespace cw
