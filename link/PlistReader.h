#pragma once

// The reader of the usbmux service's replies: XML property lists as
// libplist writes them, read in one forward pass with a fixed-size stack of
// open elements, so neither its work nor its stack depth depends on what a
// hostile peer sends. It reads only the property-list subset (plist, dict,
// array, key, string, integer, real, true, false, data, date) and refuses
// everything else XML allows: comments, CDATA, processing instructions but
// the leading XML declaration, a document type with an internal subset,
// attributes but plist's version, unknown or mismatched tags, text beside
// elements, elements inside text, and anything nested deeper than maxDepth.
//
// Header only: the link's build lists just the usbmux client's source.
// [link thread] (and the tests and fuzzers); no state between calls.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace cw
{

enum class PlistKind : uint8_t
{
    plist, dict, array, key, string, integer, real, trueValue, falseValue, data, date
};

// One element. Elements are stored in document order; the links are
// indices into the tree's list (noNode: none), so freeing a tree is two
// flat frees whatever its shape.
struct PlistNode
{
    static constexpr uint32_t noNode = 0xFFFFFFFFu;

    PlistKind kind = PlistKind::plist;
    uint32_t parent = noNode;
    uint32_t firstChild = noNode;
    uint32_t nextSibling = noNode;
    uint32_t textBegin = 0;     // the element's decoded text, in PlistTree::text
    uint32_t textSize = 0;
};

// A read property list: nodes[0] is the plist element.
struct PlistTree
{
    std::vector<PlistNode> nodes;
    std::string text;
};

// A view of one element of a tree, or none (a default-constructed view).
class PlistElement
{
public:
    PlistElement() = default;
    PlistElement (const PlistTree& t, uint32_t i) noexcept : tree (i < t.nodes.size() ? &t : nullptr), index (i) {}

    explicit operator bool() const noexcept { return tree != nullptr; }

    // False for none.
    bool is (PlistKind kind) const noexcept { return tree != nullptr && node().kind == kind; }

    // The whole decoded text (references resolved, line ends as "\n");
    // empty for none and for the containers.
    std::string_view text() const noexcept
    {
        return tree == nullptr ? std::string_view() : std::string_view (tree->text).substr (node().textBegin, node().textSize);
    }

    PlistElement firstChild() const noexcept { return tree == nullptr ? PlistElement() : PlistElement (*tree, node().firstChild); }
    PlistElement next() const noexcept { return tree == nullptr ? PlistElement() : PlistElement (*tree, node().nextSibling); }

    int childCount() const noexcept
    {
        int n = 0;

        for (auto c = firstChild(); c; c = c.next())
            ++n;

        return n;
    }

private:
    const PlistNode& node() const noexcept { return tree->nodes[index]; }

    const PlistTree* tree = nullptr;
    uint32_t index = 0;
};

namespace PlistReader
{
    // Deepest nesting read, the plist element counting as 1. A device-list
    // reply nests 6 deep (plist, dict, array, entry dict, Properties dict,
    // string).
    constexpr int maxDepth = 16;

    // Longest input read: every offset fits the tree's 32-bit indices.
    constexpr size_t maxBytes = 1u << 20;

    struct Result
    {
        std::unique_ptr<PlistTree> tree;   // null: refused
        int depth = 0;                     // deepest nesting reached, 0 to maxDepth, also when refused
    };

    //==========================================================================
    namespace detail
    {
        inline bool isSpace (char c) noexcept
        {
            return c == ' ' || c == '\t' || c == '\n' || c == '\r';
        }

        inline bool isNameChar (char c) noexcept
        {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                || c == '_' || c == ':' || c == '.' || c == '-';
        }

        inline bool isContainer (PlistKind kind) noexcept
        {
            return kind == PlistKind::plist || kind == PlistKind::dict || kind == PlistKind::array;
        }

        // Elements whose content is text.
        inline bool holdsText (PlistKind kind) noexcept
        {
            return ! isContainer (kind) && kind != PlistKind::trueValue && kind != PlistKind::falseValue;
        }

        struct NameEntry { const char* name; PlistKind kind; };

        constexpr NameEntry names[] = {
            { "plist", PlistKind::plist },     { "dict", PlistKind::dict },       { "array", PlistKind::array },
            { "key", PlistKind::key },         { "string", PlistKind::string },   { "integer", PlistKind::integer },
            { "real", PlistKind::real },       { "true", PlistKind::trueValue },  { "false", PlistKind::falseValue },
            { "data", PlistKind::data },       { "date", PlistKind::date },
        };

        // nameOf indexes the table by kind.
        constexpr bool namesInKindOrder() noexcept
        {
            for (size_t i = 0; i < std::size (names); ++i)
                if (size_t (names[i].kind) != i)
                    return false;

            return std::size (names) == size_t (PlistKind::date) + 1;
        }

        static_assert (namesInKindOrder(), "one name per kind, in the kinds' order");

        inline bool kindOfName (std::string_view name, PlistKind& kind) noexcept
        {
            for (const auto& entry : names)
            {
                if (name == entry.name)
                {
                    kind = entry.kind;
                    return true;
                }
            }

            return false;
        }

        inline std::string_view nameOf (PlistKind kind) noexcept
        {
            return names[size_t (kind)].name;
        }

        inline void appendUtf8 (std::string& out, uint32_t c)
        {
            if (c < 0x80)
            {
                out.push_back (char (c));
            }
            else if (c < 0x800)
            {
                out.push_back (char (0xC0 | (c >> 6)));
                out.push_back (char (0x80 | (c & 0x3F)));
            }
            else if (c < 0x10000)
            {
                out.push_back (char (0xE0 | (c >> 12)));
                out.push_back (char (0x80 | ((c >> 6) & 0x3F)));
                out.push_back (char (0x80 | (c & 0x3F)));
            }
            else
            {
                out.push_back (char (0xF0 | (c >> 18)));
                out.push_back (char (0x80 | ((c >> 12) & 0x3F)));
                out.push_back (char (0x80 | ((c >> 6) & 0x3F)));
                out.push_back (char (0x80 | (c & 0x3F)));
            }
        }

        // The reference at p (just past its '&'): the five named ones in
        // lower case, or a numeric one (decimal, or hexadecimal after a
        // lower-case 'x') of 1 to 7 digits naming a character other than 0
        // and the surrogates, ended by ';'. Appends the character to `out`
        // (when not null) and returns the position past the ';', or null.
        inline const char* readReference (const char* p, const char* end, std::string* out)
        {
            struct Named { const char* text; char c; };
            constexpr Named named[] = { { "amp;", '&' }, { "lt;", '<' }, { "gt;", '>' }, { "quot;", '"' }, { "apos;", '\'' } };

            for (const auto& n : named)
            {
                const auto length = std::strlen (n.text);

                if (size_t (end - p) >= length && std::memcmp (p, n.text, length) == 0)
                {
                    if (out != nullptr)
                        out->push_back (n.c);

                    return p + length;
                }
            }

            if (p == end || *p != '#')
                return nullptr;

            ++p;
            const bool hex = p < end && *p == 'x';
            p += hex ? 1 : 0;

            uint32_t value = 0;
            int digits = 0;

            for (; p < end && *p != ';'; ++p, ++digits)
            {
                const char c = *p;
                int d = -1;

                if (c >= '0' && c <= '9')
                    d = c - '0';
                else if (hex && c >= 'a' && c <= 'f')
                    d = c - 'a' + 10;
                else if (hex && c >= 'A' && c <= 'F')
                    d = c - 'A' + 10;

                if (d < 0 || digits >= 7)
                    return nullptr;

                value = value * (hex ? 16u : 10u) + uint32_t (d);
            }

            if (p == end || digits == 0 || value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
                return nullptr;

            if (out != nullptr)
                appendUtf8 (*out, value);

            return p + 1;
        }

        // Position just past the first `word` at or after p, or null.
        inline const char* findPast (const char* p, const char* end, const char* word) noexcept
        {
            const auto n = std::strlen (word);

            for (; size_t (end - p) >= n; ++p)
                if (std::memcmp (p, word, n) == 0)
                    return p + n;

            return nullptr;
        }

        inline bool startsWith (const char* p, const char* end, const char* word) noexcept
        {
            const auto n = std::strlen (word);
            return size_t (end - p) >= n && std::memcmp (p, word, n) == 0;
        }

        inline const char* skipSpace (const char* p, const char* end) noexcept
        {
            while (p < end && isSpace (*p))
                ++p;

            return p;
        }

        // The prolog libplist writes: an optional XML declaration, then an
        // optional document type without an internal subset, white space
        // around them. Returns the position of the document element's '<',
        // or null.
        inline const char* readProlog (const char* p, const char* end) noexcept
        {
            p = skipSpace (p, end);

            if (startsWith (p, end, "<?xml") && end - p > 5 && (isSpace (p[5]) || p[5] == '?'))
            {
                const char* close = findPast (p + 5, end, "?>");

                if (close == nullptr || std::memchr (p + 5, '<', size_t (close - p - 5)) != nullptr)
                    return nullptr;

                p = skipSpace (close, end);
            }

            if (startsWith (p, end, "<!DOCTYPE") && end - p > 9 && isSpace (p[9]))
            {
                for (p += 9; p < end && *p != '>'; ++p)
                    if (*p == '[' || *p == '<')
                        return nullptr;

                if (p == end)
                    return nullptr;

                p = skipSpace (p + 1, end);
            }

            return p < end && *p == '<' ? p : nullptr;
        }

        // plist's version attribute at p (just past the name "version"):
        // optional white space, '=', optional white space, then a quoted
        // value without '<' whose references are valid. Position past the
        // closing quote, or null.
        inline const char* readVersionValue (const char* p, const char* end)
        {
            p = skipSpace (p, end);

            if (p == end || *p != '=')
                return nullptr;

            p = skipSpace (p + 1, end);

            if (p == end || (*p != '"' && *p != '\''))
                return nullptr;

            const char quote = *p++;

            while (p < end && *p != quote)
            {
                if (*p == '<')
                    return nullptr;

                if (*p == '&')
                {
                    p = readReference (p + 1, end, nullptr);

                    if (p == nullptr)
                        return nullptr;
                }
                else
                {
                    ++p;
                }
            }

            return p == end ? nullptr : p + 1;
        }
    }

    // Reads one property-list document from `size` bytes: one pass, each
    // byte looked at a bounded number of times, at most maxDepth elements
    // open. Throws only std::bad_alloc; what it allocates is proportional
    // to `size` (the text once, one node per element).
    inline Result read (const char* bytes, size_t size)
    {
        using namespace detail;

        Result result;

        if (bytes == nullptr || size == 0 || size > maxBytes)
            return result;

        const char* const end = bytes + size;
        const char* p = readProlog (bytes, end);

        if (p == nullptr)
            return result;

        auto tree = std::make_unique<PlistTree>();
        tree->text.reserve (size);

        // The open elements: the node and its last child so far.
        struct Open { uint32_t node, lastChild; };
        std::array<Open, size_t (maxDepth)> open {};
        int depth = 0;
        bool rootDone = false;

        auto refuse = [&result] { result.tree.reset(); return std::move (result); };

        while (p < end)
        {
            if (rootDone)
            {
                // Only white space after the document element.
                if (! isSpace (*p))
                    return refuse();

                ++p;
                continue;
            }

            if (*p != '<')
            {
                // Text: only inside elements that hold it; white space alone
                // anywhere else.
                const bool keep = depth > 0 && holdsText (tree->nodes[open[size_t (depth - 1)].node].kind);

                for (; p < end && *p != '<'; )
                {
                    const char c = *p;

                    if (! keep)
                    {
                        if (! isSpace (c))
                            return refuse();

                        ++p;
                    }
                    else if (c == '&')
                    {
                        p = readReference (p + 1, end, &tree->text);

                        if (p == nullptr)
                            return refuse();
                    }
                    else if (c == '\r')
                    {
                        // Line ends as XML reads them: CR LF and a lone CR are LF.
                        tree->text.push_back ('\n');
                        p += (p + 1 < end && p[1] == '\n') ? 2 : 1;
                    }
                    else
                    {
                        tree->text.push_back (c);
                        ++p;
                    }
                }

                continue;
            }

            if (p + 1 < end && p[1] == '/')
            {
                // An end tag: the name of the innermost open element.
                if (depth == 0)
                    return refuse();

                auto& top = open[size_t (depth - 1)];
                auto& node = tree->nodes[top.node];
                const auto name = nameOf (node.kind);
                const char* q = p + 2;

                if (size_t (end - q) < name.size() || std::memcmp (q, name.data(), name.size()) != 0)
                    return refuse();

                q = skipSpace (q + name.size(), end);

                if (q == end || *q != '>')
                    return refuse();

                if (holdsText (node.kind))
                    node.textSize = uint32_t (tree->text.size() - node.textBegin);
                --depth;
                rootDone = depth == 0;
                p = q + 1;
                continue;
            }

            // A start tag; '<!' (comments, CDATA, declarations) and '<?'
            // (processing instructions) have no name and end here.
            const char* nameEnd = p + 1;

            while (nameEnd < end && isNameChar (*nameEnd))
                ++nameEnd;

            PlistKind kind {};

            if (! kindOfName (std::string_view (p + 1, size_t (nameEnd - p - 1)), kind))
                return refuse();

            // plist is the document element and nothing else; the others
            // sit in a container.
            if ((depth == 0) != (kind == PlistKind::plist))
                return refuse();

            if (depth > 0 && ! isContainer (tree->nodes[open[size_t (depth - 1)].node].kind))
                return refuse();

            if (depth == maxDepth)
                return refuse();

            bool sawVersion = false, empty = false;
            const char* q = nameEnd;

            for (;;)
            {
                const char* afterSpace = skipSpace (q, end);

                if (afterSpace == end)
                    return refuse();

                if (*afterSpace == '>')
                {
                    q = afterSpace + 1;
                    break;
                }

                if (*afterSpace == '/' && afterSpace + 1 < end && afterSpace[1] == '>')
                {
                    q = afterSpace + 2;
                    empty = true;
                    break;
                }

                // An attribute: plist's version, once, after white space.
                if (kind != PlistKind::plist || sawVersion || afterSpace == q
                    || ! startsWith (afterSpace, end, "version") || (end - afterSpace > 7 && isNameChar (afterSpace[7])))
                    return refuse();

                q = readVersionValue (afterSpace + 7, end);

                if (q == nullptr)
                    return refuse();

                sawVersion = true;
            }

            const auto index = uint32_t (tree->nodes.size());
            PlistNode node;
            node.kind = kind;
            node.textBegin = uint32_t (tree->text.size());

            if (depth > 0)
            {
                auto& parent = open[size_t (depth - 1)];
                node.parent = parent.node;

                if (parent.lastChild == PlistNode::noNode)
                    tree->nodes[parent.node].firstChild = index;
                else
                    tree->nodes[parent.lastChild].nextSibling = index;

                parent.lastChild = index;
            }

            tree->nodes.push_back (node);
            result.depth = std::max (result.depth, depth + 1);

            if (empty)
                rootDone = depth == 0;
            else
                open[size_t (depth++)] = { index, PlistNode::noNode };

            p = q;
        }

        if (! rootDone)
            return refuse();

        result.tree = std::move (tree);
        return result;
    }
}

} // namespace cw
