// The usbmux client's wire format, its reply reader and reply rules, on
// bytes and read replies, without a service.
#include "FakeUsbmuxService.h"
#include "ReplyBodies.h"

#include "link/UsbmuxClient.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace
{

using namespace cw;
using Service = linktest::FakeUsbmuxService;

// Copies four bytes in the machine's own byte order, with no need for alignment. The caller keeps
// offset + 4 within the string.
uint32_t u32At (const std::string& s, size_t offset)
{
    uint32_t v = 0;
    std::memcpy (&v, s.data() + offset, 4);
    return v;
}

// Takes the client's own path for a reply body and gives null when it is refused. The size is
// passed along, so a byte 0 does not mark the end.
std::unique_ptr<PlistTree> parse (const std::string& body)
{
    return UsbmuxClient::parseReply (body.data(), body.size());
}

// Runs the reader by itself. Its Result carries the depth reached even when tree is null, which
// the nesting test relies on.
PlistReader::Result read (const std::string& body)
{
    return PlistReader::read (body.data(), body.size());
}

// The length field counts the header too: 277 bytes of text and 16 of header make 293. The other
// three 32-bit fields are version 1, type 8 for a property list and tag 1, the values that the
// reply rules also ask for.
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

// The service wants the port in network byte order but gets it as a plain integer, so the bytes
// are swapped beforehand: 47371 is 0xB90B, swapped 0x0BB9, which is 3001.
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
    // The result is the body length, the length field less 16, or -1. At least one byte of body is
    // needed, so 17 gives 1 and 16 is refused; 1048576 is the largest total, giving 1048560.
    // Version, type and tag must be 1, 8 and 1. 0xFFFFFFFF must not pass as a negative or wrapped
    // length.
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
    // plistHead, goodDict and the end tag make an accepted body, so a row that adds one thing to
    // them shows that this thing is refused.
    const std::string plistHead = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
    const std::string goodDict = "<dict><key>Number</key><integer>0</integer></dict>";
    struct Row { const char* name; std::string body; bool accepted; };
    // The bytes C4 B1 are U+0131, a dotless i that some case-insensitive comparisons take for I.
    // C0 AF is an overlong form of the slash and ED A0 80 the surrogate U+D800, both invalid in
    // UTF-8. The byte 0 goes in at offset 10, inside the XML declaration. The unended reference
    // stops the body in mid-reference, where reading on would leave the buffer.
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

// These rows go to the reader directly, so a verdict is its own and not that of a check made
// before it in parseReply.
TEST (UsbmuxReply, TheReaderTakesThePropertyListSubsetAndNothingElse)
{
    const std::string head = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
    const std::string goodDict = "<dict><key>Number</key><integer>0</integer></dict>";
    struct Row { const char* name; std::string body; bool accepted; };
    // Many refused rows are legal XML: comments, CDATA and further attributes have no place in
    // this subset. Names and the x of a hexadecimal reference are case-sensitive, and the
    // eight-digit reference is refused for its length although its value, 65, is an ordinary A. An
    // end tag after true is allowed as long as nothing stands between.
    const Row rows[] = {
        { "every element kind", head + "<dict><key>a</key><array><string>s</string><integer>1</integer><real>1.5</real>"
                                       "<true/><false/><data>AA==</data><date>2027-01-01T00:00:00Z</date><dict/><array/></array>"
                                       "<key>b</key><true></true></dict></plist>", true },
        { "no declaration, no version", "<plist>" + goodDict + "</plist>", true },
        { "single-quoted version, spaces in tags", "<plist version = '1.0' >\n<dict >" "<key>Number</key><integer>0</integer></dict ></plist >", true },
        { "CR LF line ends", "<?xml version=\"1.0\"?>\r\n<plist>\r\n" + goodDict + "\r\n</plist>\r\n", true },
        { "a comment", head + "<!-- c -->" + goodDict + "</plist>", false },
        { "CDATA", head + "<dict><key><![CDATA[Number]]></key><integer>0</integer></dict></plist>", false },
        { "an attribute on dict", head + "<dict a=\"1\"><key>Number</key><integer>0</integer></dict></plist>", false },
        { "another attribute on plist", "<plist version=\"1.0\" v=\"2\">" + goodDict + "</plist>", false },
        { "version twice", "<plist version=\"1.0\" version=\"1.0\">" + goodDict + "</plist>", false },
        { "unquoted version", "<plist version=1.0>" + goodDict + "</plist>", false },
        { "comment before the quote", "<plist version=<!---->\"1.0\">" + goodDict + "</plist>", false },
        { "an unknown element", head + "<dict><key>a</key><b/></dict></plist>", false },
        { "a mismatched end tag", head + "<dict><key>Number</key><integer>0</string></dict></plist>", false },
        { "an element inside text", head + "<dict><key>Num<true/>ber</key><integer>0</integer></dict></plist>", false },
        { "text in an array", head + "<dict><key>a</key><array>x</array></dict></plist>", false },
        { "a reference in a dict", head + "<dict>&amp;<key>a</key><true/></dict></plist>", false },
        { "text in true", head + "<dict><key>a</key><true>yes</true></dict></plist>", false },
        { "plist inside a dict", head + "<dict><key>a</key><plist/></dict></plist>", false },
        { "a second document element", head + goodDict + "</plist><plist/>", false },
        { "text after the document", head + goodDict + "</plist>x", false },
        { "a document type after the element", head + goodDict + "</plist><!DOCTYPE plist>", false },
        { "a lower-case document type", "<!doctype plist>" + head + goodDict + "</plist>", false },
        { "a declaration after the document type", "<!DOCTYPE plist>" + head + goodDict + "</plist>", false },
        { "upper-case named reference", head + "<dict><key>&AMP;</key><true/></dict></plist>", false },
        { "upper-case hexadecimal mark", head + "<dict><key>&#X41;</key><true/></dict></plist>", false },
        { "eight-digit reference", head + "<dict><key>&#00000065;</key><true/></dict></plist>", false },
        { "unclosed", head + "<dict>", false },
    };

    for (const auto& row : rows)
        EXPECT_EQ (read (row.body).tree != nullptr, row.accepted) << row.name;

    // Texts decode as an XML parser decodes them.
    const auto decoded = read (head + "<dict><key>&lt;&amp;&gt;&quot;&apos;&#65;&#x42;&#xe9;&#8364;</key>"
                                      "<string> a\r\nb\rc </string></dict></plist>").tree;
    ASSERT_NE (decoded, nullptr);
    const auto key = PlistElement (*decoded, 0).firstChild().firstChild();
    // References decode to UTF-8: 65 and hexadecimal 42 are A and B, hexadecimal e9 is the two
    // bytes C3 A9, and 8364, the euro sign, the three bytes E2 82 AC.
    EXPECT_EQ (key.text(), "<&>\"'AB\xC3\xA9\xE2\x82\xAC");
    // CR LF and a lone CR both become one LF, while the spaces at either end stay.
    EXPECT_EQ (key.next().text(), " a\nb\nc ");
}

TEST (UsbmuxReply, NestingStopsAtTheBoundWhateverTheInput)
{
    // levels counts the plist element itself, so a value of 3 gives a plist around two arrays.
    auto arrays = [] (int levels)
    {
        std::string s = "<plist>";
        for (int i = 1; i < levels; ++i)
            s += "<array>";
        for (int i = 1; i < levels; ++i)
            s += "</array>";
        return s + "</plist>";
    };

    const auto deepest = read (arrays (PlistReader::maxDepth));
    EXPECT_NE (deepest.tree, nullptr);
    EXPECT_EQ (deepest.depth, PlistReader::maxDepth);
    const auto deeper = read (arrays (PlistReader::maxDepth + 1));
    EXPECT_EQ (deeper.tree, nullptr);
    // The depth stays at maxDepth and not one more: the reader refuses the element before it goes
    // down into it.
    EXPECT_EQ (deeper.depth, PlistReader::maxDepth);
    // A plain device list reaches level 6, so a maxDepth below 6 would refuse ordinary replies.
    EXPECT_EQ (read (Service::deviceList (Service::usbDevice ("7"))).depth, 6);

    // Whole-size hostile bodies are refused on a thread with the default
    // stack, within the bound, and so is their tree's freeing.
    for (const auto& hostile : replybodies::hostileReplies())
    {
        const auto body = replybodies::repeated (hostile.head, hostile.unit, UsbmuxClient::maxReplyLength - UsbmuxClient::headerSize);
        PlistReader::Result result;
        bool refused = false;
        // The tree from parse is a temporary, so it would be freed on this thread's stack as well.
        // join comes before the results are read and keeps the captured references valid.
        std::thread ([&] { result = read (body); refused = parse (body) == nullptr; }).join();
        EXPECT_TRUE (refused) << hostile.name;
        EXPECT_EQ (result.tree, nullptr) << hostile.name;
        EXPECT_LE (result.depth, PlistReader::maxDepth) << hostile.name;
    }

    // A wide reply of the whole size is read and freed flat.
    std::string wide = "<plist><dict><key>a</key><array>";
    // The closing tags take 23 bytes; the 30 held back cover them and keep the body within the
    // limit.
    wide = replybodies::repeated (wide, "<true/>", UsbmuxClient::maxReplyLength - UsbmuxClient::headerSize - 30) + "</array></dict></plist>";
    bool accepted = false;
    std::thread ([&] { accepted = parse (wide) != nullptr; }).join();
    EXPECT_TRUE (accepted);
}

TEST (UsbmuxReply, DictLookupAndIntegers)
{
    auto dict = [] (const std::string& inner) { return parse ("<plist><dict>" + inner + "</dict></plist>"); };
    auto value = [] (const std::unique_ptr<PlistTree>& reply, const char* key)
    {
        return UsbmuxClient::plistDictValue (reply == nullptr ? PlistElement() : PlistElement (*reply, 0).firstChild(), key);
    };

    // A repeated key has no value at all, neither the first nor the last, so the answer does not
    // depend on which one a lookup meets first.
    auto twice = dict ("<key>A</key><integer>1</integer><key>A</key><integer>2</integer>");
    EXPECT_FALSE (value (twice, "A"));
    // A key without a value makes the whole dict unusable: A is not found either, though its pair
    // is complete.
    auto odd = dict ("<key>A</key><integer>1</integer><key>B</key>");
    EXPECT_FALSE (value (odd, "A"));
    auto nonKey = dict ("<string>A</string><integer>1</integer>");
    EXPECT_FALSE (value (nonKey, "A"));
    auto spaced = dict ("<key> A</key><integer>1</integer><key>B</key><integer>2</integer>");
    EXPECT_FALSE (value (spaced, "A"));
    ASSERT_TRUE (value (spaced, "B"));
    EXPECT_EQ (UsbmuxClient::plistInteger (value (spaced, "B")), 2);
    EXPECT_FALSE (UsbmuxClient::plistDictValue ({}, "A"));

    struct Row { const char* element; int64_t expected; };
    // Valid values run from 0 to 4294967295, so the int64_t result has room for -1 as the sign of
    // refusal. Spaces around the digits and leading zeros are allowed; a sign, a space between
    // digits, no digits or an element other than integer is not. 4294967296 is one past the end,
    // and the longer number would overflow even 64 bits if added up unchecked.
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
    // A positive result is the device's ID; -2 means a reply that breaks the rules, -3 no USB
    // device, -4 more than one. Network devices are passed over, so 3 on the network and 9 on USB
    // gives 9. A bad first ID gives -2 even with a second USB device behind it.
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
    // Number 0 is success, 2 becomes -3 and 3 becomes -5; -8 stands for a reply that cannot be
    // read as a result. The message type is compared with its case, so "result" with number 0 is
    // still refused.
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
    // Null is accepted, so what parse gives for a refused body can be passed straight in, as the
    // loop above does without a check.
    EXPECT_EQ (UsbmuxClient::connectReplyCode (nullptr), -8);
}

// usbmuxd 1.1.1's replies as libplist writes them, byte for byte.
TEST (UsbmuxReply, RealDaemonRepliesGiveTheirVerdicts)
{
    namespace rb = replybodies;
    // Picks the function that judges the row, since the two read different keys and give -3 for
    // different reasons.
    enum Kind { list, connect };
    struct Row { const char* name; std::string body; Kind kind; int64_t expected; };
    const Row rows[] = {
        { "one USB device", rb::deviceList (rb::usbEntry (7)), list, 7 },
        { "a network device only", rb::deviceList (rb::networkEntry (3)), list, -3 },
        { "a network device and a USB one", rb::deviceList (rb::networkEntry (3) + rb::usbEntry (12)), list, 12 },
        { "no device", rb::deviceList (""), list, -3 },
        { "connected", rb::connectResult (0), connect, 0 },
        { "device not found", rb::connectResult (2), connect, -3 },
        { "port refused", rb::connectResult (3), connect, -5 },
    };

    for (const auto& row : rows)
    {
        const auto reply = parse (row.body);
        ASSERT_NE (reply, nullptr) << row.name;
        EXPECT_EQ (row.kind == list ? UsbmuxClient::findUsbDeviceId (*reply) : UsbmuxClient::connectReplyCode (reply.get()),
                   row.expected) << row.name;
    }

    const std::string prolog = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n<dict>\n\t<key>";
    // rfind with position 0 matches only at the very start. It pins the line breaks and the tab
    // that libplist writes, so the rows keep testing white space between elements.
    EXPECT_EQ (rows[0].body.rfind (prolog, 0), 0u);
}

} // namespace
