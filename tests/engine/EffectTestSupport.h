// Signals and measurements shared by the effect tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace effecttest
{
    // Uniform white noise in -1..1 from a fixed seed, so every run is alike.
    struct Noise
    {
        uint32_t state;

        explicit Noise (uint32_t seed = 12345u) : state (seed) {}

        float next() noexcept
        {
            state = state * 1664525u + 1013904223u;
            // The shift keeps the top 24 bits, 0 to 16,777,215, and dividing by 2^23 gives 0 to
            // just under 2. So 0 becomes -1 and the largest value about 0.9999999; 1 itself is not
            // reached. Each result fits a float exactly.
            return (float) ((double) (state >> 8) / 8388608.0 - 1.0);
        }

        // Continues from the current state, so two calls in a row give different samples; build a
        // new Noise with the same seed to repeat a block.
        std::vector<float> block (int count)
        {
            std::vector<float> v ((size_t) count);
            for (auto& s : v)
                s = next();
            return v;
        }
    };

    inline std::vector<float> sine (int count, double frequency, double sampleRate, double amplitude = 1.0)
    {
        std::vector<float> v ((size_t) count);
        for (int i = 0; i < count; ++i)
            v[(size_t) i] = (float) (amplitude * std::sin (6.283185307179586 * frequency * i / sampleRate));
        return v;
    }

    inline std::vector<float> impulse (int count, int at = 0, float height = 1.0f)
    {
        std::vector<float> v ((size_t) count, 0.0f);
        v[(size_t) at] = height;
        return v;
    }

    inline float peak (const std::vector<float>& v, int from = 0)
    {
        float m = 0.0f;
        // fmax drops a NaN operand, so a NaN sample does not show in the peak.
        for (size_t i = (size_t) from; i < v.size(); ++i)
            m = std::fmax (m, std::fabs (v[i]));
        return m;
    }
}
