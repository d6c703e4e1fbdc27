// Arbitrary service replies (16-byte header, then the body) through the
// usbmux client's reply path: header check, the checks before parsing, the
// parse, and both reply evaluations. Properties:
// - a header that breaks a rule is refused, and nothing else is looked at;
// - a body nested deeper than the parser may recurse, or declaring
//   entities, is refused before parsing (a crash of the parser's recursion
//   or an expansion blow-up would show here);
// - the verdicts stay within their codes.
#include "link/UsbmuxClient.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv)
{
    fuzzsupport::addDictionaryAndSeeds (argc, argv, MORVANIX_USBMUX_REPLY_DICT, MORVANIX_USBMUX_REPLY_SEEDS);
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

    fuzzsupport::check (length >= 1 && length <= int64_t (UsbmuxClient::maxReplyLength - UsbmuxClient::headerSize));

    // The body as the exchange receives it: exactly `length` bytes; a short
    // input stands for a reply that ended early, which gives no reply.
    if (size - UsbmuxClient::headerSize < size_t (length))
        return 0;

    const auto* body = reinterpret_cast<const char*> (data + UsbmuxClient::headerSize);
    const std::string_view text (body, size_t (length));
    const bool safe = UsbmuxClient::isSafeToParse (body, size_t (length));

    if (text.find ('\0') != std::string_view::npos)
        fuzzsupport::check (! safe);

    const auto reply = UsbmuxClient::parseReply (body, size_t (length));

    if (reply == nullptr)
        return 0;

    fuzzsupport::check (safe);
    fuzzsupport::check (reply->hasTagName ("plist") && reply->getNumChildElements() == 1);

    const auto id = UsbmuxClient::findUsbDeviceId (*reply);
    fuzzsupport::check (id == -2 || id == -3 || id == -4 || (id >= 1 && id <= 4294967295ll));

    const auto code = UsbmuxClient::connectReplyCode (reply.get());
    fuzzsupport::check (code == 0 || code == -3 || code == -5 || code == -8);
    return 0;
}
