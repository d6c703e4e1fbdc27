/*
 * Turns the words after a subcommand's name into checked option values, and option text into
 * numbers and bytes. Options sorts the words once, in its constructor, and the lookups then read
 * what it stored without changing it. The parse functions take such a text together with a label
 * for the message, and throw on bad input, so a caller never sees a half-parsed result.
 */
#include "CommandLine.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace host
{

Options::Options (const std::vector<std::string>& args,
                  const std::set<std::string>& valueOptions,
                  const std::set<std::string>& flagOptions)
{
    for (std::size_t i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];

        if (arg.rfind ("--", 0) != 0)
            throw UsageError ("unexpected argument '" + arg + "'");

        const auto name = arg.substr (2);

        if (flagOptions.count (name) != 0)
        {
            flags.insert (name);
            continue;
        }

        if (valueOptions.count (name) == 0)
            throw UsageError ("unknown option '" + arg + "'");

        if (i + 1 >= args.size())
            throw UsageError ("option '" + arg + "' needs a value");

        // The increment consumes the value, so the loop never looks at it as an option. A value
        // may thus start with dashes: "--seconds -1" stores "-1" under "seconds".
        values[name].push_back (args[++i]);
    }
}

bool Options::has (const std::string& name) const { return values.count (name) != 0; }
bool Options::flag (const std::string& name) const { return flags.count (name) != 0; }

std::string Options::required (const std::string& name) const
{
    if (auto value = optional (name))
        return *value;

    throw UsageError ("missing option '--" + name + "'");
}

std::optional<std::string> Options::optional (const std::string& name) const
{
    const auto found = values.find (name);

    if (found == values.end())
        return std::nullopt;

    // Repeats are refused here and not in the constructor, because all() has to accept them for
    // options such as --state.
    if (found->second.size() != 1)
        throw UsageError ("option '--" + name + "' given more than once");

    return found->second.front();
}

const std::vector<std::string>& Options::all (const std::string& name) const
{
    // Static, so the reference returned for an absent option outlives the call. Otherwise the
    // reference points into this object's map and lasts only as long as the Options does.
    static const std::vector<std::string> none;
    const auto found = values.find (name);
    return found == values.end() ? none : found->second;
}

double parseDouble (const std::string& text, const std::string& what)
{
    if (text.empty())
        throw UsageError (what + ": empty number");

    // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would
    // reject a good number.
    errno = 0;
    char* end = nullptr;
    const auto value = std::strtod (text.c_str(), &end);

    // The end pointer catches trailing text: "1.5x" stops at the x. "nan" and "inf" are read to
    // their end, so they need the isfinite test.
    if (end != text.c_str() + text.size() || errno == ERANGE || ! std::isfinite (value))
        throw UsageError (what + ": '" + text + "' is not a finite number");

    return value;
}

std::int64_t parseInteger (const std::string& text, const std::string& what, std::int64_t min, std::int64_t max)
{
    if (text.empty())
        throw UsageError (what + ": empty number");

    errno = 0;
    char* end = nullptr;
    const auto value = std::strtoll (text.c_str(), &end, 10);

    // On overflow strtoll returns the nearest limit. Where max is that same limit, as for --seed,
    // only errno tells the two apart.
    if (end != text.c_str() + text.size() || errno == ERANGE)
        throw UsageError (what + ": '" + text + "' is not an integer");

    if (value < min || value > max)
        throw UsageError (what + ": " + text + " is outside " + std::to_string (min) + ".." + std::to_string (max));

    return value;
}

static int hexDigit (char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::vector<std::uint8_t> parseHex (const std::string& text, const std::string& what)
{
    if (text.size() % 2 != 0)
        throw UsageError (what + ": hex text has an odd number of digits");

    std::vector<std::uint8_t> bytes;
    bytes.reserve (text.size() / 2);

    for (std::size_t i = 0; i < text.size(); i += 2)
    {
        const auto high = hexDigit (text[i]);
        const auto low = hexDigit (text[i + 1]);

        if (high < 0 || low < 0)
            throw UsageError (what + ": '" + text.substr (i, 2) + "' is not a hex byte");

        // The first digit is the high half: "4D" gives 4 * 16 + 13 = 77.
        bytes.push_back ((std::uint8_t) (high * 16 + low));
    }

    return bytes;
}

std::vector<std::uint8_t> parseChunk (const std::string& text, const std::string& what)
{
    // Testing for empty first keeps front() off an empty string, where it is undefined; parseHex
    // then returns an empty block.
    if (text.empty() || text.front() != '@')
        return parseHex (text, what);

    const auto path = text.substr (1);
    std::ifstream file (path, std::ios::binary);

    if (! file.is_open())
        throw HostError (what + ": cannot open '" + path + "'");

    std::vector<std::uint8_t> bytes { std::istreambuf_iterator<char> (file), std::istreambuf_iterator<char>() };

    if (file.bad())
        throw HostError (what + ": cannot read '" + path + "'");

    return bytes;
}

std::string toHex (const void* data, std::size_t size)
{
    static const char digits[] = "0123456789ABCDEF";
    const auto* bytes = static_cast<const std::uint8_t*> (data);
    std::string text;
    text.reserve (size * 2);

    for (std::size_t i = 0; i < size; ++i)
    {
        // High half first, the order parseHex reads, so the text converts back to the same bytes.
        text.push_back (digits[bytes[i] >> 4]);
        text.push_back (digits[bytes[i] & 0x0f]);
    }

    return text;
}

} // namespace host
