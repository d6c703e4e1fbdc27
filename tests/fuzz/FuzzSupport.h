#pragma once

// What the libFuzzer targets share: a property check that aborts (so the
// fuzzer records the input), and the start-up that adds a target's own
// dictionary and seed folder to a plain run.

#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace fuzzsupport
{

inline void check (bool ok) noexcept
{
    if (! ok)
        std::abort();
}

inline bool isDirectory (const char* path)
{
    struct stat st {};
    return stat (path, &st) == 0 && S_ISDIR (st.st_mode);
}

// For LLVMFuzzerInitialize: adds "-dict=<dictionary>" unless a dictionary
// is given, and each seed folder that exists as a further corpus when every
// input named is a folder (a plain run, not a replay of single inputs).
inline void addDictionaryAndSeeds (int* argc, char*** argv, const char* dictionary,
                                   std::initializer_list<const char*> seedFolders)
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
        added.push_back (std::string ("-dict=") + dictionary);

    if (folders > 0 && files == 0)
        for (const char* seeds : seedFolders)
            if (isDirectory (seeds))
                added.push_back (seeds);

    args.assign (*argv, *argv + *argc);

    for (auto& a : added)
        args.push_back (a.data());

    args.push_back (nullptr);
    *argc = int (args.size()) - 1;
    *argv = args.data();
}

} // namespace fuzzsupport
