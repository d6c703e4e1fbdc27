#pragma once

#include <cstdint>
#include <string_view>

namespace cw
{

// A release version x.y.z; each component 0 to 999999.
struct VersionTriple
{
    int32_t x = 0, y = 0, z = 0;

    friend bool operator< (const VersionTriple& a, const VersionTriple& b) noexcept
    {
        if (a.x != b.x) return a.x < b.x;
        if (a.y != b.y) return a.y < b.y;
        return a.z < b.z;
    }

    friend bool operator== (const VersionTriple& a, const VersionTriple& b) noexcept
    {
        return a.x == b.x && a.y == b.y && a.z == b.z;
    }
};

// Download links of the Windows plug-in, as an href value after the site's
// base address or a single "/": prefix + x.y.z + suffix.
namespace downloadLink
{
    constexpr std::string_view prefix = "downloads/Morvanix-Windows-VST3-";
    constexpr std::string_view suffix = "-x64.zip";
}

// The attribute text of one tag (after "<a"): the value of its quoted href
// attribute, or an empty view when the tag has none the scanner accepts.
// The view points into the text. [any thread] no allocation
std::string_view findHrefValue (std::string_view attributes) noexcept;

// Reads x.y.z (1 to 6 digits each, no leading zero) from the front of the
// view. On success the view starts after z; on failure both arguments are
// left in an unspecified state. [any thread] no allocation
bool parseVersionTriple (std::string_view& text, VersionTriple& version) noexcept;

struct UpdateResult;

// The block scanners UpdateChecker::parsePage can run on. It takes the
// fastest one the build and the processor have; tests hold each to the
// same results.
enum class PageScanner
{
    portable, // plain C++, for processors without the others
    sse2,     // x86-64
    avx2      // x86-64 processors that have it
};

// [any thread] no allocation
bool pageScannerAvailable (PageScanner scanner) noexcept;

// UpdateChecker::parsePage on the given scanner; the empty result when it
// is not available. [any thread] allocates only the version text
UpdateResult parsePageWith (PageScanner scanner, std::string_view body);

} // namespace cw
