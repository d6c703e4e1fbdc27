// parsePage against one memchr pass over the same bytes, on a typical page
// and on dense worst cases, at the largest body (512 KiB) and at 1/8 of it.
// Prints the ratios of the same run: typical / memchr (goal at most 10) and,
// per page, time at 8x the bytes / time at 1x (linear: at most 10); for
// comparison also the typical page on each block scanner the processor has
// (parsePage takes the fastest).
// Run: build/release/bench/update_bench
#include "editor/DownloadPage.h"
#include "editor/UpdateChecker.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

constexpr size_t fullSize = cw::UpdateChecker::maxPageBytes;
constexpr size_t eighthSize = fullSize / 8;
constexpr int repetitions = 3;

std::string repeatTo (size_t size, const std::function<std::string (int)>& block)
{
    std::string page;

    for (int i = 0; page.size() < size; ++i)
        page += block (i);

    page.resize (size);
    return page;
}

// A product page: sections of text, images, navigation links and comments,
// a script or style block now and then, and the download links.
std::string typicalPage (size_t size)
{
    return repeatTo (size, [] (int i)
    {
        const std::string n = std::to_string (i);
        std::string block = "<div class=\"section\" id=\"s" + n + "\"><h2>Feature " + n + "</h2>\n"
            "<p>Morvanix lets you hear the mix as a listener on a phone would hear it: preview a codec, "
            "stream the dry signal to the iOS app and line the DAW output up with it.</p>\n"
            "<img src=\"/img/shot-" + n + ".png\" alt=\"Screenshot " + n + "\" width=\"640\" height=\"360\">\n"
            "<ul><li><a href=\"/docs/page-" + n + ".html\">Documentation</a></li>"
            "<li><a class=\"ext\" href=\"/blog/post-" + n + "\">Blog</a></li></ul>\n"
            "<!-- section " + n + " -->\n</div>\n";

        if (i % 16 == 0)
            block += "<script>window.track && window.track('s" + n + "', { a: 1 < 2 });</script>\n"
                     "<style>.s" + n + " > p { margin: 0 }</style>\n";

        if (i % 8 == 0)
            block += "<a class=\"btn\" href=\"/downloads/Morvanix-Windows-VST3-2." + std::to_string (i % 97) + ".0-x64.zip\">Windows</a>\n"
                     "<a class=\"btn\" href=\"/downloads/Morvanix-Mac-VST3-2." + std::to_string (i % 97) + ".0.dmg\">Mac</a>\n";

        return block;
    });
}

std::string allLinks (size_t size)
{
    return repeatTo (size, [] (int) { return std::string ("<a href=\"/downloads/Morvanix-Windows-VST3-1.2.3-x64.zip\">"); });
}

std::string allComments (size_t size)
{
    return repeatTo (size, [] (int) { return std::string ("<!---->"); });
}

std::string openersOnly (size_t size)
{
    return std::string (size, '<');
}

// One link tag of bare attributes: the attribute scanner over the whole body.
std::string oneLongTag (size_t size)
{
    std::string page = "<a" + repeatTo (size - 3, [] (int) { return std::string (" b"); }) + ">";
    return page;
}

struct Page
{
    const char* name;
    std::string (*make) (size_t);
};

const Page pages[] = {
    { "typical", typicalPage },
    { "allLinks", allLinks },
    { "allComments", allComments },
    { "openersOnly", openersOnly },
    { "oneLongTag", oneLongTag },
};

std::string benchName (const char* what, const char* page, size_t size)
{
    return std::string (what) + "/" + page + "/" + std::to_string (size / 1024) + "KiB";
}

const struct
{
    cw::PageScanner scanner;
    const char* name;
} scanners[] = {
    { cw::PageScanner::portable, "parsePageWith-portable" },
    { cw::PageScanner::sse2, "parsePageWith-sse2" },
    { cw::PageScanner::avx2, "parsePageWith-avx2" },
};

