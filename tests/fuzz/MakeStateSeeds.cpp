// Writes the state table's rows into a folder as seeds of fuzz_vst3_state,
// each behind every truthful stream-behaviour byte its fuzzer reads and
// behind each way of lying (on the second read, with and without a size),
// but for the largest rows, which get the plain memory stream only.
#include "tests/support/ComponentStates.h"

#include <cstdio>
#include <string>
#include <vector>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: make_vst3_state_seeds FOLDER\n");
        return 2;
    }

    int index = 0;

    for (const auto& row : componentstates::stateTable())
    {
        // The largest rows only as a stream that tells its size and hands
        // everything over in one read (behaviour 1). A count lie (bits 4-6
        // from 1 to 4) is told on the read the next byte names. The endless stream (5)
        // is read to the wrapper's limit, so only the first row has it.
        std::vector<std::vector<unsigned char>> prefixes;

        if (row.state.size() > componentstates::mebibyte)
            prefixes.push_back ({ 1 });
        else
        {
            for (unsigned char mode = 0; mode < 16; ++mode)
                prefixes.push_back ({ mode });

            for (unsigned char lie = 1; lie <= 4; ++lie)
                for (unsigned char sizeable = 0; sizeable <= 1; ++sizeable)
                    prefixes.push_back ({ (unsigned char) (lie << 4 | 2 << 1 | sizeable), 1 }); // 7-byte pieces

            if (index == 0)
                prefixes.push_back ({ 5 << 4 });
        }

        for (std::size_t seed = 0; seed < prefixes.size(); ++seed)
        {
            const auto path = std::string (argv[1]) + "/row" + std::to_string (index) + "_seed" + std::to_string (seed);
            auto* file = std::fopen (path.c_str(), "wb");

            if (file == nullptr)
            {
                std::perror (path.c_str());
                return 1;
            }

            const auto& prefix = prefixes[seed];
            const bool ok = std::fwrite (prefix.data(), 1, prefix.size(), file) == prefix.size()
                         && std::fwrite (row.state.data(), 1, row.state.size(), file) == row.state.size();

            if (std::fclose (file) != 0 || ! ok)
            {
                std::perror (path.c_str());
                return 1;
            }
        }

        ++index;
    }

    return 0;
}
