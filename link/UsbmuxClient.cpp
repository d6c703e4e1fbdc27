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

    bool startsWith (const char* p, const char* end, const char* word) noexcept
    {
        const auto n = std::strlen (word);
        return size_t (end - p) >= n && std::memcmp (p, word, n) == 0;
    }

    // Position just past `word` searched from p, or null.
    const char* findPast (const char* p, const char* end, const char* word) noexcept
    {
        const auto n = std::strlen (word);

        for (; size_t (end - p) >= n; ++p)
            if (std::memcmp (p, word, n) == 0)
                return p + n;

        return nullptr;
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

                value = value << 6 | (p[i] & 0x3F);
            }

            p += more;

            if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
                return false;
        }

        return true;
    }

    // An entity declaration in any ASCII case, or a document type whose
    // internal subset ('[' or '<' before its first '>') could declare one.
    // The parser matches declarations without regard to case, beyond ASCII.
    bool declaresEntities (const char* p, const char* end) noexcept
    {
        for (; p < end; ++p)
        {
            if (*p != '<' || end - p < 2 || p[1] != '!')
                continue;

            if (startsWithIgnoringCase (p + 2, end, "entity"))
                return true;

            if (startsWithIgnoringCase (p + 2, end, "doctype"))
            {
                const char* q = p + 9;

                while (q < end && *q != '>' && *q != '[' && *q != '<')
                    ++q;

                if (q == end || *q != '>')
                    return true;
            }
        }

        return false;
    }

    // A processing instruction other than the leading XML declaration. The
    // parser loops forever on one followed by text inside an element: it
    // skips the instruction, then rolls back to it to read the text.
    bool hasProcessingInstruction (const char* p, const char* end) noexcept
    {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n'))
            ++p;

        if (startsWith (p, end, "<?xml"))
        {
            p = findPast (p + 5, end, "?>");

            if (p == nullptr)
                return true;
        }

        return findPast (p, end, "<?") != nullptr;
    }

    // Any '&' that does not start one of the five named references or a
    // numeric one of a valid character, ended by ';'. The parser reads past
    // the end of its text on an unended hexadecimal reference, and hands an
    // unknown entity's name (which may hold markup) back to be parsed.
    bool hasUnsafeReference (const char* p, const char* end) noexcept
    {
        for (; p < end; ++p)
        {
            if (*p != '&')
                continue;

            const char* q = p + 1;

            if (startsWith (q, end, "amp;") || startsWith (q, end, "lt;") || startsWith (q, end, "gt;")
                || startsWith (q, end, "quot;") || startsWith (q, end, "apos;"))
                continue;

            if (q == end || *q != '#')
                return true;

            ++q;
            const bool hex = q < end && *q == 'x';
            q += hex ? 1 : 0;

            uint32_t value = 0;
            int digits = 0;

            for (; q < end && *q != ';'; ++q, ++digits)
            {
                int d = -1;

                if (*q >= '0' && *q <= '9')
                    d = *q - '0';
                else if (hex && asciiLower (*q) >= 'a' && asciiLower (*q) <= 'f')
                    d = asciiLower (*q) - 'a' + 10;

                if (d < 0 || digits >= 7)
                    return true;

                value = value * (hex ? 16u : 10u) + uint32_t (d);
            }

            if (q == end || digits == 0 || value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
                return true;
        }

        return false;
    }

    // The deepest element nesting, as the parser would recurse, is kept
    // within `limit`. Comments, CDATA, processing instructions and quoted
    // attribute values are skipped as the parser skips them; anything we
    // cannot place counts as a start tag, so the count never falls short.
    bool nestsWithin (const char* p, const char* end, int limit) noexcept
    {
        int depth = 0;

        while (p < end)
        {
            if (*p != '<')
            {
                ++p;
                continue;
            }

            const char* next = nullptr;

            if (startsWith (p, end, "<!--"))
                next = findPast (p + 4, end, "-->");
            else if (startsWith (p, end, "<![CDATA["))
                next = findPast (p + 9, end, "]]>");
            else if (startsWith (p, end, "<?"))
                next = findPast (p + 2, end, "?>");
            else if (startsWith (p, end, "<!") || startsWith (p, end, "</"))
            {
                next = findPast (p + 2, end, ">");

                if (p[1] == '/')
                    --depth;
            }
            else
            {
                // A start tag: ends at '>' outside quoted values, or where
                // another '<' begins (the parser gives up on the tag there).
                const char* q = p + 1;
                bool afterEquals = false, selfClosing = false;

                for (; q < end && *q != '>' && *q != '<'; ++q)
                {
                    if ((*q == '"' || *q == '\'') && afterEquals)
                    {
                        const char* close = static_cast<const char*> (std::memchr (q + 1, *q, size_t (end - q - 1)));

                        if (close == nullptr)
                            return false;

                        q = close;
                        afterEquals = false;
                        continue;
                    }

                    if (*q == '=')
                        afterEquals = true;
                    else if (*q != ' ' && *q != '\t' && *q != '\r' && *q != '\n')
                        afterEquals = false;
                }

                if (q < end && *q == '>')
                {
                    selfClosing = q[-1] == '/' && q - 1 > p + 1;
                    next = q + 1;
                }
                else
                {
                    next = q;   // another '<' or the end: counted as open
                }

                if (! selfClosing && ++depth > limit)
                    return false;
            }

            if (next == nullptr)
                return false;   // unterminated: the parser would fail anyway

            p = next;
        }

        return true;
    }

    // An element's whole text: all its text content, untrimmed.
    std::string wholeText (const juce::XmlElement& element)
    {
        return element.getAllSubText().toStdString();
    }

    bool isAsciiSpace (char c) noexcept
    {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    }

    const juce::XmlElement* replyDict (const juce::XmlElement* reply)
    {
        return reply == nullptr ? nullptr : reply->getChildByName ("dict");
    }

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
    putLittleEndian32 (request, uint32_t (headerSize + body.size()));
    putLittleEndian32 (request, plistVersion);
    putLittleEndian32 (request, plistMessageType);
    putLittleEndian32 (request, plistTag);
    return request + body;
}

