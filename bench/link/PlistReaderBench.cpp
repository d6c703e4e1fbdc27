// The usbmux reply reader on whole-size (1 MiB) bodies: a device list of
// as many entries as fit, and a hostile body refused at the depth bound.
// Each is reported against a plain copy of the same bytes in the same run
// (the "bytes_per_second" of both; the ratio is what to compare).
#include "link/UsbmuxClient.h"
#include "tests/link/ReplyBodies.h"

#include <benchmark/benchmark.h>

#include <string>

namespace
{

constexpr size_t bodyLimit = cw::UsbmuxClient::maxReplyLength - cw::UsbmuxClient::headerSize;

const std::string& fullList()
{
    static const std::string body = []
    {
        namespace rb = replybodies;
        const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n\t<key>DeviceList</key>\n\t<array>\n";
        const std::string tail = "\t</array>\n</dict>\n</plist>\n";
        std::string entries;

        for (unsigned id = 1; head.size() + entries.size() + 2 * rb::networkEntry (id).size() + tail.size() <= bodyLimit; ++id)
            entries += id % 2 == 0 ? rb::networkEntry (id) : rb::usbEntry (id);

        return head + entries + tail;
    }();
    return body;
}

const std::string& hostile()
{
    static const std::string body = replybodies::repeated ("<plist>", "<a b=<!---->'</>'>", bodyLimit);
    return body;
}

void copyBaseline (benchmark::State& state, const std::string& body)
{
    for (auto _ : state)
    {
        std::string copy (body);
        benchmark::DoNotOptimize (copy.data());
    }

    state.SetBytesProcessed (int64_t (state.iterations()) * int64_t (body.size()));
}

void parse (benchmark::State& state, const std::string& body)
{
    for (auto _ : state)
    {
        auto reply = cw::UsbmuxClient::parseReply (body.data(), body.size());
        benchmark::DoNotOptimize (reply.get());
    }

    state.SetBytesProcessed (int64_t (state.iterations()) * int64_t (body.size()));
}

void BM_CopyFullList (benchmark::State& state)  { copyBaseline (state, fullList()); }
void BM_ReadFullList (benchmark::State& state)  { parse (state, fullList()); }
void BM_ReadHostile (benchmark::State& state)   { parse (state, hostile()); }

BENCHMARK (BM_CopyFullList)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ReadFullList)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ReadHostile)->Unit (benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
