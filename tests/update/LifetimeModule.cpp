// The checker's sources as a loadable module, standing in for the plug-in's
// shared object: a host may dlclose it while a check thread runs.
#include "editor/UpdateChecker.h"
#include "platform/SteadyClock.h"

#include <chrono>
#include <string>

namespace
{

// Made with new and never destroyed, as the plug-in's instance is.
cw::UpdateChecker* checker = nullptr;

} // namespace

// Starts a check against a test server; returns at once.
extern "C" __attribute__ ((visibility ("default"))) void morvanixLifetimeStart (const char* caFile, const char* connectTo)
{
    checker = new cw::UpdateChecker (
        [] { return int64_t (cw::steadyNanoseconds()); },
        [ca = std::string (caFile), to = std::string (connectTo)] (const std::string& url, const cw::HttpsGetOptions& options, std::string& body)
        {
            cw::HttpsGetOptions test = options;
            test.testCaFile = ca;
            test.testConnectTo = to;
            return cw::httpsGet (url, test, body);
        });

    checker->poll();
}

extern "C" __attribute__ ((visibility ("default"))) bool morvanixLifetimeWaitIdle (int timeoutMs)
{
    return checker->waitUntilIdle (std::chrono::milliseconds (timeoutMs));
}
