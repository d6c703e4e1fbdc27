#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace cw
{

struct HttpsGetOptions
{
    // Whole request, from the call; the caller's time left to its deadline.
    int64_t timeoutMs = 0;

    // A body longer than this fails the request before more is read.
    size_t maxBodyBytes = 0;

    // Polled on the calling thread between and during the blocking steps;
    // true ends the request as a failure. May be empty.
    std::function<bool()> shouldAbort;

    // Tests only. testCaFile: a PEM file trusted instead of the system store.
    // testConnectTo: "address:port" connected to instead of the URL's host on
    // port 443; the certificate must still name the URL's host.
    std::string testCaFile;
    std::string testConnectTo;
};

// GET of the root page "/" of `url`, which must be "https://", a host, no
// port or port 443. Certificate and host name are always verified (TLS 1.2
// or later); no proxy, redirect, cookie, credential or cache. True only for
// a complete 200 response within the limits, whose body is then in `body`;
// on false `body` is empty.
// [update thread] blocking, bounded by options.timeoutMs
bool httpsGet (const std::string& url, const HttpsGetOptions& options, std::string& body);

} // namespace cw
