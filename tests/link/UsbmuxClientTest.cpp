// The usbmux client's wire format and reply rules, on bytes and parsed
// replies, without a service.
#include "FakeUsbmuxService.h"

#include "link/UsbmuxClient.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace
{

using namespace cw;
using Service = linktest::FakeUsbmuxService;

uint32_t u32At (const std::string& s, size_t offset)
{
    uint32_t v = 0;
    std::memcpy (&v, s.data() + offset, 4);
    return v;
}

std::unique_ptr<juce::XmlElement> parse (const std::string& body)
{
    return UsbmuxClient::parseReply (body.data(), body.size());
}

TEST (UsbmuxRequest, ListDevicesIsTheHeaderAndOneLineOfText)
{
    const auto request = UsbmuxClient::buildRequest (UsbmuxClient::listDevicesPart());
    const std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
        "<key>ClientVersionString</key><string>Morvanix</string>"
        "<key>ProgName</key><string>Morvanix</string>"
        "<key>kLibUSBMuxVersion</key><integer>3</integer>"
        "<key>MessageType</key><string>ListDevices</string></dict></plist>";

    ASSERT_EQ (text.size(), 277u);
    ASSERT_EQ (request.size(), 293u);
    EXPECT_EQ (u32At (request, 0), 293u);
    EXPECT_EQ (u32At (request, 4), 1u);
    EXPECT_EQ (u32At (request, 8), 8u);
    EXPECT_EQ (u32At (request, 12), 1u);
    EXPECT_EQ (request.substr (16), text);
}

TEST (UsbmuxRequest, ConnectCarriesTheDeviceAndTheSwappedPort)
{
    const auto request = UsbmuxClient::buildRequest (UsbmuxClient::connectPart (7, UsbmuxClient::appPortNumber));
    EXPECT_EQ (u32At (request, 0), request.size());
    EXPECT_NE (request.find ("<key>MessageType</key><string>Connect</string><key>DeviceID</key><integer>7</integer>"
                             "<key>PortNumber</key><integer>3001</integer></dict></plist>"), std::string::npos);
    EXPECT_EQ (UsbmuxClient::appPortNumber, uint16_t ((47371 >> 8) | ((47371 & 0xFF) << 8)));
}

TEST (UsbmuxReply, HeaderRules)
{
    struct Row { uint32_t length, version, type, tag; int64_t expected; };
    const Row rows[] = {
        { 17, 1, 8, 1, 1 }, { 16, 1, 8, 1, -1 }, { 1048576, 1, 8, 1, 1048560 }, { 1048577, 1, 8, 1, -1 },
        { 100, 0, 8, 1, -1 }, { 100, 1, 7, 1, -1 }, { 100, 1, 8, 2, -1 }, { 0xFFFFFFFF, 1, 8, 1, -1 },
    };

    for (const auto& row : rows)
    {
        uint8_t h[16];
        std::memcpy (h, &row.length, 4);
        std::memcpy (h + 4, &row.version, 4);
        std::memcpy (h + 8, &row.type, 4);
        std::memcpy (h + 12, &row.tag, 4);
        EXPECT_EQ (UsbmuxClient::replyBodyLength (h), row.expected) << row.length << " " << row.tag;
    }
}

TEST (UsbmuxReply, BodiesRefusedOrAcceptedBeforeAndByTheParser)
{
    const std::string plistHead = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
    const std::string goodDict = "<dict><key>Number</key><integer>0</integer></dict>";
    struct Row { const char* name; std::string body; bool accepted; };
    const Row rows[] = {
        { "usbmuxd style", Service::connectResult ("0"), true },
        { "one line", plistHead + goodDict + "</plist>", true },
        { "one byte", "x", false },
        { "entity in a comment", plistHead + "<!-- <!ENTITY x \"y\"> -->" + goodDict + "</plist>", false },
        { "lower-case entity", "<!DOCTYPE p [<!entity a \"b\">]><plist>" + goodDict + "</plist>", false },
        { "entity, dotless i", "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENT\xC4\xB1TY a \"<dict/>\">]><plist>&a;</plist>", false },
        { "internal subset", "<!DOCTYPE plist [ ]><plist>" + goodDict + "</plist>", false },
        { "byte 0", std::string (plistHead + goodDict + "</plist>").insert (10, 1, '\0'), false },
        { "instruction inside text", plistHead + "<dict><key>Devi<?x?>ceList</key><integer>0</integer></dict></plist>", false },
        { "instruction between elements", plistHead + "<?x?>" + goodDict + "</plist>", false },
        { "named and numeric references", plistHead + "<dict><key>&lt;&amp;&#65;&#x42;</key><integer>0</integer></dict></plist>", true },
        { "unknown entity holding markup", plistHead + "<dict>&<key>A</key>;<integer>0</integer></dict></plist>", false },
        { "unended hex reference", plistHead + "<dict><key>&#x3c", false },
        { "reference to character 0", plistHead + "<dict><key>&#0;</key><integer>0</integer></dict></plist>", false },
        { "invalid UTF-8", plistHead + "<dict><key>\xC0\xAF</key><integer>0</integer></dict></plist>", false },
        { "surrogate", plistHead + "<dict><key>\xED\xA0\x80</key><integer>0</integer></dict></plist>", false },
        { "not a plist", "<?xml version=\"1.0\"?><plist2>" + goodDict + "</plist2>", false },
        { "two children", plistHead + goodDict + goodDict + "</plist>", false },
        { "text beside the dict", plistHead + goodDict + "text</plist>", false },
        { "an array instead", plistHead + "<array/></plist>", false },
        { "malformed", plistHead + "<dict><key>a</key>", false },
    };

    for (const auto& row : rows)
        EXPECT_EQ (parse (row.body) != nullptr, row.accepted) << row.name;
}

TEST (UsbmuxReply, NestingIsCountedAsTheParserRecurses)
{
    auto nested = [] (int levels, const std::string& open, const std::string& close)
    {
        std::string s = "<plist><dict>";
        for (int i = 2; i < levels; ++i)
            s += open;
        for (int i = 2; i < levels; ++i)
            s += close;
        return s + "</dict></plist>";
    };

    EXPECT_TRUE (UsbmuxClient::isSafeToParse (nested (64, "<a>", "</a>").data(), nested (64, "<a>", "</a>").size()));
    const auto deep = nested (65, "<a>", "</a>");
    EXPECT_FALSE (UsbmuxClient::isSafeToParse (deep.data(), deep.size()));

    // What the scan must skip and what it must still count.
    struct Row { const char* name; std::string body; bool safe; };
    const Row rows[] = {
        { "self-closing tags", nested (200, "<a/>", ""), true },
        { "tags in comments", "<plist>" + std::string ("<!--") + std::string (100, '<') + "a>-->" + "</plist>", true },
        { "tags in CDATA", "<plist><![CDATA[" + nested (100, "<a>", "") + "]]></plist>", true },
        { "tags in quoted values", "<plist a=\"" + nested (100, "<a>", "") + "\"></plist>", true },
        { "quote outside a value", nested (100, "<a \">", "") , false },
        { "a tag given up at '<'", nested (100, "<a <a>", ""), false },
        { "unterminated comment", "<plist><!-- ", false },
    };

    for (const auto& row : rows)
        EXPECT_EQ (UsbmuxClient::isSafeToParse (row.body.data(), row.body.size()), row.safe) << row.name;

    // A 1 MiB body nested to the limit of the header is refused before the
    // parser recurses, on a thread with the default stack.
    std::string huge = "<plist><dict>";
    while (huge.size() < 1048560 - 8)
        huge += "<a>";
    bool refused = false;
    std::thread ([&] { refused = parse (huge) == nullptr; }).join();
    EXPECT_TRUE (refused);
}

TEST (UsbmuxReply, DictLookupAndIntegers)
{
    auto dict = [] (const std::string& inner) { return parse ("<plist><dict>" + inner + "</dict></plist>"); };
    auto value = [] (const std::unique_ptr<juce::XmlElement>& reply, const char* key)
    {
        return UsbmuxClient::plistDictValue (reply == nullptr ? nullptr : reply->getChildByName ("dict"), key);
    };

    auto twice = dict ("<key>A</key><integer>1</integer><key>A</key><integer>2</integer>");
    EXPECT_EQ (value (twice, "A"), nullptr);
    auto odd = dict ("<key>A</key><integer>1</integer><key>B</key>");
    EXPECT_EQ (value (odd, "A"), nullptr);
    auto nonKey = dict ("<string>A</string><integer>1</integer>");
    EXPECT_EQ (value (nonKey, "A"), nullptr);
    auto spaced = dict ("<key> A</key><integer>1</integer><key>B</key><integer>2</integer>");
    EXPECT_EQ (value (spaced, "A"), nullptr);
    ASSERT_NE (value (spaced, "B"), nullptr);
    EXPECT_EQ (UsbmuxClient::plistInteger (value (spaced, "B")), 2);
    EXPECT_EQ (UsbmuxClient::plistDictValue (nullptr, "A"), nullptr);

    struct Row { const char* element; int64_t expected; };
    const Row rows[] = {
        { "<integer>0</integer>", 0 }, { "<integer> 12 </integer>", 12 }, { "<integer>007</integer>", 7 },
        { "<integer>4294967295</integer>", 4294967295ll }, { "<integer>4294967296</integer>", -1 },
        { "<integer>99999999999999999999999</integer>", -1 },
        { "<integer>+12</integer>", -1 }, { "<integer>12a</integer>", -1 }, { "<integer>1 2</integer>", -1 },
        { "<integer>-1</integer>", -1 }, { "<integer></integer>", -1 }, { "<string>12</string>", -1 },
    };

    for (const auto& row : rows)
        EXPECT_EQ (UsbmuxClient::plistInteger (value (dict (std::string ("<key>N</key>") + row.element), "N")), row.expected)
            << row.element;
}

TEST (UsbmuxReply, DeviceListVerdicts)
{
    struct Row { const char* name; std::string body; int64_t expected; };
    const Row rows[] = {
        { "one USB device", Service::deviceList (Service::usbDevice ("7")), 7 },
        { "network only", Service::deviceList (Service::usbDevice ("7", "Network")), -3 },
        { "empty list", Service::deviceList (""), -3 },
        { "two USB", Service::deviceList (Service::usbDevice ("7") + Service::usbDevice ("8")), -4 },
        { "network and USB", Service::deviceList (Service::usbDevice ("3", "Network") + Service::usbDevice ("9")), 9 },
        { "first ID 0", Service::deviceList (Service::usbDevice ("0") + Service::usbDevice ("8")), -2 },
        { "ID with spaces", Service::deviceList (Service::usbDevice (" 12 ")), 12 },
        { "ID +12", Service::deviceList (Service::usbDevice ("+12")), -2 },
        { "ID 12a", Service::deviceList (Service::usbDevice ("12a")), -2 },
        { "DeviceList twice", Service::plist ("<key>DeviceList</key><array/><key>DeviceList</key><array/>"), -2 },
        { "no DeviceList", Service::plist ("<key>Other</key><array/>"), -2 },
        { "DeviceList not an array", Service::plist ("<key>DeviceList</key><dict/>"), -2 },
    };

    for (const auto& row : rows)
    {
        const auto reply = parse (row.body);
        ASSERT_NE (reply, nullptr) << row.name;
        EXPECT_EQ (UsbmuxClient::findUsbDeviceId (*reply), row.expected) << row.name;
    }
}

TEST (UsbmuxReply, ConnectVerdicts)
{
    struct Row { std::string number, messageType; int expected; };
    const Row rows[] = {
        { "0", "Result", 0 }, { "0", "result", -8 }, { "2", "Result", -3 }, { "3", "Result", -5 },
        { "abc", "Result", -8 }, { " 0 ", "Result", 0 },
    };

    for (const auto& row : rows)
    {
        const auto reply = parse (Service::connectResult (row.number, row.messageType));
        EXPECT_EQ (UsbmuxClient::connectReplyCode (reply.get()), row.expected) << row.number << " " << row.messageType;
    }

    EXPECT_EQ (UsbmuxClient::connectReplyCode (parse (Service::plist ("<key>Number</key><integer>0</integer>")).get()), -8);
    EXPECT_EQ (UsbmuxClient::connectReplyCode (nullptr), -8);
}

} // namespace
