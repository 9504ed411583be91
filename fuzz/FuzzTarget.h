// The entry points of a fuzz target. Built with clang and libFuzzer they are
// driven by the fuzzer; built otherwise, ReplayMain.cpp feeds them the files
// named on its command line, or the target's own seed inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, std::size_t size);

// Small valid inputs of every kind the target reads, to start a corpus from.
std::vector<std::vector<uint8_t>> fuzzSeeds();

// When KESTRIN_FUZZ_SEEDS names a folder, LLVMFuzzerInitialize writes the
// seeds there (seed-0, seed-1, ..) and ends the process.
void writeSeedsIfAsked();
