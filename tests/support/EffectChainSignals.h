// The stereo noise and program switches that the effect chain's tests (the
// record's and the processor's) feed the chain with.
#pragma once

#include "ProgramData.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace chaintest
{
    struct Stereo
    {
        std::vector<float> left, right;
    };

    // Noise at half scale from a fixed seed, the channels interleaved in one sequence.
    inline Stereo noise (int count, uint32_t seed = 777u)
    {
        Stereo s { std::vector<float> ((std::size_t) count), std::vector<float> ((std::size_t) count) };
        for (int i = 0; i < count; ++i)
        {
            seed = seed * 1664525u + 1013904223u;
            s.left[(std::size_t) i] = (float) ((double) (seed >> 8) / 8388608.0 - 1.0) * 0.5f;
            seed = seed * 1664525u + 1013904223u;
            s.right[(std::size_t) i] = (float) ((double) (seed >> 8) / 8388608.0 - 1.0) * 0.5f;
        }
        return s;
    }

    inline void setAllActive (ProgramData& p, uint8_t on)
    {
        p.distActive = p.phaserActive = p.flangerActive = p.eqActive = on;
        p.compActive = p.chorusActive = p.delayActive = p.reverbActive = on;
    }
}