int64_t UsbmuxClient::replyBodyLength (const uint8_t header[headerSize]) noexcept
{
    const auto length = readLittleEndian32 (header);

    if (length < headerSize + 1 || length > maxReplyLength
        || readLittleEndian32 (header + 4) != plistVersion
        || readLittleEndian32 (header + 8) != plistMessageType
        || readLittleEndian32 (header + 12) != plistTag)
        return -1;

    return int64_t (length - headerSize);
}

bool UsbmuxClient::isSafeToParse (const char* body, size_t size) noexcept
{
    const char* end = body + size;

    return std::memchr (body, 0, size) == nullptr
        && ! declaresEntities (body, end)
        && ! hasProcessingInstruction (body, end)
        && ! hasUnsafeReference (body, end)
        && isValidUtf8 (body, size)
        && nestsWithin (body, end, maxReplyDepth);
}

std::unique_ptr<juce::XmlElement> UsbmuxClient::parseReply (const char* body, size_t size)
{
    if (! isSafeToParse (body, size))
        return {};

    // No input source: the parser must never open a file an external
    // declaration names.
    juce::XmlDocument document (juce::String::fromUTF8 (body, int (size)));
    auto root = document.getDocumentElement();

    // Every child the framework lists counts, text ones included.
    if (root == nullptr || ! root->hasTagName ("plist") || root->getNumChildElements() != 1
        || ! root->getFirstChildElement()->hasTagName ("dict"))
        return {};

    return root;
}

std::unique_ptr<juce::XmlElement> UsbmuxClient::exchangePlist (int64_t socket, const std::string& messagePart,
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

const juce::XmlElement* UsbmuxClient::plistDictValue (const juce::XmlElement* element, const char* key)
{
    if (element == nullptr || ! element->hasTagName ("dict"))
        return nullptr;

    const juce::XmlElement* found = nullptr;
    auto* child = element->getFirstChildElement();

    if (child == nullptr)
        return nullptr;

    while (child != nullptr)
    {
        auto* value = child->getNextElement();

        if (! child->hasTagName ("key") || value == nullptr)
            return nullptr;

        if (wholeText (*child) == key)
        {
            if (found != nullptr)
                return nullptr;

            found = value;
        }

        child = value->getNextElement();
    }

    return found;
}

int64_t UsbmuxClient::plistInteger (const juce::XmlElement* element)
{
    if (element == nullptr || ! element->hasTagName ("integer"))
        return -1;

    const auto text = wholeText (*element);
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

        if (value > 4294967295ll)
            return -1;
    }

    return value;
}

int64_t UsbmuxClient::findUsbDeviceId (const juce::XmlElement& reply)
{
    auto* list = plistDictValue (replyDict (&reply), "DeviceList");

    if (list == nullptr || ! list->hasTagName ("array"))
        return -2;

    int64_t result = -3;

    for (auto* entry = list->getFirstChildElement(); entry != nullptr; entry = entry->getNextElement())
    {
        auto* type = plistDictValue (plistDictValue (entry, "Properties"), "ConnectionType");

        if (type == nullptr || ! type->hasTagName ("string") || wholeText (*type) != "USB")
            continue;

        const auto id = plistInteger (plistDictValue (entry, "DeviceID"));

        if (id < 1)
            return -2;

        if (result != -3)
            return -4;

        result = id;
    }

    return result;
}

int UsbmuxClient::connectReplyCode (const juce::XmlElement* reply)
{
    auto* dict = replyDict (reply);
    const auto n = plistInteger (plistDictValue (dict, "Number"));

    if (n < 0)
        return -8;

    if (n == 2)
        return -3;

    if (n > 0)
        return -5;

    auto* type = plistDictValue (dict, "MessageType");
    return type != nullptr && type->hasTagName ("string") && wholeText (*type) == "Result" ? 0 : -8;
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

    const auto s2 = open (&stop);

    if (s2 < 0)
        return -1;

    int result = -8;

    try
    {
        const auto reply = exchangePlist (s2, connectPart (uint32_t (code), portNumber), &stop);

        if (reply != nullptr)
            result = connectReplyCode (reply.get());
    }
    catch (...)
    {
        result = -8;
    }

    if (result != 0)
    {
        closeService (s2);
        return result;
    }

    return s2;
}

int64_t UsbmuxClient::connectToApp (const std::atomic<bool>& stop)
{
    return connectToDevicePort (openLocalService, appPortNumber, stop);
}

} // namespace cw
