/*
 * Turns one JSON text into a tree of values by recursive descent and gives checked access to it.
 * The parser moves a single offset, pos, through the text: parseValue picks its branch from the
 * first character and calls itself for members and elements, while parseString serves both string
 * values and object keys. Text it cannot take and access of the wrong kind both throw
 * std::runtime_error, the former with the offset. Accessors that return references point into the
 * tree, so those last only as long as the Json they came from.
 */
#include "Json.h"

#include <cstdlib>
#include <stdexcept>

namespace integration
{

// Keeps a reference to the text, so it must not outlive that string; Json::parse uses one for a
// single call. It fills Json's private fields as the friend named there, which is why it sits in
// the integration namespace itself and not in an unnamed one.
class JsonParser
{
public:
    explicit JsonParser (const std::string& textIn) : text (textIn) {}

    // Exactly one value may stand in the text, with space around it: "{} {}" fails with "trailing
    // text" at offset 3.
    Json document()
    {
        auto value = parseValue();
        skipSpace();

        if (pos != text.size())
            fail ("trailing text");

        return value;
    }

private:
    [[noreturn]] void fail (const std::string& what) const
    {
        throw std::runtime_error ("JSON: " + what + " at offset " + std::to_string (pos));
    }

    void skipSpace()
    {
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r'))
            ++pos;
    }

    // Moves on only when the whole word matches, so after a failed try pos still stands where the
    // next one has to start. A text that ends inside the word does not match.
    bool consume (const std::string& word)
    {
        if (text.compare (pos, word.size(), word) != 0)
            return false;

        pos += word.size();
        return true;
    }

    // Skips space first, unlike consume, so callers need not do so before a punctuation mark.
    void expect (char c)
    {
        skipSpace();

        if (pos >= text.size() || text[pos] != c)
            fail (std::string ("expected '") + c + "'");

        ++pos;
    }

    Json parseValue()
    {
        skipSpace();

        if (pos >= text.size())
            fail ("unexpected end");

        Json value;
        const auto c = text[pos];

        if (c == '{')
        {
            value.kind = Json::Type::object;
            ++pos;
            skipSpace();

            // An empty object is taken here because the loop insists on a key. For the same reason
            // {"a":1,} fails: after the comma parseString meets the brace.
            if (pos < text.size() && text[pos] == '}')
                return ++pos, value;

            for (;;)
            {
                skipSpace();
                auto key = parseString();
                expect (':');
                // A repeated key keeps its last value: {"a":1,"a":2} gives 2.
                value.objectValue[key] = parseValue();
                skipSpace();

                if (pos < text.size() && text[pos] == ',')
                {
                    ++pos;
                    continue;
                }

                expect ('}');
                return value;
            }
        }

        if (c == '[')
        {
            value.kind = Json::Type::array;
            ++pos;
            skipSpace();

            if (pos < text.size() && text[pos] == ']')
                return ++pos, value;

            for (;;)
            {
                // A value has to follow each comma: in [1,] parseValue meets the bracket and fails
                // with "unexpected character" at offset 3.
                value.arrayValue.push_back (parseValue());
                skipSpace();

                if (pos < text.size() && text[pos] == ',')
                {
                    ++pos;
                    continue;
                }

                expect (']');
                return value;
            }
        }

        if (c == '"')
        {
            value.kind = Json::Type::string;
            value.stringValue = parseString();
            return value;
        }

        for (const auto boolean : { true, false })
        {
            if (consume (boolean ? "true" : "false"))
            {
                value.kind = Json::Type::boolean;
                value.booleanValue = boolean;
                return value;
            }
        }

        // A new Json is null already, so there is nothing to set.
        if (consume ("null"))
            return value;

        // strtod decides how much text belongs to the number: from "-1.5e2," it takes six
        // characters and gives -150. The NUL that c_str() guarantees stops it at the end of the
        // text. If it takes nothing, end stays at start and the character begins no value at all.
        const char* start = text.c_str() + pos;
        char* end = nullptr;
        value.numberValue = std::strtod (start, &end);

        if (end == start)
            fail ("unexpected character");

        value.kind = Json::Type::number;
        pos += (std::size_t) (end - start);
        return value;
    }

