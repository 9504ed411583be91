// A program file is one gzip member whose inflated content is the raw
// program block, with no header of its own. The host state carries the same
// stream.
#pragma once

#include <juce_core/juce_core.h>

#include "ProgramData.h"

// Writes the block as one complete gzip member. False when the stream fails.
bool writeProgramStream (juce::OutputStream& out, const ProgramData& program);

// Inflates from `in` straight into the block with one read request and
// returns the number of bytes it delivered; bytes past that keep their old
// values (a short, damaged or non-gzip stream delivers fewer or none, and a
// stream that fails halfway reports 0 although the bytes before the damage
// have been written).
juce::int64 readProgramStream (juce::InputStream& in, ProgramData& program);

enum class ProgramFileWrite
{
    written,      // the target now holds exactly the new program
    cannotOpen,   // nothing could be written; the target is untouched
    cannotWrite   // writing or replacing failed; the target is untouched
};

// Writes the block into a temporary file beside `target` and then moves it
// over the target in one step, so a failed save never leaves a damaged or
// emptied program file behind. An existing target that is read-only is not
// replaced (cannotOpen).
ProgramFileWrite writeProgramFile (const juce::File& target, const ProgramData& program);
