// Arbitrary page bodies through the download page parser. libFuzzer hands
// over an exactly sized copy, so any "starts with" that reads past the end
// is caught by AddressSanitizer. Properties:
// - a body of 0 bytes, over the limit or holding 0x00 gives the empty result;
// - a found version is x.y.z of the link grammar, parses back to itself,
//   occurs in the body as a whole download file name, and is newer exactly
//   when it is greater than 2.0.0;
// - "<!--" appended (within the limit) changes nothing: an unterminated
//   comment only ends the scan;
// - parsePage and every block scanner the processor has give what the
//   byte-wise reference scanner gives.
#include "editor/DownloadPage.h"
#include "editor/UpdateChecker.h"
#include "tests/fuzz/FuzzSupport.h"
#include "tests/update/ReferenceParsePage.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv)
{
    fuzzsupport::addDictionaryAndSeeds (argc, argv, MORVANIX_PARSE_PAGE_DICT,
                                        { MORVANIX_PARSE_PAGE_SEEDS, MORVANIX_PARSE_PAGE_LARGE_SEEDS });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using cw::UpdateChecker;
    using cw::UpdateResult;

    const std::string_view body (reinterpret_cast<const char*> (data), size);
    const UpdateResult result = UpdateChecker::parsePage (body);

    fuzzsupport::check (result == reference::parsePage (body));

    for (auto scanner : { cw::PageScanner::portable, cw::PageScanner::sse2, cw::PageScanner::avx2 })
        if (cw::pageScannerAvailable (scanner))
            fuzzsupport::check (cw::parsePageWith (scanner, body) == result);

    if (size == 0 || size > UpdateChecker::maxPageBytes || std::memchr (data, 0, size) != nullptr)
    {
        fuzzsupport::check (result == UpdateResult {});
        return 0;
    }

    fuzzsupport::check (result.build == 0);

    if (! result.found)
    {
        fuzzsupport::check (result.version.empty() && ! result.newer);
    }
    else
    {
        std::string_view text = result.version;
        cw::VersionTriple version;
        fuzzsupport::check (cw::parseVersionTriple (text, version) && text.empty() && version.x != 0);

        // The plug-in's own version.
        fuzzsupport::check (result.newer == (cw::VersionTriple { 2, 0, 0 } < version));

        const std::string name = std::string (cw::downloadLink::prefix) + result.version + std::string (cw::downloadLink::suffix);
        fuzzsupport::check (body.find (name) != std::string_view::npos);
    }

    if (size <= UpdateChecker::maxPageBytes - 4)
    {
        std::vector<char> longer (body.begin(), body.end());

        for (char c : std::string_view ("<!--"))
            longer.push_back (c);

        fuzzsupport::check (UpdateChecker::parsePage (std::string_view (longer.data(), longer.size())) == result);
    }

    return 0;
}
