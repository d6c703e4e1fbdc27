#pragma once

#include "PlistReader.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace cw
{

// Our own small client of the local usbmux service: it lists the attached
// devices, picks the one on USB and asks the service to tunnel a second
// connection to the app's port. No state between calls.
// [link thread] every function; none throws. Results are a socket (never
// negative) or a negative link status code in one int64_t.
//
// Wire format (all little-endian): a 16-byte header of four uint32 --
// length (16 + body bytes), version 1, type 8 (property list), tag 1 --
// then a one-line UTF-8 property-list body.
namespace UsbmuxClient
{
    constexpr uint32_t headerSize = 16;
    constexpr uint32_t maxReplyLength = 1048576;   // header included
    constexpr uint32_t plistVersion = 1;
    constexpr uint32_t plistMessageType = 8;
    constexpr uint32_t plistTag = 1;

    static_assert (maxReplyLength - headerSize <= PlistReader::maxBytes, "every reply body fits the reader");

    // The app's port 47371 in network byte order read as a host integer:
    // what the service expects in PortNumber.
    constexpr uint16_t appPortNumber = 3001;

    // The whole of one exchange's reply, and the wait for the app's hello,
    // must arrive within this long (ns), however slowly it trickles in.
    constexpr uint64_t replyDeadlineNs = 2000000000ull;

    using OpenService = int64_t (*) (const std::atomic<bool>* stop);

    // The tunnelled socket to the app's port on the one USB device, or
    // -1, -2, -3, -4, -5, -8. `stop` ends every wait.
    int64_t connectToApp (const std::atomic<bool>& stop);

    // As connectToApp through `open` (a socket to the service or -1), for
    // device port `portNumber` as it goes into the request.
    int64_t connectToDevicePort (OpenService open, uint16_t portNumber, const std::atomic<bool>& stop);

    // A connected socket to the service, or -1.
    int64_t connectLocalService (const std::atomic<bool>* stop);

    // The request bytes (header and body) for a message part.
    std::string buildRequest (const std::string& messagePart);

    std::string listDevicesPart();
    std::string connectPart (uint32_t deviceId, uint16_t portNumber);

    // The body length a reply header announces, or -1 when the header
    // breaks a rule (length 17 to 1 MiB, version 1, type 8, tag 1).
    int64_t replyBodyLength (const uint8_t header[headerSize]) noexcept;

    // Tests run on a body before it is read: no byte 0, no entity
    // declaration ("<!ENTITY" in any ASCII case), valid UTF-8.
    bool isSafeToParse (const char* body, size_t size) noexcept;

    // The read reply, when the body passes isSafeToParse and reads as a
    // property list (PlistReader) whose `plist` holds exactly one element,
    // a `dict`. Out of memory gives null.
    std::unique_ptr<PlistTree> parseReply (const char* body, size_t size);

    // Sends the request for `messagePart` and reads and parses the reply,
    // which must come whole within replyDeadlineNs. Never reads past the
    // reply. Null when there is none.
    std::unique_ptr<PlistTree> exchangePlist (int64_t socket, const std::string& messagePart,
                                              const std::atomic<bool>* stop);

    // The value element for `key` in a `dict`, or none: missing or not a
    // dict, an odd pairing or a non-`key` where a key belongs, or the key
    // given twice.
    PlistElement plistDictValue (PlistElement element, const char* key);

    // An `integer` element's value 0 to 4294967295 (white space around the
    // digits allowed), or -1.
    int64_t plistInteger (PlistElement element);

    // The DeviceID of the one USB device in a device-list reply, or -2 (bad
    // list or ID), -3 (no USB device), -4 (two or more).
    int64_t findUsbDeviceId (const PlistTree& reply);

    // A connect reply's verdict: 0 connected, -3 (device not found), -5
    // (refused), -8 (malformed or none).
    int connectReplyCode (const PlistTree* reply);

    void closeService (int64_t socket);
}

} // namespace cw
