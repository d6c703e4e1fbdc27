/*
 * Finds the one USB device listed by the local usbmux service and turns a connection to that
 * service into a tunnel to a port on the device. connectToDevicePort drives two exchanges on
 * separate sockets: the first fetches the device list and is then closed, the second asks for the
 * tunnel and, on success, becomes the returned socket. exchangePlist frames the request and reads
 * a length-checked reply, and parseReply tests the bytes before PlistReader builds a tree. The
 * lookup functions treat an unexpected shape as a missing element, so a malformed reply ends as a
 * negative code.
 */
#include "UsbmuxClient.h"

#include "../platform/LocalSocket.h"
#include "../platform/SteadyClock.h"

#include <cstring>
#include <vector>

namespace cw
{

namespace
{
    void putLittleEndian32 (std::string& out, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            out.push_back (char ((v >> (8 * i)) & 0xFF));
    }

    uint32_t readLittleEndian32 (const uint8_t* p) noexcept
    {
        // Each byte is widened before its shift: a plain int shifted by 24 could run into the sign
        // bit.
        return uint32_t (p[0]) | uint32_t (p[1]) << 8 | uint32_t (p[2]) << 16 | uint32_t (p[3]) << 24;
    }

    char asciiLower (char c) noexcept
    {
        return c >= 'A' && c <= 'Z' ? char (c - 'A' + 'a') : c;
    }

    // Whether `lowerWord` (lower case ASCII) starts at p, in any ASCII case.
    bool startsWithIgnoringCase (const char* p, const char* end, const char* lowerWord) noexcept
    {
        for (; *lowerWord != 0; ++p, ++lowerWord)
            if (p == end || asciiLower (*p) != *lowerWord)
                return false;

        return true;
    }

    // Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
    bool isValidUtf8 (const char* text, size_t size) noexcept
    {
        auto* p = reinterpret_cast<const uint8_t*> (text);
        auto* end = p + size;

        while (p < end)
        {
            const uint8_t c = *p++;

            if (c < 0x80)
                continue;

            int more = 0;
            uint32_t value = 0, minimum = 0;

            // The lead byte gives the count of continuation bytes and the smallest value that
            // length may encode. A stray continuation byte (0x80 to 0xBF) or a lead from 0xF8 up
            // matches no case and fails.
            if ((c & 0xE0) == 0xC0)      { more = 1; value = c & 0x1F; minimum = 0x80; }
            else if ((c & 0xF0) == 0xE0) { more = 2; value = c & 0x0F; minimum = 0x800; }
            else if ((c & 0xF8) == 0xF0) { more = 3; value = c & 0x07; minimum = 0x10000; }
            else return false;

            if (end - p < more)
                return false;

            for (int i = 0; i < more; ++i)
            {
                if ((p[i] & 0xC0) != 0x80)
                    return false;

                // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then
                // 0x20AC.
                value = value << 6 | (p[i] & 0x3F);
            }

            p += more;

            // The minimum catches overlong forms: C0 AF decodes to 0x2F, below the 0x80 that two
            // bytes must reach.
            if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
                return false;
        }

        return true;
    }

    // An entity declaration in any ASCII case. The reader refuses every
    // declaration anyway; this keeps the plain byte test in front of it.
    bool declaresEntities (const char* p, const char* end) noexcept
    {
        // Eight is the length of "<!entity", so a shorter remainder cannot match and p[1] stays in
        // range.
        for (; end - p >= 8; ++p)
            if (p[0] == '<' && p[1] == '!' && startsWithIgnoringCase (p + 2, end, "entity"))
                return true;

        return false;
    }

    bool isAsciiSpace (char c) noexcept
    {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    }

    // The first `dict` in the reply's `plist`, or none.
    PlistElement replyDict (const PlistTree* reply)
    {
        if (reply == nullptr)
            return {};

        // Element 0 is taken as the `plist` root; its children that are not a `dict` are passed
        // over.
        auto child = PlistElement (*reply, 0).firstChild();

        while (child && ! child.is (PlistKind::dict))
            child = child.next();

        return child;
    }

    // Leaves `dict` and `plist` open: buildRequest appends the message part and then both closing
    // tags.
    std::string headerPieces()
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
               "<plist version=\"1.0\">"
               "<dict>"
               "<key>ClientVersionString</key><string>Morvanix</string>"
               "<key>ProgName</key><string>Morvanix</string>"
               "<key>kLibUSBMuxVersion</key><integer>3</integer>";
    }

