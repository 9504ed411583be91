/*
 * Writes the linked target's seed inputs as numbered files into a folder named by the environment,
 * then exits; without that variable it simply returns.
 */
#include "FuzzTarget.h"

#include <cstdio>
#include <cstdlib>
#include <string>

void writeSeedsIfAsked()
{
    const char* folder = std::getenv ("KESTRIN_FUZZ_SEEDS");

    if (folder == nullptr)
        return;

    int index = 0;
    for (const auto& seed : fuzzSeeds())
    {
        const std::string name = std::string (folder) + "/seed-" + std::to_string (index++);
        if (std::FILE* f = std::fopen (name.c_str(), "wb"))
        {
            std::fwrite (seed.data(), 1, seed.size(), f);
            std::fclose (f);
        }
    }

    std::exit (0);
}
