#pragma once

// Writes a read property list back as libplist-style XML, and compares two
// trees, for the reply fuzzer's round trip: what the reader accepted must
// read back from its own encoding as the same values. Iterative, like the
// reader, so a tree at the depth bound costs no recursion.
#include "link/PlistReader.h"

#include <string>
#include <string_view>
#include <vector>

namespace plistencode
{

inline void appendEscaped (std::string& out, std::string_view text)
{
    for (const char c : text)
    {
        switch (c)
        {
            case '&':  out += "&amp;"; break;
            case '<':  out += "&lt;"; break;
            case '\r': out += "&#13;"; break;   // a literal CR would read back as LF
            default:   out.push_back (c); break;
        }
    }
}

inline std::string encode (const cw::PlistTree& tree)
{
    using cw::PlistKind;
    using cw::PlistNode;

    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";
    std::vector<uint32_t> open;

    auto name = [&tree] (uint32_t i) { return std::string (cw::PlistReader::detail::nameOf (tree.nodes[i].kind)); };
    auto close = [&] { out += "</" + name (open.back()) + ">\n"; open.pop_back(); };

    // Nodes are in document order: before each, close what it is not inside.
    for (uint32_t i = 0; i < tree.nodes.size(); ++i)
    {
        const auto& node = tree.nodes[i];

        while (! open.empty() && open.back() != node.parent)
            close();

        const auto tag = name (i);
        const auto attributes = node.kind == PlistKind::plist ? std::string (" version=\"1.0\"") : std::string();

        if (node.kind == PlistKind::trueValue || node.kind == PlistKind::falseValue)
        {
            out += "<" + tag + "/>\n";
        }
        else if (cw::PlistReader::detail::isContainer (node.kind))
        {
            if (node.firstChild == PlistNode::noNode)
            {
                out += "<" + tag + attributes + "/>\n";
            }
            else
            {
                out += "<" + tag + attributes + ">\n";
                open.push_back (i);
            }
        }
        else
        {
            out += "<" + tag + ">";
            appendEscaped (out, std::string_view (tree.text).substr (node.textBegin, node.textSize));
            out += "</" + tag + ">\n";
        }
    }

    while (! open.empty())
        close();

    return out;
}

// Same elements in the same places with the same texts.
inline bool sameValues (const cw::PlistTree& a, const cw::PlistTree& b)
{
    if (a.nodes.size() != b.nodes.size())
        return false;

    for (size_t i = 0; i < a.nodes.size(); ++i)
    {
        const auto& x = a.nodes[i];
        const auto& y = b.nodes[i];

        if (x.kind != y.kind || x.parent != y.parent || x.firstChild != y.firstChild || x.nextSibling != y.nextSibling
            || std::string_view (a.text).substr (x.textBegin, x.textSize) != std::string_view (b.text).substr (y.textBegin, y.textSize))
            return false;
    }

    return true;
}

} // namespace plistencode
