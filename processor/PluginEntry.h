// Plug-in creation: what every new instance does for the process before its
// processor is built, and the start-up banner it writes first.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// Called by the framework's wrappers once for every new plug-in instance:
// writes the banner and the set-up lines, installs the crash report, reads
// the bank library again and returns a new processor.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

// The start-up banner: version and build, date, time, locale, system and
// operating system between two lines of '=', as one log message without the
// prefix. Reads the locale without touching the process's own.
juce::String makeSystemBanner();
void logSystemBanner();
