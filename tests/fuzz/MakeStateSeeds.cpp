// Writes the state table's rows into a folder as seeds of fuzz_vst3_state,
// each behind every stream-behaviour byte its fuzzer reads, but for the
// largest rows, which get the plain memory stream only.
#include "tests/support/ComponentStates.h"

#include <cstdio>
#include <string>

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
        const int modes = row.state.size() > componentstates::mebibyte ? 1 : 16;

        for (int mode = 0; mode < modes; ++mode)
        {
            const auto path = std::string (argv[1]) + "/row" + std::to_string (index) + "_mode" + std::to_string (mode);
            auto* file = std::fopen (path.c_str(), "wb");

            if (file == nullptr)
            {
                std::perror (path.c_str());
                return 1;
            }

            // The largest rows only as a stream that tells its size and
            // hands everything over in one read (behaviour 1).
            const auto behaviour = (unsigned char) (modes == 1 ? 1 : mode);
            const bool ok = std::fputc (behaviour, file) != EOF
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