    int64_t openLocalService (const std::atomic<bool>* stop)
    {
        return UsbmuxClient::connectLocalService (stop);
    }
}

std::string UsbmuxClient::listDevicesPart()
{
    return "<key>MessageType</key><string>ListDevices</string>";
}

std::string UsbmuxClient::connectPart (uint32_t deviceId, uint16_t portNumber)
{
    return "<key>MessageType</key><string>Connect</string><key>DeviceID</key><integer>"
         + std::to_string (deviceId) + "</integer><key>PortNumber</key><integer>"
         + std::to_string (portNumber) + "</integer>";
}

std::string UsbmuxClient::buildRequest (const std::string& messagePart)
{
    const auto body = headerPieces() + messagePart + "</dict></plist>";

    std::string request;
    request.reserve (headerSize + body.size());
    // The length counts the header too: a 100-byte body gives 116, sent as 74 00 00 00.
    putLittleEndian32 (request, uint32_t (headerSize + body.size()));
    putLittleEndian32 (request, plistVersion);
    putLittleEndian32 (request, plistMessageType);
    putLittleEndian32 (request, plistTag);
    return request + body;
}

int64_t UsbmuxClient::replyBodyLength (const uint8_t header[headerSize]) noexcept
{
    const auto length = readLittleEndian32 (header);

    // The lower bound must hold before the subtraction below, which would wrap for a length under
    // 16. It also refuses an empty body, so the largest result is 1048560 and the smallest 1.
    if (length < headerSize + 1 || length > maxReplyLength
        || readLittleEndian32 (header + 4) != plistVersion
        || readLittleEndian32 (header + 8) != plistMessageType
        || readLittleEndian32 (header + 12) != plistTag)
        return -1;

    return int64_t (length - headerSize);
}

bool UsbmuxClient::isSafeToParse (const char* body, size_t size) noexcept
{
    return std::memchr (body, 0, size) == nullptr
        && ! declaresEntities (body, body + size)
        && isValidUtf8 (body, size);
}

std::unique_ptr<PlistTree> UsbmuxClient::parseReply (const char* body, size_t size)
{
    if (! isSafeToParse (body, size))
        return {};

    try
    {
        auto tree = PlistReader::read (body, size).tree;

        if (tree == nullptr)
            return {};

        const PlistElement root (*tree, 0);

        // replyDict would skip over siblings to find a `dict`; this stricter test keeps a reply
        // with extra elements from getting that far.
        if (root.childCount() != 1 || ! root.firstChild().is (PlistKind::dict))
            return {};

        return tree;
    }
    catch (...)
    {
        return {};   // out of memory for the tree: no reply
    }
}

std::unique_ptr<PlistTree> UsbmuxClient::exchangePlist (int64_t socket, const std::string& messagePart,
                                                        const std::atomic<bool>* stop)
{
    try
    {
        const auto request = buildRequest (messagePart);

        if (! LocalSocket::sendAll (socket, request.data(), request.size(), { stop, 0 }))
            return {};

        // The whole reply within the deadline, however slowly it comes: a
        // trickling service must not hold the thread (and the engine's join).
        const LocalSocket::Wait wait { stop, steadyNanoseconds() + replyDeadlineNs };
        // Header and body share the one `wait`, whose deadline is a fixed point in time, so a slow
        // header leaves less time for the body.
        uint8_t header[headerSize] = {};

        if (! LocalSocket::receiveAll (socket, header, headerSize, wait))
            return {};

        const auto length = replyBodyLength (header);

        if (length < 0)
            return {};

        // Checked length, one allocation; exactly the reply is read, since
        // what follows a connect reply belongs to the app.
        std::vector<char> body (size_t (length), 0);

        if (! LocalSocket::receiveAll (socket, body.data(), body.size(), wait))
            return {};

        return parseReply (body.data(), body.size());
    }
    catch (...)
    {
        return {};   // out of memory for the body or its tree: no reply
    }
}

PlistElement UsbmuxClient::plistDictValue (PlistElement element, const char* key)
{
    if (! element.is (PlistKind::dict))
        return {};

    PlistElement found;
    auto child = element.firstChild();

    if (! child)
        return {};

    while (child)
    {
        // Children are taken in pairs, key then value. A key with no value after it, or a value
        // where a key belongs, rejects the whole `dict`, even when the wanted key was already
        // found.
        const auto value = child.next();

        if (! child.is (PlistKind::key) || ! value)
            return {};

        if (child.text() == key)
        {
            // The walk goes on after a match so that a second one is noticed; neither of two
            // conflicting values is picked.
            if (found)
                return {};

            found = value;
        }

        child = value.next();
    }

    return found;
}

