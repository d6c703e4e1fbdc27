#pragma once

#include <map>
#include <string>
#include <vector>

namespace integration
{

// Just enough JSON to read what morvanix-host prints. Accessors throw
// std::runtime_error on a missing key or a wrong type, so a malformed
// description fails the test with a message instead of crashing it.
class Json
{
public:
    enum class Type { null, boolean, number, string, array, object };

    static Json parse (const std::string& text);

    Type type() const noexcept { return kind; }
    bool has (const std::string& key) const;

    const Json& operator[] (const std::string& key) const;
    const Json& operator[] (std::size_t index) const;
    std::size_t size() const;

    bool boolean() const;
    double number() const;
    const std::string& string() const;
    const std::vector<Json>& items() const;

private:
    friend class JsonParser;

    Type kind = Type::null;
    bool booleanValue = false;
    double numberValue = 0.0;
    std::string stringValue;
    std::vector<Json> arrayValue;
    std::map<std::string, Json> objectValue;
};

} // namespace integration
