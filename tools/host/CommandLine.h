#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace host
{

// A bad command line: reported with the usage text, exit status 2.
struct UsageError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// Anything that goes wrong while doing the work: exit status 1.
struct HostError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// The options of one subcommand: "--name value" pairs (an option may repeat)
// and bare "--flag"s. Each subcommand declares what it accepts, so a typo is
// an error rather than a silently ignored option.
class Options
{
public:
    Options (const std::vector<std::string>& args,
             const std::set<std::string>& valueOptions,
             const std::set<std::string>& flagOptions);

    bool has (const std::string& name) const;
    bool flag (const std::string& name) const;

    // The single value of an option; throws UsageError if it is missing
    // (required) or given more than once.
    std::string required (const std::string& name) const;
    std::optional<std::string> optional (const std::string& name) const;
    const std::vector<std::string>& all (const std::string& name) const;

private:
    std::map<std::string, std::vector<std::string>> values;
    std::set<std::string> flags;
};

// Strict number parsing: the whole text must be the number, finite, and in
// range; otherwise UsageError naming the option.
double parseDouble (const std::string& text, const std::string& what);
std::int64_t parseInteger (const std::string& text, const std::string& what, std::int64_t min, std::int64_t max);

// Hex text ("4D5601", upper or lower case, even length; empty is an empty
// block) to bytes; throws UsageError.
std::vector<std::uint8_t> parseHex (const std::string& text, const std::string& what);

// A chunk given on the command line: hex text, or "@FILE" for the bytes of
// a file (for chunks too large for an argument). Throws UsageError for bad
// hex, HostError for a file that cannot be read.
std::vector<std::uint8_t> parseChunk (const std::string& text, const std::string& what);
std::string toHex (const void* data, std::size_t size);

} // namespace host
