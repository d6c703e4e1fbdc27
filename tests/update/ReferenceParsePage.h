/*
 * Walks a page once from left to right and reports the highest version that a download link names.
 * parsePage goes from one "<" to the next, jumps over comments, scripts and styles as a whole, and
 * hands the inside of each "a" tag to findHrefValue. The link is then stripped piece by piece:
 * site, prefix, version, suffix. The reading helpers take a string_view by reference and cut off
 * what they have read, so their order is the grammar. The views point into the caller's body; only
 * the winning version's text is copied.
 */
#pragma once

// The download page scanner as first written: one memchr per "<" and ">",
// every tag looked at byte by byte. Kept only as the reference that the
// block scanner of UpdateChecker::parsePage must agree with (the unit tests
// and fuzz_parse_page compare the two on every page); not part of the
// product. Self-contained on purpose, so that a change to the product's
// helpers cannot change the reference along with it.
#include "editor/DownloadPage.h"
#include "editor/UpdateChecker.h"

#include <cstring>
#include <string_view>

namespace reference
{

inline bool isSpace (char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

inline bool isDigit (char c) noexcept
{
    return c >= '0' && c <= '9';
}

inline bool startsWith (std::string_view text, std::string_view prefix) noexcept
{
    return text.size() >= prefix.size() && std::memcmp (text.data(), prefix.data(), prefix.size()) == 0;
}

// An empty range gives null before anything is read. Testing the first byte here saves a memchr
// call when the next match is adjacent.
inline const char* findByte (const char* p, const char* end, char c) noexcept
{
    if (p == end)
        return nullptr;

    if (*p == c)
        return p;

    return static_cast<const char*> (std::memchr (p + 1, c, size_t (end - p - 1)));
}

inline void skipSpace (std::string_view& text) noexcept
{
    size_t i = 0;

    while (i < text.size() && isSpace (text[i]))
        ++i;

    text.remove_prefix (i);
}

// Accepts one to six digits without a leading zero, so the value is at most 999999 and cannot
// overflow. "0" is read, "01" fails at its second digit, "1234567" at its seventh. On failure text
// is left as it was, but value may already have changed.
inline bool readComponent (std::string_view& text, int32_t& value) noexcept
{
    constexpr size_t maxDigits = 6;

    if (text.empty() || ! isDigit (text[0]))
        return false;

    size_t n = 0;
    value = 0;

    while (n < text.size() && isDigit (text[n]))
    {
        if (n == maxDigits || (n == 1 && text[0] == '0'))
            return false;

        value = value * 10 + (text[n] - '0');
        ++n;
    }

    text.remove_prefix (n);
    return true;
}

inline bool readDot (std::string_view& text) noexcept
{
    if (text.empty() || text[0] != '.')
        return false;

    text.remove_prefix (1);
    return true;
}

// Takes what follows "<a" and goes through the attributes in order up to the first one named
// exactly "href". Missing, empty and malformed all give an empty view. An unquoted value ends the
// search, even if a good href comes after it.
inline std::string_view findHrefValue (std::string_view text) noexcept
{
    for (;;)
    {
        skipSpace (text);

        if (text.empty())
            return {};

        size_t nameEnd = 0;

        while (nameEnd < text.size() && ! isSpace (text[nameEnd]) && text[nameEnd] != '=')
            ++nameEnd;

        // A name that runs to the end has no value, and a stray "=" gives an empty name.
        if (nameEnd == text.size() || nameEnd == 0)
            return {};

        const auto name = text.substr (0, nameEnd);
        text.remove_prefix (nameEnd);
        skipSpace (text);

        if (text.empty())
            return {};

        // An attribute without a value, such as download in "download href=...", is passed over;
        // text already stands at the next name.
        if (text[0] != '=')
            continue;

        text.remove_prefix (1);
        skipSpace (text);

        if (text.empty())
            return {};

        const char quote = text[0];

        if ((quote != '"' && quote != '\'') || text.size() == 1)
            return {};

        const auto close = text.find (quote, 1);

        if (close == std::string_view::npos)
            return {};

        // close is counted from the opening quote: for "/d" in quotes it is 3, so the value has 3
        // - 1 = 2 characters.
        if (name == "href")
            return text.substr (1, close - 1);

        text.remove_prefix (close + 1);
    }
}

// Stops at the first part that fails, leaving text partly consumed. "2.1.0-x64.zip" gives 2, 1, 0
// and leaves "-x64.zip" for the caller to compare.
inline bool parseVersionTriple (std::string_view& text, cw::VersionTriple& version) noexcept
{
    return readComponent (text, version.x) && readDot (text)
        && readComponent (text, version.y) && readDot (text)
        && readComponent (text, version.z);
}

inline cw::UpdateResult parsePage (std::string_view body)
{
    using cw::UpdateChecker;
    namespace downloadLink = cw::downloadLink;

    cw::UpdateResult result;

    // An empty page, one over the limit or one holding a NUL byte is refused whole, with nothing
    // found.
    if (body.empty() || body.size() > UpdateChecker::maxPageBytes || std::memchr (body.data(), 0, body.size()) != nullptr)
        return result;

    // The plug-in's own version.
    const cw::VersionTriple current { 2, 0, 0 };
    const char* const end = body.data() + body.size();
    const char* scan = body.data();
    cw::VersionTriple best;

    for (;;)
    {
        const char* const open = findByte (scan, end, '<');

        if (open == nullptr)
            break;

        const std::string_view rest (open, size_t (end - open));

        if (rest.size() >= 4 && (rest[1] == '!' || rest[1] == 's'))
        {
            if (startsWith (rest, "<!--"))
            {
                if (rest.size() < 4 + 3)
                    break;

                // The search starts behind the opening mark, so the dashes of "<!-->" do not count
                // as its end. An unclosed comment stops the scan, and the best link found before
                // it still stands.
                const auto close = rest.find ("-->", 4);

                if (close == std::string_view::npos)
                    break;

                scan = open + close + 3;
                continue;
            }

            if (startsWith (rest, "<script") || startsWith (rest, "<style"))
            {
                // The third character tells the two apart: "<sc" or "<st".
                const std::string_view closing = rest[2] == 'c' ? "</script>" : "</style>";

                if (rest.size() < closing.size())
                    break;

                const auto close = rest.find (closing);

                if (close == std::string_view::npos)
                    break;

                scan = open + close + closing.size();
                continue;
            }
        }

        // The first ">" ends the tag, even inside a quoted attribute value.
        const auto* tagEnd = static_cast<const char*> (std::memchr (open, '>', size_t (end - open)));

        if (tagEnd == nullptr)
            break;

        const std::string_view tag (open, size_t (tagEnd - open));
        scan = tagEnd + 1;

        // The space after the "a" keeps out longer names such as "abbr"; an upper-case "A" does
        // not match either.
        if (tag.size() < 3 || tag[1] != 'a' || ! isSpace (tag[2]))
            continue;

        auto link = reference::findHrefValue (tag.substr (2));

        if (startsWith (link, UpdateChecker::baseUrl))
            link.remove_prefix (UpdateChecker::baseUrl.size());
        else if (! link.empty() && link[0] == '/')
            link.remove_prefix (1);
        else
            continue;

        if (! startsWith (link, downloadLink::prefix))
            continue;

        link.remove_prefix (downloadLink::prefix.size());
        const char* const versionStart = link.data();
        cw::VersionTriple candidate;

        // The suffix must be all that is left, so a link with anything after it, such as a query,
        // is skipped.
        if (! reference::parseVersionTriple (link, candidate) || candidate.x == 0 || link != downloadLink::suffix)
            continue;

        // Strictly greater: a repeated version changes nothing, and the order of links on the page
        // does not matter.
        if (! (best < candidate))
            continue;

        best = candidate;
        // link now begins right after the version, so the distance from versionStart is the length
        // of its text, 5 for "2.1.0".
        result.version.assign (versionStart, size_t (link.data() - versionStart));
        result.build = 0;
        result.found = true;
        // 2.0.0 itself is found but not newer; 2.1.0 is both.
        result.newer = current < candidate;
    }

    return result;
}

} // namespace reference
