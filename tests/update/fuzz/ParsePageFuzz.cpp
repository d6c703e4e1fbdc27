// Arbitrary page bodies through the download page parser. libFuzzer hands
// over an exactly sized copy, so any "starts with" that reads past the end
// is caught by AddressSanitizer. Properties:
// - a body of 0 bytes, over the limit or holding 0x00 gives the empty result;
// - a found version is x.y.z of the link grammar, parses back to itself,
//   occurs in the body as a whole download file name, and is newer exactly
//   when it is greater than 2.0.0;
// - "<!--" appended (within the limit) changes nothing: an unterminated
//   comment only ends the scan.
#include "editor/DownloadPage.h"
#include "editor/UpdateChecker.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace
{

void check (bool ok) noexcept
{
    if (! ok)
        std::abort();
}

bool isDirectory (const char* path)
{
    struct stat st {};
    return stat (path, &st) == 0 && S_ISDIR (st.st_mode);
}

} // namespace

// Adds the dictionary, unless one is given, and the seed folder as a second
// corpus when every input named is a folder (a plain run, not a replay).
extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv)
{
    static std::vector<std::string> added;
    static std::vector<char*> args;

    bool hasDictionary = false;
    int folders = 0, files = 0;

    for (int i = 1; i < *argc; ++i)
    {
        const std::string_view arg = (*argv)[i];

        if (arg.rfind ("-dict=", 0) == 0)
            hasDictionary = true;
        else if (! arg.empty() && arg[0] != '-')
            ++(isDirectory ((*argv)[i]) ? folders : files);
    }

    if (! hasDictionary)
        added.push_back ("-dict=" MORVANIX_PARSE_PAGE_DICT);

    if (folders > 0 && files == 0 && isDirectory (MORVANIX_PARSE_PAGE_SEEDS))
        added.push_back (MORVANIX_PARSE_PAGE_SEEDS);

    args.assign (*argv, *argv + *argc);

    for (auto& a : added)
        args.push_back (a.data());

    args.push_back (nullptr);
    *argc = int (args.size()) - 1;
    *argv = args.data();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using cw::UpdateChecker;
    using cw::UpdateResult;

    const std::string_view body (reinterpret_cast<const char*> (data), size);
    const UpdateResult result = UpdateChecker::parsePage (body);

    if (size == 0 || size > UpdateChecker::maxPageBytes || std::memchr (data, 0, size) != nullptr)
    {
        check (result == UpdateResult {});
        return 0;
    }

    check (result.build == 0);

    if (! result.found)
    {
        check (result.version.empty() && ! result.newer);
    }
    else
    {
        std::string_view text = result.version;
        cw::VersionTriple version;
        check (cw::parseVersionTriple (text, version) && text.empty() && version.x != 0);

        // The plug-in's own version.
        check (result.newer == (cw::VersionTriple { 2, 0, 0 } < version));

        const std::string name = std::string (cw::downloadLink::prefix) + result.version + std::string (cw::downloadLink::suffix);
        check (body.find (name) != std::string_view::npos);
    }

    if (size <= UpdateChecker::maxPageBytes - 4)
    {
        std::vector<char> longer (body.begin(), body.end());

        for (char c : std::string_view ("<!--"))
            longer.push_back (c);

        check (UpdateChecker::parsePage (std::string_view (longer.data(), longer.size())) == result);
    }

    return 0;
}
