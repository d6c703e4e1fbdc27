// The real check thread and HTTPS layer against a scripted loopback server:
// the certificate and host checks, the status, size and time limits, and
// the request itself. The client connects to 127.0.0.1 in place of the
// configured host but verifies the certificate against that host.
#include "TestPki.h"
#include "TlsTestServer.h"

#include "editor/UpdateChecker.h"
#include "platform/HttpsGet.h"
#include "platform/SteadyClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

using cw::UpdateChecker;
using cw::UpdateResult;
using cw::test::Leaf;
using cw::test::ServerScript;
using cw::test::TestPki;
using cw::test::TlsTestServer;
using Then = ServerScript::Then;
using namespace std::chrono_literals;

std::string configuredHost()
{
    const std::string_view base = UpdateChecker::baseUrl;
    return std::string (base.substr (8, base.size() - 9));
}

// A link from the site's root; the rows with found set expect exactly this version, 2.1.0, as
// their result.
const std::string windowsLink = "<a href=\"/downloads/Morvanix-Windows-VST3-2.1.0-x64.zip\">Windows</a>";
// Must stay below windowsLink: objects at namespace scope in one file are initialised in the order
// they are defined.
const std::string page = "<!doctype html><html><body><p>Morvanix</p>" + windowsLink + "</body></html>";

// `size` bytes ending with the download link.
std::string pageOfSize (size_t size)
{
    // size must be at least the link's length, or the unsigned subtraction wraps and the string
    // constructor throws. With the link last, a body cut off before it holds nothing to find.
    return std::string (size - windowsLink.size(), ' ') + windowsLink;
}

// Content-Length is counted from the body, so the two agree. Each line in headers must bring its
// own CRLF, since the Connection line follows directly.
std::string answer (const char* status, const std::string& body, const std::string& headers = "")
{
    return std::string ("HTTP/1.1 ") + status + "\r\nContent-Type: text/html\r\nContent-Length: "
         + std::to_string (body.size()) + "\r\n" + headers + "Connection: close\r\n\r\n" + body;
}

const std::string chunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";

// One chunk in HTTP's chunked coding: the size in bare hex, the bytes, and a CRLF after each. 16
// bytes are announced as "10", 8192 as "2000". Empty input would give "0", which is the mark that
// ends the body, so pass at least one byte.
std::string chunk (const std::string& bytes)
{
    std::ostringstream hex;
    hex << std::hex << bytes.size();
    return hex.str() + "\r\n" + bytes + "\r\n";
}

// piece must not be 0, or the loop never advances. The last chunk may be shorter, because substr
// stops at the end of the body.
std::string chunked (const std::string& body, size_t piece = 8192)
{
    std::string out = chunkedHead;

    for (size_t at = 0; at < body.size(); at += piece)
        out += chunk (body.substr (at, piece));

    // The zero-sized chunk and the empty line after it end the body; the row ChunkedWithoutEnd
    // leaves them out on purpose.
    return out + "0\r\n\r\n";
}

// What the checker sees: found or not, the request count (-1: any) and the
// time the check took, from the first poll to the thread's end.
struct Row
{
    // Also becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    ServerScript script;
    bool found = false;
    int requests = -1;
    // A lower bound shows that the intended time limit ended the check, not some earlier failure.
    double minSeconds = 0.0;
    double maxSeconds = 7.5; // the 6 s deadline bounds every row
    // When false, testCaFile stays empty and the system store decides, which must not know the
    // test CA.
    bool trustTestCa = true;
};

ServerScript respond (std::string response, Then then = Then::close)
{
    ServerScript s;
    s.response = std::move (response);
    s.then = then;
    return s;
}

// Serves a page that would be found, so in these rows only the certificate can make the check
// fail.
ServerScript withLeaf (Leaf leaf)
{
    ServerScript s = respond (answer ("200 OK", page));
    s.leaf = leaf;
    return s;
}

// Any later request gets a good page, so a client that followed the redirect would report a find
// and a second request; the rows expect neither.
ServerScript redirect (const char* status, const std::string& location)
{
    ServerScript s;
    s.response = std::string ("HTTP/1.1 ") + status + "\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n";
    s.laterResponses = answer ("200 OK", page);
    return s;
}

