// What a voice reads from the processor that owns it, kept as a plain record
// so the voices build and test without the plug-in framework. The processor
// derives from it, so these are processor members.
#pragma once

#include "OscillatorBank.h"

#include <cstdint>

// Partial start phases and detunes come from this generator, owned by the
// processor and never shared between threads. Values are 0..32,767.
struct PartialRandom
{
    uint32_t state = 1;

    void seed (uint32_t newSeed) noexcept { state = newSeed; }

    int next() noexcept
    {
        state = state * 214013u + 2531011u;
        return (int) ((state >> 16) & 0x7fffu);
    }
};

struct VoiceOwner
{
    uint8_t highQuality = 1;          // when 0 a voice renders at most 80 partials
    float curveGainTable[256] {};     // spectral-curve byte to gain, 10^(-i/40)
    double chunkLeft[128] {};         // partial sums of the chunk being rendered
    double chunkRight[128] {};
    PartialRandom partialRandom;      // start phases and detunes
    BankPath bankPath = fastestBankPath();  // the oscillator loops the voices run (tests pick one)

    // Voices keep a copy of the program's values for the frames they play
    // while this stays the same (0: they keep none and read the program every
    // chunk). The owner moves it on whenever the program block may have
    // changed since: the processor at the start of every block and after each
    // program change on the audio thread. Audio thread only.
    uint32_t programGeneration = 0;
    uint8_t keepFramePairCopies = 1;  // 0: the owner leaves the generation at 0 (tests compare both ways)

    void programMayHaveChanged() noexcept
    {
        if (keepFramePairCopies == 0)
            programGeneration = 0;
        else
            programGeneration = programGeneration + 1 != 0 ? programGeneration + 1 : 1;
    }
};
