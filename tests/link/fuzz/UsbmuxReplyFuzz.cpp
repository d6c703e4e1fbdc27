// Arbitrary service replies (16-byte header, then the body) through the
// usbmux client's reply path: header check, the checks before reading, the
// reader, and both reply evaluations. Properties:
// - a header that breaks a rule is refused, and nothing else is looked at;
// - the reader's nesting never passes its bound, accepted or not (a parser
//   that recursed with the input would show here long before it crashed);
// - an accepted reply, written back as XML, reads back as the same values;
// - the client accepts exactly what passes the byte tests and reads as a
//   plist holding one dict, and its verdicts stay within their codes.
// Runs with -max_len at the whole reply (1 MiB, header included).
#include "link/UsbmuxClient.h"
#include "tests/fuzz/FuzzSupport.h"
#include "tests/link/PlistEncode.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv)
{
    fuzzsupport::addDictionaryAndSeeds (argc, argv, MORVANIX_USBMUX_REPLY_DICT,
                                        { MORVANIX_USBMUX_REPLY_SEEDS, MORVANIX_USBMUX_REPLY_LARGE_SEEDS });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace cw;
    using fuzzsupport::check;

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

    const auto read = PlistReader::read (body, size_t (length));
    check (read.depth >= 0 && read.depth <= PlistReader::maxDepth);

    if (read.tree != nullptr)
    {
        const auto encoded = plistencode::encode (*read.tree);

        if (encoded.size() <= PlistReader::maxBytes)
        {
            const auto again = PlistReader::read (encoded.data(), encoded.size());
            check (again.tree != nullptr && again.depth == read.depth);
            check (plistencode::sameValues (*read.tree, *again.tree));
        }
    }

    const auto reply = UsbmuxClient::parseReply (body, size_t (length));
    const bool oneDict = read.tree != nullptr && PlistElement (*read.tree, 0).childCount() == 1
                      && PlistElement (*read.tree, 0).firstChild().is (PlistKind::dict);
    check ((reply != nullptr) == (safe && oneDict));

    if (reply == nullptr)
        return 0;

    const auto id = UsbmuxClient::findUsbDeviceId (*reply);
    check (id == -2 || id == -3 || id == -4 || (id >= 1 && id <= 4294967295ll));

    const auto code = UsbmuxClient::connectReplyCode (reply.get());
    check (code == 0 || code == -3 || code == -5 || code == -8);
    return 0;
}
