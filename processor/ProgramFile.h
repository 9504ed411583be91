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
// values (a short, damaged or non-gzip stream delivers fewer or none).
juce::int64 readProgramStream (juce::InputStream& in, ProgramData& program);