    // Writes one to four bytes: the first holds the highest bits, and each one after it holds six
    // more under the marker 0x80. For 0xe9 that is 0xc0 | 3 and 0x80 | 0x29, so 0xc3 0xa9.
    static void appendUtf8 (std::string& out, unsigned long code)
    {
        if (code < 0x80)
            out += (char) code;
        else if (code < 0x800)
            out += { (char) (0xc0 | (code >> 6)), (char) (0x80 | (code & 0x3f)) };
        else if (code < 0x10000)
            out += { (char) (0xe0 | (code >> 12)), (char) (0x80 | ((code >> 6) & 0x3f)), (char) (0x80 | (code & 0x3f)) };
        else
            out += { (char) (0xf0 | (code >> 18)), (char) (0x80 | ((code >> 12) & 0x3f)),
                     (char) (0x80 | ((code >> 6) & 0x3f)), (char) (0x80 | (code & 0x3f)) };
    }

    unsigned long parseHex4()
    {
        if (pos + 4 > text.size())
            fail ("short \\u escape");

        const auto digits = text.substr (pos, 4);
        char* end = nullptr;
        const auto code = std::strtoul (digits.c_str(), &end, 16);

        if (end != digits.c_str() + 4)
            fail ("bad \\u escape");

        pos += 4;
        return code;
    }

    // Expects pos on the opening quote, with space already skipped, and leaves it just after the
    // closing one.
    std::string parseString()
    {
        if (pos >= text.size() || text[pos] != '"')
            fail ("expected a string");

        ++pos;
        std::string out;

        while (pos < text.size() && text[pos] != '"')
        {
            auto c = text[pos++];

            if (c != '\\')
            {
                // Bytes are copied as they are, so UTF-8 in the text passes through unchanged.
                out += c;
                continue;
            }

            if (pos >= text.size())
                fail ("unfinished escape");

            switch (const auto e = text[pos++]; e)
            {
                case '"': case '\\': case '/': out += e; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u':
                {
                    auto code = parseHex4();

                    if (code >= 0xd800 && code < 0xdc00 && consume ("\\u"))
                        code = 0x10000 + ((code - 0xd800) << 10) + (parseHex4() - 0xdc00);

                    appendUtf8 (out, code);
                    break;
                }
                default: fail ("unknown escape");
            }
        }

        // The loop stops at a quote or at the end of the text; only the quote ends a string.
        if (pos >= text.size())
            fail ("unterminated string");

        ++pos;
        return out;
    }

    const std::string& text;
    std::size_t pos = 0;
};

Json Json::parse (const std::string& text)
{
    return JsonParser (text).document();
}

static const char* typeName (Json::Type type)
{
    switch (type)
    {
        case Json::Type::null:    return "null";
        case Json::Type::boolean: return "a boolean";
        case Json::Type::number:  return "a number";
        case Json::Type::string:  return "a string";
        case Json::Type::array:   return "an array";
        case Json::Type::object:  return "an object";
    }

    // Reached only by a value outside the enum. Without a default case, a compiler can warn when a
    // new Type is not handled above.
    return "?";
}

static void require (Json::Type actual, Json::Type wanted)
{
    if (actual != wanted)
        throw std::runtime_error (std::string ("JSON: wanted ") + typeName (wanted) + ", found " + typeName (actual));
}

bool Json::has (const std::string& key) const
{
    // False for anything that is not an object, where operator[] would throw.
    return kind == Type::object && objectValue.count (key) != 0;
}

const Json& Json::operator[] (const std::string& key) const
{
    require (kind, Type::object);
    // find, because the map's own operator[] would insert a missing key and cannot be used on a
    // const map.
    const auto found = objectValue.find (key);

    if (found == objectValue.end())
        throw std::runtime_error ("JSON: no key \"" + key + "\"");

    return found->second;
}

const Json& Json::operator[] (std::size_t index) const
{
    require (kind, Type::array);

    if (index >= arrayValue.size())
        throw std::runtime_error ("JSON: index " + std::to_string (index) + " out of range");

    return arrayValue[index];
}

// Counts an object's members or an array's elements. Other kinds throw, with a message that says
// an array was wanted.
std::size_t Json::size() const
{
    if (kind == Type::object)
        return objectValue.size();

    require (kind, Type::array);
    return arrayValue.size();
}

bool Json::boolean() const { require (kind, Type::boolean); return booleanValue; }
double Json::number() const { require (kind, Type::number); return numberValue; }
const std::string& Json::string() const { require (kind, Type::string); return stringValue; }
const std::vector<Json>& Json::items() const { require (kind, Type::array); return arrayValue; }

} // namespace integration
