// Runs a fuzz target without the fuzzer: over the files named on the command
// line, or over the target's seed inputs when none is named.
#include "FuzzTarget.h"

#include <cstdio>
#include <fstream>
#include <iterator>

int main (int argc, char** argv)
{
    LLVMFuzzerInitialize (&argc, &argv);

    if (argc < 2)
    {
        int count = 0;
        for (const auto& seed : fuzzSeeds())
        {
            LLVMFuzzerTestOneInput (seed.data(), seed.size());
            ++count;
        }

        std::printf ("%d seed inputs run\n", count);
        return count > 0 ? 0 : 1;
    }

    for (int i = 1; i < argc; ++i)
    {
        std::ifstream in (argv[i], std::ios::binary);
        if (! in)
        {
            std::fprintf (stderr, "cannot read %s\n", argv[i]);
            return 1;
        }

        const std::vector<uint8_t> bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
        LLVMFuzzerTestOneInput (bytes.data(), bytes.size());
    }

    std::printf ("%d inputs run\n", argc - 1);
    return 0;
}