// Sends head, then up to pieces copies of piece, one per interval; the two multiplied give the
// length of a full run, 320 times 10 ms being 3.2 s.
ServerScript stream (std::string head, std::string piece, int pieces, std::chrono::milliseconds interval)
{
    ServerScript s = respond (std::move (head), Then::stream);
    s.piece = std::move (piece);
    s.pieces = pieces;
    s.interval = interval;
    return s;
}

std::vector<Row> rows()
{
    constexpr size_t limit = UpdateChecker::maxPageBytes;
    // 10485760 is 320 pieces of 32768 bytes, so the stream could deliver all that it announces.
    const std::string tenMegabytes = "HTTP/1.1 200 OK\r\nContent-Length: 10485760\r\nConnection: close\r\n\r\n";
    const std::string silentHead = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n";
    // Neither a length nor chunks: only the closing connection marks the end, which looks the same
    // as a broken transfer. Such a page must not be found, even though it is whole.
    const std::string closeDelimited = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + page;

    ServerScript noTls;
    noTls.tls = false;
    ServerScript hangUp;
    hangUp.hangUpAfterHandshake = true;

    // A full stream of 32 KiB pieces would take over 3 s; the client must
    // give up long before.
    const std::string piece (32768, 'x');

    // The certificate rows expect 0 requests: the client has to give up before it sends anything.
    // The time windows each enclose one limit: 1.8 to 3.5 s the 2 s stall limit, 2.8 to 4.5 s the
    // 3 s connect bound, 5.8 to 7.5 s the 6 s deadline. OneBytePer500ms would run for 500 s and
    // keeps bytes coming, so only the deadline can end it.
    return {
        { "Page", respond (answer ("200 OK", page)), true, 1 },
        { "ChunkedPage", respond (chunked (page, 16)), true, 1 },
        { "CloseDelimitedBody", respond (closeDelimited), false, 1 },
        { "WrongHost", withLeaf (Leaf::otherHost), false, 0 },
        { "UnknownCa", withLeaf (Leaf::selfSigned), false, 0 },
        { "Expired", withLeaf (Leaf::expired), false, 0 },
        { "SystemStoreOnly", withLeaf (Leaf::configuredHost), false, 0, 0.0, 7.5, false },
        { "Redirect301", redirect ("301 Moved Permanently", "/next"), false, 1 },
        { "Redirect302", redirect ("302 Found", std::string (UpdateChecker::baseUrl) + "next"), false, 1 },
        { "NotFound", respond (answer ("404 Not Found", page)), false, 1 },
        { "ServerError", respond (answer ("500 Internal Server Error", page)), false, 1 },
        { "ExactLimit", respond (answer ("200 OK", pageOfSize (limit))), true, 1 },
        { "ExactLimitChunked", respond (chunked (pageOfSize (limit))), true, 1 },
        { "OverLimit", respond (answer ("200 OK", pageOfSize (limit + 1))), false, 1 },
        { "OverLimitChunked", respond (chunked (pageOfSize (limit + 1))), false, 1 },
        { "TenMegabytesAnnounced", stream (tenMegabytes, piece, 320, 10ms), false, 1, 0.0, 1.5 },
        { "TenMegabytesChunked", stream (chunkedHead, chunk (piece), 320, 10ms), false, 1, 0.0, 1.5 },
        { "HeadersThenSilence", respond (silentHead, Then::silence), false, 1, 1.8, 3.5 },
        { "OneBytePer500ms", stream (silentHead, "x", 1000, 500ms), false, 1, 5.8, 7.5 },
        { "TcpWithoutTls", noTls, false, 0, 2.8, 4.5 },
        { "HangUpAfterHandshake", hangUp, false, 0 },
        { "NoStatusLine", respond (page), false, 1 },
        { "ShortBody", respond ("HTTP/1.1 200 OK\r\nContent-Length: 2000\r\n\r\n" + page), false, 1 },
        { "BadChunk", respond (chunkedHead + chunk (page) + "zz\r\n\r\n"), false, 1 },
        { "ChunkedWithoutEnd", respond (chunkedHead + chunk (page)), false, 1 },
        { "CloseDelimitedWithoutCloseNotify", respond (closeDelimited, Then::closeWithoutNotify), false, 1 },
    };
}

