/*
 * Checks how the highest download version is read from a page's HTML. Fixed tables pin down which
 * links count, how versions compare and how the attribute and version helpers treat malformed
 * text. Each page of the tables and of the size limit goes through parsePage and through every
 * block scanner the processor can run, since all must give one result. Random pages are compared
 * with a separate reference parser instead of written-out results. The last test uses the counting
 * operator new to hold parsePage to its allocation limit.
 */
#include "editor/DownloadPage.h"
#include "editor/UpdateChecker.h"

#include "tests/support/CountingNew.h"
#include "tests/update/ReferenceParsePage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <new>
#include <random>
#include <string>
#include <vector>


namespace
{

using cw::UpdateChecker;
using cw::UpdateResult;
using namespace std::string_literals;

// Has no leading slash, so that it can follow either the base URL or the "/" that slashLink adds.
// "2.1.0" gives downloads/Morvanix-Windows-VST3-2.1.0-x64.zip.
std::string file (const std::string& version, const std::string& platform = "Windows")
{
    return "downloads/Morvanix-" + platform + "-VST3-" + version + "-x64.zip";
}

// Only the opening tag, in double quotes; rows that need single quotes or extra attributes spell
// the tag out.
std::string link (const std::string& href)
{
    return "<a href=\"" + href + "\">";
}

std::string slashLink (const std::string& version)
{
    return link ("/" + file (version));
}

// The result for a page whose best link has this version. `newer` is relative to the plug-in's own
// version, 2.0.0 in the table below: 2.0.0 gives false, 2.0.1 gives true.
UpdateResult found (const char* version, bool newer)
{
    return UpdateResult { version, 0, true, newer };
}

// The block scanners this build and processor can run; the portable one
// always.
std::vector<cw::PageScanner> availableScanners()
{
    std::vector<cw::PageScanner> scanners;

    for (auto scanner : { cw::PageScanner::portable, cw::PageScanner::sse2, cw::PageScanner::avx2 })
        if (cw::pageScannerAvailable (scanner))
            scanners.push_back (scanner);

    return scanners;
}

// parsePage itself and on every scanner against the expected result.
void expectEveryScanner (const std::string& body, const UpdateResult& expected)
{
    EXPECT_EQ (UpdateChecker::parsePage (body), expected);

    for (auto scanner : availableScanners())
    {
        SCOPED_TRACE (testing::Message() << "scanner " << int (scanner));
        EXPECT_EQ (cw::parsePageWith (scanner, body), expected);
    }
}

TEST (DownloadPage, PageTable)
{
    const std::string base (UpdateChecker::baseUrl);
    // The default result stands for a page without an acceptable link.
    const UpdateResult none;

    struct Row
    {
        const char* name;
        std::string body;
        UpdateResult expected;
    };

    // The first group must yield a version, the second none. Rows with 9.0.0 in a comment, script
    // or style place a higher version where it must be ignored, so a scanner that looked inside
    // would return 9.0.0 instead of 2.1.0. The plain http row cuts "https" (5 characters) off the
    // base URL and puts "http" before the rest. The NUL row needs the s suffix, as a plain "\0"
    // literal would append nothing.
    const Row rows[] = {
        { "leading slash", "<p>x</p>" + slashLink ("2.1.0") + "Download</a>", found ("2.1.0", true) },
        { "whole base URL", link (base + file ("2.1.0")), found ("2.1.0", true) },
        { "single quotes", "<a href='/" + file ("2.1.0") + "'>", found ("2.1.0", true) },
        { "same version as the plug-in", slashLink ("2.0.0"), found ("2.0.0", false) },
        { "older only", slashLink ("1.9.9"), found ("1.9.9", false) },
        { "numeric, not text, order", slashLink ("2.0.9") + slashLink ("2.0.10"), found ("2.0.10", true) },
        { "highest wins in any order", slashLink ("3.0.0") + slashLink ("10.0.0") + slashLink ("9.9.9"), found ("10.0.0", true) },
        { "older after newer", slashLink ("2.0.1") + slashLink ("1.99.99"), found ("2.0.1", true) },
        { "six-digit components", slashLink ("999999.999999.999999"), found ("999999.999999.999999", true) },
        { "attributes before href", "<a class=\"btn\" download href=\"/" + file ("2.1.0") + "\">", found ("2.1.0", true) },
        { "white space around = and after <a", "<a\n\tclass = 'x'\r\fhref = \"/" + file ("2.1.0") + "\" >", found ("2.1.0", true) },
        { "link after a closed comment", "<!-- " + slashLink ("9.0.0") + " -->" + slashLink ("2.1.0"), found ("2.1.0", true) },
        { "link after a closed script", "<script>s='" + slashLink ("9.0.0") + "'</script>" + slashLink ("2.1.0"), found ("2.1.0", true) },
        { "link after a closed style", "<style>" + slashLink ("9.0.0") + "</style>" + slashLink ("2.1.0"), found ("2.1.0", true) },
        { "links before an unclosed comment count", slashLink ("2.1.0") + "<!-- " + slashLink ("3.0.0"), found ("2.1.0", true) },

        { "unquoted href", "<a href=/" + file ("2.1.0") + ">", none },
        { "upper-case tag", "<A href=\"/" + file ("2.1.0") + "\">", none },
        { "upper-case attribute", "<a HREF=\"/" + file ("2.1.0") + "\">", none },
        { "no leading slash", link (file ("2.1.0")), none },
        { "two leading slashes", link ("//" + file ("2.1.0")), none },
        { "query after the file", link ("/" + file ("2.1.0") + "?x=1"), none },
        { "fragment after the file", link ("/" + file ("2.1.0") + "#a"), none },
        { "leading zero", slashLink ("2.01.0"), none },
        { "seven digits", slashLink ("1000000.0.0"), none },
        { "major version 0", slashLink ("0.9.0"), none },
        { "two components", slashLink ("2.1"), none },
        { "four components", slashLink ("2.1.0.1"), none },
        { "other platform", link ("/" + file ("2.1.0", "Mac")), none },
        { "other product", link ("/downloads/Korvanix-Windows-VST3-2.1.0-x64.zip"), none },
        { "other site", link ("https://other.example/" + file ("2.1.0")), none },
        { "plain http", link ("http" + base.substr (5) + file ("2.1.0")), none },
        { "<abbr> is no link tag", "<abbr href=\"/" + file ("2.1.0") + "\">", none },
        { "vertical tab is no white space", "<a\vhref=\"/" + file ("2.1.0") + "\">", none },
        { "unquoted attribute before href", "<a id=x href=\"/" + file ("2.1.0") + "\">", none },
        { "> inside a quoted value ends the tag", "<a title=\"a>b\" href=\"/" + file ("2.1.0") + "\">", none },
        { "inside a comment", "<!--" + slashLink ("2.1.0") + "-->", none },
        { "inside a script", "<script>" + slashLink ("2.1.0") + "</script>", none },
        { "inside a style", "<style>" + slashLink ("2.1.0") + "</style>", none },
        { "script closed in upper case ends the scan", "<script>x</SCRIPT>" + slashLink ("2.1.0"), none },
        { "0x00 anywhere", slashLink ("2.1.0") + "\0"s, none },
        { "empty body", "", none },
    };

    for (const auto& row : rows)
    {
        // Names the row in a failure, and expectEveryScanner adds the scanner's number.
        SCOPED_TRACE (row.name);
        expectEveryScanner (row.body, row.expected);
    }
}

TEST (DownloadPage, BodySizeLimit)
{
    const std::string tail = slashLink ("2.1.0");
    // Spaces fill the page so that the link ends on the last byte allowed: the limit itself is
    // still accepted, and the scan must reach the very end.
    std::string body (UpdateChecker::maxPageBytes - tail.size(), ' ');
    body += tail;

    expectEveryScanner (body, found ("2.1.0", true));

    // One byte more, with the link still whole, must give the empty result: a page over the limit
    // is refused, not cut short.
    body.insert (0, " ");
    expectEveryScanner (body, UpdateResult {});
}

TEST (DownloadPage, ScannerAvailability)
{
    EXPECT_TRUE (cw::pageScannerAvailable (cw::PageScanner::portable));
#if defined (__x86_64__) || defined (_M_X64)
    // SSE2 belongs to the x86-64 baseline, so every such processor has it, while AVX2 has to be
    // detected.
    EXPECT_TRUE (cw::pageScannerAvailable (cw::PageScanner::sse2));
#endif

    // One the processor lacks parses nothing.
    for (auto scanner : { cw::PageScanner::portable, cw::PageScanner::sse2, cw::PageScanner::avx2 })
    {
        // Where all three scanners are available this branch is not entered and the loop checks
        // nothing.
        if (! cw::pageScannerAvailable (scanner))
        {
            EXPECT_EQ (cw::parsePageWith (scanner, slashLink ("2.1.0")), UpdateResult {});
        }
    }
}

// Pages of the constructs the block scanner treats apart, strung together
// with filler of random length, so that they fall on and across the 64-byte
// blocks and the 1 KiB chunks at every offset: every scanner and parsePage
// must give what the byte-wise reference scanner gives.
TEST (DownloadPage, EveryScannerAgreesWithTheReference)
{
    const std::string base (UpdateChecker::baseUrl);
    // 71 characters, so this link's value is longer than one 64-byte block and has to cross a
    // block boundary.
    const std::string longHref = "/docs/" + std::string (60, 'd') + ".html";
    // Whole links mixed with broken and unclosed fragments, which combine into new constructs: "<a
    // " may run into a later piece's quotes, and a lone "<script>" or "<style>" can hide the links
    // after it until its closing tag. The NUL must stay the last entry, because `nul` below is
    // taken from the array's size.
    const std::string pieces[] = {
        slashLink ("2.1.0"), slashLink ("2.0.9"), slashLink ("3.0.0"), slashLink ("1.0.0"), slashLink ("10.2.30"),
        link (base + file ("2.5.0")), "<a class=\"btn\" download href='/" + file ("4.0.0") + "' >",
        link ("/" + file ("2.2.0", "Mac")), link (longHref), "<a title=\"a>b\" href=\"/" + file ("9.0.0") + "\">",
        "<a href=\"/" + file ("7.0.0") + "?q\">", "<a\thref=\"/" + file ("6.0.0") + "\"\n>",
        "<p title=\"" + slashLink ("8.0.0") + "\">", "<abbr>", "<a>", "<a ", "<a", "<", ">", "<<", ">>",
        "<!-- c -->", "<!-- a > b -->", "<!-->", "<!--->", "<!---->", "<!DOCTYPE html>", "<!-",
        "<!-- " + slashLink ("9.1.0") + " -->", "--", "-->",
        "<script>if (a < b) x = '" + slashLink ("9.2.0") + "';</script>", "<style>p > a { }</style>",
        "<script>", "</script>", "<style>", "</style>", "<SCRIPT>", "<span>", "<strong>", "<sup>",
        "<c>", "<q>", "<#>", "<1>", "<3>", "zip\"", "-x64.zip\"", "\n", " ", std::string (1, '\0'),
    };
    const size_t nul = std::size (pieces) - 1;

    // The fixed seed makes a build repeat the same pages on every run, so the page number in a
    // failure is enough to find the page again.
    std::mt19937 random (2024);
    const auto pick = [&random] (size_t n) { return size_t (random() % n); };
    const std::vector<cw::PageScanner> scanners = availableScanners();
    int foundPages = 0;

    for (int page = 0; page < 3000; ++page)
    {
        std::string body;
        // Pages have 1 to 24 parts, but every 50th has up to 400, so that some are long enough to
        // span many chunks.
        const size_t parts = 1 + pick (page % 50 == 0 ? 400 : 24);

        for (size_t part = 0; part < parts; ++part)
        {
            // Seldom a NUL, which empties the result wherever it is.
            const size_t i = pick (std::size (pieces));
            // When the NUL is drawn it is kept one time in eight and otherwise replaced by the
            // 2.1.0 link; kept more often, it would leave too many pages with an empty result.
            body += i != nul || pick (8) == 0 ? pieces[i] : pieces[0];

            // A third of the parts are followed by filler: mostly up to 69 bytes, enough to shift
            // what follows past a block, and one time in four up to 1099, enough to pass a chunk.
            if (pick (3) == 0)
                body.append (pick (4) == 0 ? pick (1100) : pick (70), pick (2) == 0 ? ' ' : 'x');
        }

        // A page over the limit would give the empty result whatever it holds; cutting it keeps
        // the comparison meaningful and may end the page in the middle of a tag.
        if (body.size() > UpdateChecker::maxPageBytes)
            body.resize (UpdateChecker::maxPageBytes);

        const UpdateResult expected = reference::parsePage (body);
        // ASSERT stops at the first page that differs, since later ones would mostly repeat the
        // same failure.
        ASSERT_EQ (UpdateChecker::parsePage (body), expected) << "page " << page;

        for (auto scanner : scanners)
            ASSERT_EQ (cw::parsePageWith (scanner, body), expected) << "page " << page << ", scanner " << int (scanner);

        // Scanners that agree on empty results alone would prove little, so the pages with a link
        // are counted. Of 3000 pages, the bounds below ask for more than 20 and fewer than 80
        // percent.
        foundPages += expected.found ? 1 : 0;
    }

    // Pages with a link and pages without are both common.
    EXPECT_GT (foundPages, 600);
    EXPECT_LT (foundPages, 2400);
}

// The input starts right after "<a". An empty result stands for a missing href, a malformed one
// and an empty value alike. Names must match whole and in lower case, a quote of the other kind
// may occur inside a value, and no space is needed after a closing quote. An attribute that breaks
// the syntax ends the search: in " id=x href=\"x\"" the unquoted id hides the valid href.
TEST (DownloadPage, FindHrefValue)
{
    const struct
    {
        const char* attributes;
        const char* href;
    } rows[] = {
        { " href=\"x\"", "x" },
        { " class=\"a\" download href='y'", "y" },
        { "\thref\n=\r\"z\"", "z" },
        { " a=\"1\"href=\"x\"", "x" },
        { " title=\"it's\" href=\"x\"", "x" },
        { " href=\"\"", "" },
        { " href=x", "" },
        { " id=x href=\"x\"", "" },
        { " hreff=\"x\"", "" },
        { " HREF=\"x\"", "" },
        { " href=\"x", "" },
        { " href=\"", "" },
        { " href=", "" },
        { " href", "" },
        { " =\"x\" href=\"y\"", "" },
        { "", "" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.attributes);
        EXPECT_EQ (cw::findHrefValue (row.attributes), row.href);
    }
}

TEST (DownloadPage, ParseVersionTriple)
{
    const struct
    {
        const char* text;
        bool ok;
        cw::VersionTriple version;
        const char* rest;
    } rows[] = {
        { "2.1.0-x64", true, { 2, 1, 0 }, "-x64" },
        { "0.0.0", true, { 0, 0, 0 }, "" },
        { "999999.0.999999", true, { 999999, 0, 999999 }, "" },
        { "1.2.3.4", true, { 1, 2, 3 }, ".4" },
        { "1000000.0.0", false, {}, "" },
        { "1.0.1000000", false, {}, "" },
        { "01.0.0", false, {}, "" },
        { "1.00.0", false, {}, "" },
        { "1.0.01", false, {}, "" },
        { "1.0", false, {}, "" },
        { "1.0.", false, {}, "" },
        { "1..0", false, {}, "" },
        { ".1.0", false, {}, "" },
        { "-1.0.0", false, {}, "" },
        { "", false, {}, "" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.text);
        std::string_view text = row.text;
        cw::VersionTriple version;
        ASSERT_EQ (cw::parseVersionTriple (text, version), row.ok);

        // After a failure neither the version nor the remaining text is checked, so this test
        // promises nothing about them.
        if (row.ok)
        {
            EXPECT_EQ (version, row.version);
            EXPECT_EQ (text, row.rest);
        }
    }
}

// A full-size page of tags, comments and ascending links: only the version
// text is allocated, once for a long version (its later assignments reuse
// the buffer) and never for one short enough to be stored inline.
TEST (DownloadPage, AllocatesOnlyTheVersionText)
{
    // Every row's link is one higher than the last (100000, 100001, ...), so each becomes the new
    // best and its version text is assigned again. The modulo keeps the last component at six
    // digits. Stopping 200 bytes early leaves room for the final row, because a page over the
    // limit would not be parsed.
    auto page = [] (const char* major)
    {
        std::string body;

        for (int i = 0; body.size() < UpdateChecker::maxPageBytes - 200; ++i)
            body += "<div class=\"row\"><!-- r --><p>text " + std::to_string (i) + "</p>"
                  + slashLink (std::string (major) + ".100000." + std::to_string (100000 + i % 900000)) + "</a></div>\n";

        return body;
    };

    // "100000.100000.100000" has 20 characters, more than the 15 that libstdc++ stores inline;
    // "3.100000.100000" has exactly 15. Both pages are built before the first count is read, as
    // building them allocates.
    const std::string longVersions = page ("100000");
    const std::string shortVersions = page ("3");

    long before = testsupport::allocationsOnThisThread();
    const auto longResult = UpdateChecker::parsePage (longVersions);
    EXPECT_EQ (testsupport::allocationsOnThisThread() - before, 1);
    EXPECT_TRUE (longResult.found);

    // Read afresh, because the expectations in between may allocate on this thread too.
    before = testsupport::allocationsOnThisThread();
    const auto shortResult = UpdateChecker::parsePage (shortVersions);
    EXPECT_EQ (testsupport::allocationsOnThisThread() - before, 0);
    EXPECT_TRUE (shortResult.found);
}

} // namespace
