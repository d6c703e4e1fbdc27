// Arbitrary service replies (16-byte header, then the body) through the
// usbmux client's reply path: header check, the checks before parsing, the
// parse, and both reply evaluations. Properties:
// - a header that breaks a rule is refused, and nothing else is looked at;
// - a body nested deeper than the parser may recurse, or declaring
//   entities, is refused before parsing (a crash of the parser's recursion
//   or an expansion blow-up would show here);
// - the verdicts stay within their codes.
#include "link/UsbmuxClient.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace
{

void check (bool ok) noexcept
{
    if (! ok)
        std::abort();
}

bool isDirectory (const char* path)
{
    struct stat st {};
    return stat (path, &st) == 0 && S_ISDIR (st.st_mode);
}

} // namespace

// Adds the dictionary, unless one is given, and the seed folder as a second
// corpus when every input named is a folder (a plain run, not a replay).
extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv)
{
    static std::vector<std::string> added;
    static std::vector<char*> args;
    bool hasDictionary = false;
    int folders = 0, files = 0;

    for (int i = 1; i < *argc; ++i)
    {
        const std::string_view arg = (*argv)[i];

        if (arg.rfind ("-dict=", 0) == 0)
            hasDictionary = true;
        else if (! arg.empty() && arg[0] != '-')
            ++(isDirectory ((*argv)[i]) ? folders : files);
    }

    if (! hasDictionary)
        added.push_back ("-dict=" MORVANIX_USBMUX_REPLY_DICT);

    if (folders > 0 && files == 0 && isDirectory (MORVANIX_USBMUX_REPLY_SEEDS))
        added.push_back (MORVANIX_USBMUX_REPLY_SEEDS);

    args.assign (*argv, *argv + *argc);

    for (auto& a : added)
        args.push_back (a.data());

    args.push_back (nullptr);
    *argc = int (args.size()) - 1;
    *argv = args.data();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace cw;

    if (size < UsbmuxClient::headerSize)
        return 0;

    const auto length = UsbmuxClient::replyBodyLength (data);

    if (length < 0)
        return 0;

    check (length >= 1 && length <= int64_t (UsbmuxClient::maxReplyLength - UsbmuxClient::headerSize));

    // The body as the exchange receives it: exactly `length` bytes; a short
    // input stands for a reply that ended early, which gives no reply.
    if (size - UsbmuxClient::headerSize < size_t (length))
        return 0;

    const auto* body = reinterpret_cast<const char*> (data + UsbmuxClient::headerSize);
    const std::string_view text (body, size_t (length));
    const bool safe = UsbmuxClient::isSafeToParse (body, size_t (length));

    if (text.find ('\0') != std::string_view::npos)
        check (! safe);

    const auto reply = UsbmuxClient::parseReply (body, size_t (length));

    if (reply == nullptr)
        return 0;

    check (safe);
    check (reply->hasTagName ("plist") && reply->getNumChildElements() == 1);

    const auto id = UsbmuxClient::findUsbDeviceId (*reply);
    check (id == -2 || id == -3 || id == -4 || (id >= 1 && id <= 4294967295ll));

    const auto code = UsbmuxClient::connectReplyCode (reply.get());
    check (code == 0 || code == -3 || code == -5 || code == -8);
    return 0;
}