// Holds the certificates and a hostile environment, shared by the tests of a suite. LoopbackTable
// inherits the static setup, so it runs once for each of the two suites, with a new home directory
// each time. The environment variables stay set after teardown.
class Loopback : public ::testing::Test
{
public:
    static void SetUpTestSuite()
    {
        pki = std::make_unique<TestPki> (configuredHost());
        const char* tmp = std::getenv ("TMPDIR");
        home = std::string (tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/morvanix-home-XXXXXX";
        // mkdtemp writes the final name over the six X's in home itself, so paths below it can be
        // built only after this call.
        ASSERT_NE (mkdtemp (home.data()), nullptr);
        netrc = home + "/.netrc";

        if (FILE* f = std::fopen (netrc.c_str(), "w"))
        {
            // The entry names the configured host, so a client that read the file would send an
            // Authorization header, which RequestHead rejects.
            std::fprintf (f, "machine %s login user password secret\n", configuredHost().c_str());
            std::fclose (f);
        }

        // None of these may change a request: proxies on a dead port,
        // credentials, and a trust store holding the test CA.
        for (const char* proxy : { "http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY" })
            setenv (proxy, "http://127.0.0.1:9", 1);

        // An exemption inherited from the caller's environment could hide that the client uses the
        // proxies set above.
        unsetenv ("no_proxy");
        unsetenv ("NO_PROXY");
        setenv ("HOME", home.c_str(), 1);
        setenv ("NETRC", netrc.c_str(), 1);
        setenv ("SSL_CERT_FILE", pki->caFile().c_str(), 1);
        setenv ("SSL_CERT_DIR", home.c_str(), 1);
        setenv ("CURL_CA_BUNDLE", pki->caFile().c_str(), 1);

        // A SIGPIPE raised by the client must end the test, as it would a host.
        std::signal (SIGPIPE, SIG_DFL);
    }

    static void TearDownTestSuite()
    {
        // The file has to go first, as rmdir removes only an empty directory.
        std::remove (netrc.c_str());
        rmdir (home.c_str());
        pki.reset();
    }

protected:
    // Wraps the real HTTPS call for the checker. The lambda owns copies of the address and the CA
    // path, so the check thread reads neither the server object nor pki through it.
    static UpdateChecker::Transport transportTo (const TlsTestServer& server, bool trustTestCa)
    {
        return [address = server.address(), ca = trustTestCa ? pki->caFile() : std::string()]
               (const std::string& url, const cw::HttpsGetOptions& options, std::string& body)
        {
            // Only the two test fields change; the limits stay as the checker set them, since they
            // are what the table measures.
            cw::HttpsGetOptions test = options;
            test.testCaFile = ca;
            test.testConnectTo = address;
            return cw::httpsGet (url, test, body);
        };
    }

    static int64_t steadyNow() { return int64_t (cw::steadyNanoseconds()); }

    // Runs one check to its end; the seconds it took.
    static double checkOnce (UpdateChecker& checker)
    {
        const auto start = std::chrono::steady_clock::now();
        // The first poll of a new checker starts the check and has no result yet. The 20 s wait
        // below is far beyond the 6 s deadline, so a check that hangs fails the test instead of
        // blocking it.
        EXPECT_EQ (checker.poll(), UpdateResult {});
        EXPECT_TRUE (checker.waitUntilIdle (20s));
        return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    }

    static inline std::unique_ptr<TestPki> pki;
    static inline std::string home, netrc;
};

class LoopbackTable : public Loopback, public ::testing::WithParamInterface<Row>
{
};

TEST_P (LoopbackTable, Outcome)
{
    const Row& row = GetParam();
    TlsTestServer server (*pki, row.script);
    UpdateChecker checker (steadyNow, transportTo (server, row.trustTestCa));

    const double seconds = checkOnce (checker);

    // The next check is 900 s or a day away: this poll only reads the result.
    const UpdateResult result = checker.poll();
    EXPECT_EQ (result, row.found ? (UpdateResult { "2.1.0", 0, true, true }) : UpdateResult {});

    if (row.requests >= 0)
    {
        EXPECT_EQ (server.requests(), row.requests);
    }

    EXPECT_GE (seconds, row.minSeconds);
    EXPECT_LE (seconds, row.maxSeconds);
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in Row's namespace; without
// it a failure would print the row's raw bytes.
void PrintTo (const Row& row, std::ostream* out)
{
    *out << row.name;
}

INSTANTIATE_TEST_SUITE_P (Server, LoopbackTable, ::testing::ValuesIn (rows()),
                          [] (const ::testing::TestParamInfo<Row>& p) { return std::string (p.param.name); });

std::vector<std::string> headerLines (const std::string& head)
{
    std::vector<std::string> lines;

    // Stops at the empty line that ends the head, where the next CRLF is found at once (end ==
    // at), or when no CRLF is left. For "GET / HTTP/1.1", "Host: h" and an empty line, end is 14,
    // then 23, then 25 with at also 25: two lines.
    for (size_t at = 0, end; (end = head.find ("\r\n", at)) != std::string::npos && end != at; at = end + 2)
        lines.push_back (head.substr (at, end - at));

    return lines;
}

TEST_F (Loopback, RequestHead)
{
    TlsTestServer server (*pki, respond (answer ("200 OK", page, "Set-Cookie: a=b\r\n")));
    UpdateChecker checker (steadyNow, transportTo (server, true));
    checkOnce (checker);
    ASSERT_TRUE (checker.poll().found);

    const auto lines = headerLines (server.firstRequestHead());
    ASSERT_FALSE (lines.empty());
    EXPECT_EQ (lines[0], "GET / HTTP/1.1");

    std::vector<std::string> fields;

    for (size_t i = 1; i < lines.size(); ++i)
    {
        // Header names are case-insensitive, so they are compared in lower case. The cast below is
        // needed because tolower is undefined for negative char values.
        std::string name = lines[i].substr (0, lines[i].find (':'));

        for (auto& c : name)
            c = char (std::tolower (static_cast<unsigned char> (c)));

        fields.push_back (name);
        EXPECT_NE (name, "cookie");
        EXPECT_NE (name, "authorization");
        // rfind from position 0 matches only at the start of the name, so this covers the whole
        // family of proxy headers.
        EXPECT_EQ (name.rfind ("proxy-", 0), std::string::npos) << lines[i];
    }

    for (const std::string& expected : { "Host: " + configuredHost(), std::string ("User-Agent: Morvanix"),
                                        std::string ("Cache-Control: no-cache"), std::string ("Pragma: no-cache") })
        EXPECT_NE (std::find (lines.begin(), lines.end(), expected), lines.end()) << expected;
}

// A disable cuts a running check short, also inside a step that blocks: a
// TLS handshake the server never answers (3 s connect bound), and a body
// coming slowly enough to last past the deadline.
TEST_F (Loopback, SwitchingOffEndsARunningCheck)
{
    ServerScript silentHandshake;
    silentHandshake.tls = false;
    // 1000 bytes at 200 ms each would last 200 s, so without the switch only the 6 s deadline
    // would end this check.
    ServerScript drip = stream ("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n", "x", 1000, 200ms);

    for (ServerScript* script : { &silentHandshake, &drip })
    {
        std::atomic<UpdateChecker*> target { nullptr };
        std::atomic<int64_t> switchedOffAt { 0 };
        auto switchOff = [&]
        {
            // Stamped before the call, so the time measured below includes setEnabled itself.
            switchedOffAt = steadyNow();
            target.load()->setEnabled (false);
        };
        (script->tls ? script->afterResponse : script->afterAccept) = switchOff;

        TlsTestServer server (*pki, *script);
        UpdateChecker checker (steadyNow, transportTo (server, true));
        // Must be set before checkOnce starts the check, because the hook dereferences target as
        // soon as the server reaches its step.
        target = &checker;

        checkOnce (checker);
        // Still 0 if the hook never ran, in which case the check ended for another reason and the
        // timing would mean nothing.
        ASSERT_NE (switchedOffAt.load(), 0);
        // 1.5 s is well under both the 3 s connect bound and the 6 s deadline, so neither limit
        // can pass for the switch.
        EXPECT_LE (double (steadyNow() - switchedOffAt.load()) / 1e9, 1.5) << (script->tls ? "body" : "handshake");
        EXPECT_EQ (checker.poll(), UpdateResult {});
    }
}

} // namespace
