// Writes the reply fuzzer's whole-size seeds (header and body, up to the
// 1 MiB reply limit) into the folder given: too large to keep in the tree,
// made at build time from the same bodies the tests use.
#include "link/UsbmuxClient.h"
#include "tests/link/ReplyBodies.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace
{

std::string withHeader (const std::string& body)
{
    std::string reply;
    const uint32_t fields[] = { uint32_t (cw::UsbmuxClient::headerSize + body.size()), 1, 8, 1 };

    for (uint32_t v : fields)
        for (int i = 0; i < 4; ++i)
            reply.push_back (char (v >> (8 * i)));

    return reply + body;
}

bool write (const std::string& folder, const std::string& name, const std::string& body)
{
    const auto path = folder + "/" + name;
    auto* file = std::fopen (path.c_str(), "wb");

    if (file == nullptr)
        return false;

    const auto reply = withHeader (body);
    const bool ok = std::fwrite (reply.data(), 1, reply.size(), file) == reply.size();
    return std::fclose (file) == 0 && ok;
}

} // namespace

int main (int argc, char** argv)
{
    namespace rb = replybodies;

    if (argc != 2)
        return 2;

    const std::string folder = argv[1];
    constexpr size_t bodyLimit = cw::UsbmuxClient::maxReplyLength - cw::UsbmuxClient::headerSize;
    const std::string tail = "\t</array>\n</dict>\n</plist>\n";
    bool ok = true;

    // What usbmuxd 1.1.1 sends, byte for byte.
    ok = ok && write (folder, "usbmuxd_list_one", rb::deviceList (rb::usbEntry (7)));
    ok = ok && write (folder, "usbmuxd_list_network", rb::deviceList (rb::networkEntry (3)));
    ok = ok && write (folder, "usbmuxd_list_none", rb::deviceList (""));

    for (unsigned number : { 0u, 2u, 3u })
        ok = ok && write (folder, "usbmuxd_connect_" + std::to_string (number), rb::connectResult (number));

    // A list of as many attached devices as the limit holds: every entry
    // is read, the verdict is -4.
    std::string entries;
    const auto head = rb::deviceList ("X").substr (0, rb::deviceList ("X").find ("\t<array>") + 9);

    for (unsigned id = 1; head.size() + entries.size() + rb::usbEntry (id).size() + rb::networkEntry (id).size() + tail.size() <= bodyLimit; ++id)
        entries += (id % 2 == 0 ? rb::networkEntry (id) : rb::usbEntry (id));

    ok = ok && write (folder, "list_full", head + entries + tail);

    // One device whose serial number fills the rest.
    const auto one = rb::deviceList (rb::usbEntry (7, "S"));
    ok = ok && write (folder, "list_long_serial", rb::deviceList (rb::usbEntry (7, std::string (bodyLimit - one.size() + 1, 'A'))));

    // Nesting right at the bound, then whole-size hostile bodies.
    std::string atBound = "<plist version=\"1.0\">";
    for (int i = 1; i < cw::PlistReader::maxDepth; ++i)
        atBound += "<array>";
    for (int i = 1; i < cw::PlistReader::maxDepth; ++i)
        atBound += "</array>";
    ok = ok && write (folder, "arrays_at_bound", atBound + "</plist>");

    int n = 0;

    for (const auto& hostile : rb::hostileReplies())
        ok = ok && write (folder, "hostile_" + std::to_string (n++), rb::repeated (hostile.head, hostile.unit, bodyLimit));

    return ok ? 0 : 1;
}
