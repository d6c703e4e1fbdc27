// The update check's request on libcurl (OpenSSL). Every security setting is
// set explicitly on each handle and no caller input reaches them, so neither
// the environment nor a libcurl default can weaken a request.
#include "HttpsGet.h"

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <memory>
#include <mutex>
#include <string_view>
#include <sys/stat.h>

// 7.87 and later send through their own socket layer with MSG_NOSIGNAL, also
// for TLS, so a connection the server has closed cannot raise SIGPIPE in the
// host (libcurl leaves the signal alone with CURLOPT_NOSIGNAL).
#if LIBCURL_VERSION_NUM < 0x075700
 #error "libcurl 7.87 or later is needed"
#endif

namespace cw
{

namespace
{

constexpr long connectTimeoutMs = 3000; // name resolution, TCP and TLS handshake
constexpr long stallBytesPerSecond = 1; // slower than this ...
constexpr long stallSeconds = 2;        // ... for this long is a stalled receive
constexpr long readBufferBytes = 8192;

bool curlReady()
{
    static std::once_flag once;
    static bool ready = false;

    // Never paired with curl_global_cleanup: a host may hold libcurl for its
    // own use, and a check thread may outlive the editor. For the same reason
    // OpenSSL, which libcurl runs on, is started first without its exit-time
    // cleanup, so a check thread still in a request while the process exits
    // finds OpenSSL's state intact. A host that started OpenSSL before keeps
    // the cleanup it chose.
    std::call_once (once, []
    {
        ready = OPENSSL_init_ssl (OPENSSL_INIT_NO_ATEXIT, nullptr) == 1
             && curl_global_init (CURL_GLOBAL_DEFAULT) == CURLE_OK;
    });
    return ready;
}

bool isRegularFile (const std::string& path)
{
    struct stat st {};
    return stat (path.c_str(), &st) == 0 && S_ISREG (st.st_mode);
}

bool isDirectory (const std::string& path)
{
    struct stat st {};
    return stat (path.c_str(), &st) == 0 && S_ISDIR (st.st_mode);
}

struct CaStore
{
    std::string file, directory;
};

// The system's trust store: libcurl's built-in bundle (the distribution's),
// else the usual bundle files. Given to every request explicitly, so that
// OpenSSL never falls back to SSL_CERT_FILE or SSL_CERT_DIR. Made with new
// and never destroyed: a detached check thread may still be setting up its
// request while the process exits and runs the static destructors.
const CaStore& systemCaStore()
{
    static const CaStore* const store = []
    {
        auto* s = new CaStore;

        if (CURL* probe = curl_easy_init())
        {
            char* file = nullptr;
            char* directory = nullptr;

            if (curl_easy_getinfo (probe, CURLINFO_CAINFO, &file) == CURLE_OK && file != nullptr && isRegularFile (file))
                s->file = file;

            if (curl_easy_getinfo (probe, CURLINFO_CAPATH, &directory) == CURLE_OK && directory != nullptr && isDirectory (directory))
                s->directory = directory;

            curl_easy_cleanup (probe);
        }

        if (s->file.empty() && s->directory.empty())
        {
            for (const char* path : { "/etc/ssl/certs/ca-certificates.crt",
                                      "/etc/pki/tls/certs/ca-bundle.crt",
                                      "/etc/ssl/ca-bundle.pem",
                                      "/etc/ssl/cert.pem" })
            {
                if (isRegularFile (path))
                {
                    s->file = path;
                    break;
                }
            }
        }

        return s;
    }();

    return *store;
}

// "https://" host [":443"] ["/..."] to the request address "https://host/".
bool rootAddress (const std::string& url, std::string& address)
{
    std::unique_ptr<CURLU, decltype (&curl_url_cleanup)> parts (curl_url(), &curl_url_cleanup);

    if (parts == nullptr || curl_url_set (parts.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return false;

    auto get = [&] (CURLUPart part, std::string& out)
    {
        char* text = nullptr;
        const auto code = curl_url_get (parts.get(), part, &text, 0);

        if (code == CURLUE_OK)
            out = text;

        curl_free (text);
        return code;
    };

    std::string scheme, port, host;

    if (get (CURLUPART_SCHEME, scheme) != CURLUE_OK || scheme != "https")
        return false;

    if (const auto code = get (CURLUPART_PORT, port); code != CURLUE_NO_PORT && (code != CURLUE_OK || port != "443"))
        return false;

    if (get (CURLUPART_HOST, host) != CURLUE_OK || host.empty())
        return false;

    address = "https://" + host + "/";
    return true;
}

struct Transfer
{
    CURL* curl;
    const HttpsGetOptions& options;
    std::string& body;
};

bool aborted (const HttpsGetOptions& options)
{
    return options.shouldAbort && options.shouldAbort();
}

// [update thread] called by curl_easy_perform for each piece of the body.
size_t onBody (char* data, size_t size, size_t count, void* context)
{
    auto& transfer = *static_cast<Transfer*> (context);
    const size_t bytes = size * count;
    long status = 0;

    // Not read at all: the body of any status but 200, a body past the limit.
    if (curl_easy_getinfo (transfer.curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200
        || bytes > transfer.options.maxBodyBytes - transfer.body.size()
        || aborted (transfer.options))
        return bytes == 0 ? 1 : 0; // any count but `bytes` fails the transfer

    transfer.body.append (data, bytes);
    return bytes;
}

// [update thread] called by curl_easy_perform at least once a second, also
// while a step blocks, so that the deadline and a disable cut it short.
int onProgress (void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return aborted (static_cast<Transfer*> (context)->options) ? 1 : 0;
}

// A body that ends where the connection ends cannot be told from one cut
// short: libcurl accepts a TLS connection closed without close_notify. Only
// a body with a Content-Length or in chunks, whose end libcurl checks, is
// complete.
bool framed (CURL* curl)
{
    curl_off_t length = -1;
    curl_header* encoding = nullptr;

    if (curl_easy_getinfo (curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
        return true;

    return curl_easy_header (curl, "Transfer-Encoding", 0, CURLH_HEADER, -1, &encoding) == CURLHE_OK
        && encoding->value != nullptr && std::string_view (encoding->value).find ("chunked") != std::string_view::npos;
}

} // namespace

bool httpsGet (const std::string& url, const HttpsGetOptions& options, std::string& body)
{
    body.clear();
    std::string address;

    if (options.timeoutMs <= 0 || ! rootAddress (url, address) || ! curlReady())
        return false;

    const bool testTrust = ! options.testCaFile.empty();
    const CaStore& system = systemCaStore();

    if (! testTrust && system.file.empty() && system.directory.empty())
        return false;

    std::unique_ptr<CURL, decltype (&curl_easy_cleanup)> handle (curl_easy_init(), &curl_easy_cleanup);
    std::unique_ptr<curl_slist, decltype (&curl_slist_free_all)> headers (nullptr, &curl_slist_free_all);
    std::unique_ptr<curl_slist, decltype (&curl_slist_free_all)> connectTo (nullptr, &curl_slist_free_all);

    if (handle == nullptr)
        return false;

    for (const char* line : { "Cache-Control: no-cache", "Pragma: no-cache" })
    {
        curl_slist* grown = curl_slist_append (headers.get(), line);

        if (grown == nullptr)
            return false;

        headers.release();
        headers.reset (grown);
    }

    if (! options.testConnectTo.empty())
    {
        const auto host = address.substr (8, address.size() - 9);
        connectTo.reset (curl_slist_append (nullptr, (host + ":443:" + options.testConnectTo).c_str()));

        if (connectTo == nullptr)
            return false;
    }

    CURL* const curl = handle.get();
    Transfer transfer { curl, options, body };
    bool ok = true;

    auto require = [&ok] (CURLcode code) { ok = ok && code == CURLE_OK; };

    require (curl_easy_setopt (curl, CURLOPT_URL, address.c_str()));
    require (curl_easy_setopt (curl, CURLOPT_PROTOCOLS_STR, "https"));
    require (curl_easy_setopt (curl, CURLOPT_REDIR_PROTOCOLS_STR, "https"));
    require (curl_easy_setopt (curl, CURLOPT_HTTP_VERSION, long (CURL_HTTP_VERSION_1_1)));
    require (curl_easy_setopt (curl, CURLOPT_HTTP09_ALLOWED, 0L));
    require (curl_easy_setopt (curl, CURLOPT_USERAGENT, "Morvanix"));
    require (curl_easy_setopt (curl, CURLOPT_HTTPHEADER, headers.get()));
    require (curl_easy_setopt (curl, CURLOPT_NOSIGNAL, 1L));

    // No proxy, also none from http_proxy, https_proxy or ALL_PROXY.
    require (curl_easy_setopt (curl, CURLOPT_PROXY, ""));

    require (curl_easy_setopt (curl, CURLOPT_FOLLOWLOCATION, 0L));
    require (curl_easy_setopt (curl, CURLOPT_NETRC, long (CURL_NETRC_IGNORED)));

    require (curl_easy_setopt (curl, CURLOPT_SSL_VERIFYPEER, 1L));
    require (curl_easy_setopt (curl, CURLOPT_SSL_VERIFYHOST, 2L));
    require (curl_easy_setopt (curl, CURLOPT_SSLVERSION, long (CURL_SSLVERSION_TLSv1_2)));
    require (curl_easy_setopt (curl, CURLOPT_CAINFO, testTrust ? options.testCaFile.c_str()
                                                               : (system.file.empty() ? nullptr : system.file.c_str())));
    require (curl_easy_setopt (curl, CURLOPT_CAPATH, testTrust || system.directory.empty() ? nullptr : system.directory.c_str()));

    if (connectTo != nullptr)
        require (curl_easy_setopt (curl, CURLOPT_CONNECT_TO, connectTo.get()));

    require (curl_easy_setopt (curl, CURLOPT_CONNECTTIMEOUT_MS, connectTimeoutMs));
    require (curl_easy_setopt (curl, CURLOPT_LOW_SPEED_LIMIT, stallBytesPerSecond));
    require (curl_easy_setopt (curl, CURLOPT_LOW_SPEED_TIME, stallSeconds));
    require (curl_easy_setopt (curl, CURLOPT_TIMEOUT_MS, long (options.timeoutMs)));
    require (curl_easy_setopt (curl, CURLOPT_NOPROGRESS, 0L));
    require (curl_easy_setopt (curl, CURLOPT_XFERINFOFUNCTION, onProgress));
    require (curl_easy_setopt (curl, CURLOPT_XFERINFODATA, &transfer));

    require (curl_easy_setopt (curl, CURLOPT_BUFFERSIZE, readBufferBytes));
    require (curl_easy_setopt (curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t (options.maxBodyBytes)));
    require (curl_easy_setopt (curl, CURLOPT_WRITEFUNCTION, onBody));
    require (curl_easy_setopt (curl, CURLOPT_WRITEDATA, &transfer));

    if (! ok || aborted (options))
        return false;

    const CURLcode code = curl_easy_perform (curl);

    long status = 0;

    if (code != CURLE_OK || curl_easy_getinfo (curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200
        || ! framed (curl))
    {
        body.clear();
        return false;
    }

    return true;
}

} // namespace cw
