// The 84 host parameters: each one is a view of one field of the program
// block. A host value x (normally 0 to 1) is converted into the field's stored
// number on a write and back on a read, by the parameter's kind.
#pragma once

#include "ProgramData.h"

#include <juce_core/juce_core.h>

#include <cstddef>

enum class ParameterKind
{
    count,      // int32, 0..256:  write x * 256 truncated;                      read n / 256
    byte,       // u8, 0..128:     write x * 128 clamped, rounded halves to even; read n / 128
    type,       // u8, 0..5:       write x * 5 clamped, rounded;                   read n / 5
    mode,       // u8, 0..3:       write x * 3 clamped, rounded;                   read n / 3
    toggle      // u8, 0 or 1:     write 1 when x >= 0.5;                          read n
};

struct HostParameterInfo
{
    const char* name;       // exactly as the host shows it
    std::size_t offset;     // of the field inside ProgramData
    ParameterKind kind;
};

inline constexpr int numHostParameters = 84;

// The table in index order; nullptr outside 0..83.
const HostParameterInfo* findHostParameter (int index) noexcept;

// The largest stored number of parameter `index` (256 for a count, 128 for a
// byte, 5 for a filter type, 3 for a Harmonize mode, 1 for a switch); 0
// outside 0..83. A host value is the stored number divided by it.
int hostParameterRange (int index) noexcept;

// Reads parameter `index` from the program as a host value; 0 outside 0..83.
// Counts and bytes loaded from a file may lie outside their ranges, so the
// value may lie outside 0..1.
float readHostParameter (const ProgramData& program, int index) noexcept;

// Stores host value x into the program; stores nothing outside 0..83. A NaN
// or infinite x stores 0, and a count is limited to 0..256. Each write is one
// store of one byte or one int32.
void writeHostParameter (ProgramData& program, int index, float x) noexcept;

// The stored number that a write of x gives, without storing it, read back as
// a host value (what the parameter would show after the write).
float quantiseHostParameter (int index, float x) noexcept;

// A host value as the parameter text: general notation with at most six
// significant digits and no trailing zeros ("0.5", "1", "0.351562").
juce::String formatHostParameterValue (float value);