int64_t UsbmuxClient::plistInteger (PlistElement element)
{
    if (! element.is (PlistKind::integer))
        return -1;

    const auto text = element.text();
    size_t begin = 0, end = text.size();

    while (begin < end && isAsciiSpace (text[begin]))
        ++begin;

    while (end > begin && isAsciiSpace (text[end - 1]))
        --end;

    if (begin == end)
        return -1;

    int64_t value = 0;

    for (auto i = begin; i < end; ++i)
    {
        if (text[i] < '0' || text[i] > '9')
            return -1;

        value = value * 10 + (text[i] - '0');

        // Tested after every digit, so value never exceeds 42949672959 and cannot overflow however
        // many digits follow. "4294967296" gives -1, and so does a sign, as in "+5"; "007" gives
        // 7.
        if (value > 4294967295ll)
            return -1;
    }

    return value;
}

int64_t UsbmuxClient::findUsbDeviceId (const PlistTree& reply)
{
    const auto list = plistDictValue (replyDict (&reply), "DeviceList");

    if (! list.is (PlistKind::array))
        return -2;

    // Doubles as the "none found yet" mark; it cannot clash with a stored ID, since those are at
    // least 1.
    int64_t result = -3;

    for (auto entry = list.firstChild(); entry; entry = entry.next())
    {
        const auto type = plistDictValue (plistDictValue (entry, "Properties"), "ConnectionType");

        // An entry that is not a `dict` or lacks these keys yields no element and is skipped here.
        // Its DeviceID is not looked at, so a bad ID matters only on a USB entry.
        if (! type.is (PlistKind::string) || type.text() != "USB")
            continue;

        const auto id = plistInteger (plistDictValue (entry, "DeviceID"));

        // Covers a missing or malformed ID (-1) as well as 0.
        if (id < 1)
            return -2;

        if (result != -3)
            return -4;

        result = id;
    }

    return result;
}

int UsbmuxClient::connectReplyCode (const PlistTree* reply)
{
    const auto dict = replyDict (reply);
    const auto n = plistInteger (plistDictValue (dict, "Number"));

    // A missing or unreadable Number is -1 and must be caught first, or it would fall through to
    // the success test below.
    if (n < 0)
        return -8;

    if (n == 2)
        return -3;

    if (n > 0)
        return -5;

    // Number 0 alone is not enough: the reply must also name itself a Result.
    const auto type = plistDictValue (dict, "MessageType");
    return type.is (PlistKind::string) && type.text() == "Result" ? 0 : -8;
}

int64_t UsbmuxClient::connectLocalService (const std::atomic<bool>* stop)
{
    return LocalSocket::connectLocalService (stop);
}

void UsbmuxClient::closeService (int64_t socket)
{
    LocalSocket::close (socket);
}

int64_t UsbmuxClient::connectToDevicePort (OpenService open, uint16_t portNumber, const std::atomic<bool>& stop)
{
    const auto s = open (&stop);

    if (s < 0)
        return -1;

    int64_t code = -2;

    try
    {
        // The message part is built inside the try, so running out of memory there still reaches
        // closeService below.
        const auto reply = exchangePlist (s, listDevicesPart(), &stop);

        if (reply != nullptr)
            code = findUsbDeviceId (*reply);
    }
    catch (...)
    {
        code = -2;   // out of memory walking the tree
    }

    // The device-list connection is always closed.
    closeService (s);

    if (code < 0)
        return code;

    // A fresh connection, because a successful connect request turns the socket itself into the
    // tunnel.
    const auto s2 = open (&stop);

    if (s2 < 0)
        return -1;

    int result = -8;

    try
    {
        // The cast loses nothing: code is 1 to 4294967295 here, as plistInteger caps it.
        // portNumber goes out as given, with no byte swap.
        const auto reply = exchangePlist (s2, connectPart (uint32_t (code), portNumber), &stop);

        if (reply != nullptr)
            result = connectReplyCode (reply.get());
    }
    catch (...)
    {
        result = -8;
    }

    // On failure the socket is closed here; on success it stays open and the caller must close it,
    // for which closeService serves.
    if (result != 0)
    {
        closeService (s2);
        return result;
    }

    return s2;
}

int64_t UsbmuxClient::connectToApp (const std::atomic<bool>& stop)
{
    // appPortNumber is already swapped: 47371 is 0xB90B, and 0x0BB9 is 3001.
    return connectToDevicePort (openLocalService, appPortNumber, stop);
}

} // namespace cw
