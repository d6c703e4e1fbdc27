#pragma once

// Argument and environment blocks for a child process started with execve
// or posix_spawn. Built before the child starts: nothing here may run
// between fork and exec.

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

extern char** environ;   // after unistd.h, which may declare it with C linkage

namespace cw::test
{

// Variables set (a value) or removed (nullopt) in a child's environment.
using EnvironmentChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

// This process's environment as "NAME=value" entries, with `changes` made.
inline std::vector<std::string> environmentWith (const EnvironmentChanges& changes)
{
    std::vector<std::string> entries;

    for (auto** entry = environ; *entry != nullptr; ++entry)
    {
        const char* equals = std::strchr (*entry, '=');
        const std::string name (*entry, equals != nullptr ? size_t (equals - *entry) : std::strlen (*entry));

        if (std::none_of (changes.begin(), changes.end(), [&] (const auto& change) { return change.first == name; }))
            entries.emplace_back (*entry);
    }

    for (const auto& [name, value] : changes)
        if (value)
            entries.push_back (name + "=" + *value);

    return entries;
}

// The null-ended pointer array over `strings`, which must outlive it.
inline std::vector<char*> execPointers (std::vector<std::string>& strings)
{
    std::vector<char*> pointers;

    for (auto& s : strings)
        pointers.push_back (s.data());

    pointers.push_back (nullptr);
    return pointers;
}

} // namespace cw::test
