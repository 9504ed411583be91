// The denormal guard of the recursive signal paths: (v + 0.1) - 0.1 in single
// precision sets magnitudes up to 2^-28 to exactly zero. The project builds
// without -ffast-math and with -ffp-contract=off, so the compiler performs
// both operations as written.
#pragma once

inline float denormalGuard (float v) noexcept
{
    return (v + 0.1f) - 0.1f;
}

// The same guard in double precision, with the single-precision constant 0.1
// widened to double (0.10000000149011612), as the voice filters use it.
inline double denormalGuard (double v) noexcept
{
    constexpr double offset = (double) 0.1f;
    return (v + offset) - offset;
}