// Keeps each run's mean seconds per iteration for the ratios.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    // Colour only on a terminal: the test runner keeps the output in a log.
    RatioReporter() : ConsoleReporter (isatty (STDOUT_FILENO) != 0 ? OO_ColorTabular : OO_Tabular) {}

    // The fastest of the repetitions counts (the least disturbed by other
    // load); only the medians are shown.
    void ReportRuns (const std::vector<Run>& runs) override
    {
        std::vector<Run> shown;

        for (const auto& run : runs)
        {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
            {
                const double s = run.real_accumulated_time / double (run.iterations);
                auto [entry, added] = seconds.emplace (run.run_name.function_name, s);

                if (! added && s < entry->second)
                    entry->second = s;
            }
            else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
            {
                shown.push_back (run);
            }
        }

        ConsoleReporter::ReportRuns (shown);
    }

    std::map<std::string, double> seconds;
};

} // namespace

int main (int argc, char** argv)
{
    for (const auto& page : pages)
        for (size_t size : { eighthSize, fullSize })
        {
            auto body = std::make_shared<const std::string> (page.make (size));

            if (! cw::UpdateChecker::parsePage (*body).found && std::strcmp (page.name, "typical") == 0)
            {
                std::fprintf (stderr, "typical page without a link\n");
                return 1;
            }

            benchmark::RegisterBenchmark (benchName ("parsePage", page.name, size).c_str(), [body] (benchmark::State& state)
            {
                for (auto _ : state)
                {
                    auto result = cw::UpdateChecker::parsePage (*body);
                    benchmark::DoNotOptimize (result);
                }

                state.SetBytesProcessed (int64_t (state.iterations()) * int64_t (body->size()));
            })->Repetitions (repetitions);
        }

    auto typical = std::make_shared<const std::string> (typicalPage (fullSize));

    for (const auto& s : scanners)
    {
        if (! cw::pageScannerAvailable (s.scanner))
            continue;

        benchmark::RegisterBenchmark (benchName (s.name, "typical", fullSize).c_str(), [typical, scanner = s.scanner] (benchmark::State& state)
        {
            for (auto _ : state)
            {
                auto result = cw::parsePageWith (scanner, *typical);
                benchmark::DoNotOptimize (result);
            }

            state.SetBytesProcessed (int64_t (state.iterations()) * int64_t (typical->size()));
        })->Repetitions (repetitions);
    }

    benchmark::RegisterBenchmark (benchName ("memchr", "typical", fullSize).c_str(), [typical] (benchmark::State& state)
    {
        for (auto _ : state)
        {
            // 0x00 never occurs in a page the parser accepts: one whole pass.
            const void* hit = std::memchr (typical->data(), 0, typical->size());
            benchmark::DoNotOptimize (hit);
        }

        state.SetBytesProcessed (int64_t (state.iterations()) * int64_t (typical->size()));
    })->Repetitions (repetitions);

    benchmark::Initialize (&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown();

    auto& s = reporter.seconds;
    auto time = [&] (const std::string& name) { return s.count (name) != 0 ? s[name] : 0.0; };
    const double reference = time (benchName ("memchr", "typical", fullSize));
    const double typicalFull = time (benchName ("parsePage", "typical", fullSize));

    std::printf ("\nRatios (same run)\n");

    if (reference > 0.0 && typicalFull > 0.0)
        std::printf ("  parsePage typical 512 KiB / memchr 512 KiB: %5.2fx  (goal <= 10)  %s\n",
                     typicalFull / reference, typicalFull / reference <= 10.0 ? "met" : "MISSED");

    for (const auto& scanner : scanners)
    {
        const double t = time (benchName (scanner.name, "typical", fullSize));

        if (reference > 0.0 && t > 0.0)
            std::printf ("  %-22s typical 512 KiB / memchr 512 KiB: %5.2fx  (for comparison)\n", scanner.name, t / reference);
    }

    for (const auto& page : pages)
    {
        const double small = time (benchName ("parsePage", page.name, eighthSize));
        const double large = time (benchName ("parsePage", page.name, fullSize));

        if (small > 0.0 && large > 0.0)
            std::printf ("  parsePage %-11s 512 KiB / 64 KiB (8x the bytes): %5.2fx  (goal <= 10)  %s\n",
                         page.name, large / small, large / small <= 10.0 ? "met" : "MISSED");
    }

    return 0;
}
