// The factory bank: the programs a fresh installation plays. Every program is
// made by this code from sounds and pictures synthesised in FactorySounds,
// imported through the processor's own import and saved with its own save,
// so the committed program files can always be made again byte for byte.
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <vector>

namespace factory
{
    struct FactoryProgram
    {
        const char* bank;          // bank folder name
        const char* name;          // program file name without ".kpf"
        const char* description;   // one line on what it is
    };

    // Every factory program, in the bank library's flat order.
    const std::vector<FactoryProgram>& factoryPrograms();

    // The bank folder names, in library order.
    juce::StringArray factoryBankNames();

    // Makes every program into `root`/<bank>/<name>.kpf; the source sounds
    // and pictures go through `scratch`, a folder of its own. Logs through
    // the processor's log. False with a reason when a file cannot be written.
    bool generateFactoryBanks (const juce::File& root, const juce::File& scratch, juce::String& error);

    // Copies the factory banks from `source` (a folder of bank folders) into
    // `banksFolder` without ever replacing or deleting a file already there:
    // a missing bank is copied whole; a bank of the same name that holds the
    // factory programs unchanged is left as it is (files the user added to
    // it included); one where a factory program is changed or missing is
    // left alone as well, with a line in `messages` saying so. Returns false
    // only when a copy fails.
    bool installFactoryBanks (const juce::File& source, const juce::File& banksFolder, juce::StringArray& messages);

    // The demo phrase: a few sections, each played with one factory program
    // chosen by a MIDI program change of its flat index in the bank library
    // as it is now (rescan it first). A section whose program the library
    // does not hold, or holds past index 127, plays with the program before
    // it, with a line in `messages`. Each section's notes end early enough
    // for its releases, echoes and hall to fall below -60 dBFS before the
    // next program change. Times in seconds.
    juce::MidiMessageSequence demoPhrase (juce::StringArray& messages);
}
