// The editor's add-then-limit rule: every edit adds a delta and then limits
// the result to the value's range, without a report.
#pragma once

#include <algorithm>
#include <cstdint>

// value + delta, then at least 0 and at most maximum.
inline float addClampedFloat (float value, float delta, float maximum) noexcept
{
    return std::clamp (value + delta, 0.0f, maximum);
}

// The same on a byte, computed in int so that the sum cannot wrap.
inline uint8_t addClampedByte (uint8_t value, int delta, int maximum) noexcept
{
    return (uint8_t) std::clamp ((int) value + delta, 0, std::clamp (maximum, 0, 255));
}

// value + delta, then at least minimum and at most maximum.
inline int addClampedInt (int value, int delta, int minimum, int maximum) noexcept
{
    return std::clamp (value + delta, minimum, std::max (minimum, maximum));
}
