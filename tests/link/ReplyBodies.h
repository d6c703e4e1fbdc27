#pragma once

// Service reply bodies shared by the usbmux tests and the reply fuzzer's
// seed maker: what usbmuxd 1.1.1 sends (libplist's XML, byte for byte) and
// what a hostile process listening in its place might send.
#include <cstddef>
#include <string>
#include <vector>

namespace replybodies
{

inline std::string libplist (const std::string& dictContent)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n" + dictContent + "</dict>\n</plist>\n";
}

// One ListDevices entry as usbmuxd builds it for a USB device.
inline std::string usbEntry (unsigned id, const std::string& serial = "00008110000A1B2C3D4E5F60")
{
    const auto n = std::to_string (id);
    return "\t\t<dict>\n"
           "\t\t\t<key>DeviceID</key>\n\t\t\t<integer>" + n + "</integer>\n"
           "\t\t\t<key>MessageType</key>\n\t\t\t<string>Attached</string>\n"
           "\t\t\t<key>Properties</key>\n\t\t\t<dict>\n"
           "\t\t\t\t<key>ConnectionSpeed</key>\n\t\t\t\t<integer>480000000</integer>\n"
           "\t\t\t\t<key>ConnectionType</key>\n\t\t\t\t<string>USB</string>\n"
           "\t\t\t\t<key>DeviceID</key>\n\t\t\t\t<integer>" + n + "</integer>\n"
           "\t\t\t\t<key>LocationID</key>\n\t\t\t\t<integer>336592896</integer>\n"
           "\t\t\t\t<key>ProductID</key>\n\t\t\t\t<integer>4776</integer>\n"
           "\t\t\t\t<key>SerialNumber</key>\n\t\t\t\t<string>" + serial + "</string>\n"
           "\t\t\t</dict>\n"
           "\t\t</dict>\n";
}

// A device attached over the network, with its address as data.
inline std::string networkEntry (unsigned id)
{
    const auto n = std::to_string (id);
    return "\t\t<dict>\n"
           "\t\t\t<key>DeviceID</key>\n\t\t\t<integer>" + n + "</integer>\n"
           "\t\t\t<key>MessageType</key>\n\t\t\t<string>Attached</string>\n"
           "\t\t\t<key>Properties</key>\n\t\t\t<dict>\n"
           "\t\t\t\t<key>ConnectionType</key>\n\t\t\t\t<string>Network</string>\n"
           "\t\t\t\t<key>DeviceID</key>\n\t\t\t\t<integer>" + n + "</integer>\n"
           "\t\t\t\t<key>EscapedFullServiceName</key>\n\t\t\t\t<string>a1:b2:c3:d4:e5:f6@fe80::a1b2:c3ff:fed4:e5f6._apple-mobdev2._tcp.local.</string>\n"
           "\t\t\t\t<key>InterfaceIndex</key>\n\t\t\t\t<integer>4</integer>\n"
           "\t\t\t\t<key>NetworkAddress</key>\n\t\t\t\t<data>\n\t\t\t\tHB4AAAAAAAD+gAAAAAAAAKGyw//+1OX2BAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n\t\t\t\tAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n\t\t\t\t</data>\n"
           "\t\t\t\t<key>SerialNumber</key>\n\t\t\t\t<string>00008110000A1B2C3D4E5F60</string>\n"
           "\t\t\t</dict>\n"
           "\t\t</dict>\n";
}

inline std::string deviceList (const std::string& entries)
{
    return libplist ("\t<key>DeviceList</key>\n" + (entries.empty() ? std::string ("\t<array/>\n") : "\t<array>\n" + entries + "\t</array>\n"));
}

inline std::string connectResult (unsigned number)
{
    return libplist ("\t<key>MessageType</key>\n\t<string>Result</string>\n"
                     "\t<key>Number</key>\n\t<integer>" + std::to_string (number) + "</integer>\n");
}

// `head`, then copies of `unit` while they fit in `bytes`.
inline std::string repeated (const std::string& head, const std::string& unit, size_t bytes)
{
    std::string body = head;
    body.reserve (bytes);

    while (body.size() + unit.size() <= bytes)
        body += unit;

    return body;
}

struct Hostile
{
    const char* name;
    std::string head, unit;
};

// Units that nest one level each in a parser that skips a comment, an
// instruction or CDATA between '=' and the quote, and whose quoted value
// or skipped part holds what a scan would take for an end tag; then deep
// nesting of the service's own elements.
inline std::vector<Hostile> hostileReplies()
{
    const std::string prolog = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";
    return {
        { "comment before the quote", "<plist>", "<a b=<!---->'</>'>" },
        { "spaced comment before the quote", "<plist>", "<a b = <!-- x --> \"</>\">" },
        { "instruction before the quote", "<plist>", "<a b=<?x?>'</>'>" },
        { "CDATA before the quote", "<plist>", "<a b=<![CDATA[x]]>'</>'>" },
        { "comment holding an end tag", "<plist>", "<a b=<!-- </a> -->'x'>" },
        { "service element names", prolog + "<dict>", "<dict b=<!---->'</>'>" },
        { "plain deep arrays", prolog, "<array>" },
        { "deep dicts behind keys", prolog + "<dict>", "<key>k</key><dict>" },
    };
}

} // namespace replybodies
