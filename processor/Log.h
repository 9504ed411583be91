// The application data folder, its log file and the one log function that
// every part of the plug-in writes through. Callers add the "Kestrin> "
// prefix themselves; the start-up banner is the one message without it.
#pragma once

#include <juce_core/juce_core.h>

// ~/Documents/Tamblerk/Kestrin (the XDG documents folder where one is set),
// created on the first call. The path is kept for the life of the process.
juce::File getApplicationDataFolder();

// "Log.txt" inside the application data folder.
juce::File getLogFile();

// Appends the message and CR LF to the log file (opened and closed for this
// message) and prints the same to standard output. Safe on any thread: one
// message is never interleaved with another.
void logMessage (const juce::String& message);

inline const char* const logPrefix = "Kestrin> ";
