// Float to int conversions for values that come from a program file, the
// host or the audio thread: truncation toward zero as a plain cast gives it,
// but a value beyond the int range is held at the range's end and NaN gives
// 0, so no conversion is undefined whatever the value.
#pragma once

#include <limits>

inline int truncToInt (double v) noexcept
{
    if (! (v == v))
        return 0;

    if (v >= 2147483647.0)
        return std::numeric_limits<int>::max();

    if (v <= -2147483648.0)
        return std::numeric_limits<int>::min();

    return (int) v;
}

inline int truncToInt (float v) noexcept
{
    return truncToInt ((double) v);
}

// An int held to lo .. hi.
inline int limitInt (long long v, int lo, int hi) noexcept
{
    return v < lo ? lo : (v > hi ? hi : (int) v);
}
