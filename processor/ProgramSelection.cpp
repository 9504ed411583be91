// Program files and program selection: loading a program file into the
// working program, selecting a program of the bank library by flat index,
// the PROGRAM field's text and saving the working program.
#include "Kestrin.h"

#include "BankLibrary.h"
#include "Log.h"
#include "ProgramFile.h"

#include <cstring>

namespace
{
    void log (const juce::String& text)
    {
        logMessage (juce::String (logPrefix) + text);
    }
}

void Kestrin::selectProgram (int index)
{
    if (isRenderingThread())
    {
        selectProgramOnAudioThread (index);
        return;
    }

    if ((unsigned) index >= (unsigned) BankLibrary::getNumPrograms())
        return;

    const int previous = currentProgram;
    currentProgram = index;

    // A rescan in between may have taken the program away: the load then
    // fails on the empty path.
    const auto file = BankLibrary::getProgramFile (index);

    log ("Plugin: Setting program " + juce::String (index) + " loading from " + file.getFullPathName());

    if (loadProgram (file) == ProgramLoad::damaged)
        currentProgram = previous;
}

void Kestrin::selectProgramOnAudioThread (int index)
{
    const BankLibrary::SnapshotReader reader;
    const auto& programs = reader.snapshot().programs;

    if ((unsigned) index >= (unsigned) programs.size())
        return;

    const auto& entry = *programs[(size_t) index];
    const int previous = currentProgram;
    currentProgram = index;

    if (! entry.held)
    {
        // Beyond the memory cap: read from the file, here.
        log ("Plugin: Setting program " + juce::String (index) + " loading from " + entry.file.getFullPathName());

        if (loadProgram (entry.file) == ProgramLoad::damaged)
            currentProgram = previous;
        return;
    }

    // Checked in full before a byte of the program changes, the first time:
    // a damaged file leaves program, name and index as they were. Bytes
    // found intact once go straight into the block that this call owns (see
    // ProgramData.h).
    const bool knownIntact = entry.intact.load (std::memory_order_acquire);
    auto& target = knownIntact ? program : *audioScratch;
    const auto result = audioInflater.inflate (entry.bytes.getData(), entry.bytes.getSize(), target);
    const bool damaged = result.outcome == ProgramInflater::Outcome::damaged;

    const auto written = audioThreadNotesWritten.load (std::memory_order_relaxed);

    if (written - audioThreadNotesRead.load (std::memory_order_acquire) < (unsigned) numAudioThreadNotes)
    {
        auto& note = audioThreadNotes[written % numAudioThreadNotes];
        note.index = index;
        note.damaged = damaged;
        note.path = entry.file.getFullPathName();   // shares the text: no allocation
        audioThreadNotesWritten.store (written + 1, std::memory_order_release);
    }
    else
    {
        audioThreadNotesDropped.fetch_add (1, std::memory_order_relaxed);
    }

    if (damaged)
    {
        currentProgram = previous;
        return;
    }

    if (! knownIntact)
    {
        std::memcpy (&program, audioScratch.get(), result.delivered);
        entry.intact.store (true, std::memory_order_release);
    }

    std::memcpy (programName, entry.name, sizeof (programName));
    currentProgram = index;
    guiDirty = 1;
    programLoadPending = true;
}

void Kestrin::deliverAudioThreadNotes()
{
    auto read = audioThreadNotesRead.load (std::memory_order_relaxed);

    while (read != audioThreadNotesWritten.load (std::memory_order_acquire))
    {
        auto& note = audioThreadNotes[read % numAudioThreadNotes];
        log ("Plugin: Setting program " + juce::String (note.index) + " loading from " + note.path);
        log ("Loading program from file " + note.path + "...");

        if (note.damaged)
            log ("Program file " + note.path + " is damaged, program left as it was");

        note.path = {};
        audioThreadNotesRead.store (++read, std::memory_order_release);
    }

    if (const auto dropped = audioThreadNotesDropped.exchange (0); dropped > 0)
        log ("Plugin: " + juce::String (dropped) + " more program changes were not logged");

    if (programLoadPending.exchange (false))
        announceProgramLoad();
}

void Kestrin::loadProgramFile (const juce::File& file)
{
    loadProgram (file);
}

Kestrin::ProgramLoad Kestrin::loadProgram (const juce::File& file)
{
    const auto path = file.getFullPathName();
    log ("Loading program from file " + path + "...");

    // The whole file first, then the inflate into a scratch block: only an
    // intact member reaches the program, and a file rewritten while it was
    // read fails its own check instead of giving a mixed program.
    juce::MemoryBlock bytes;

    switch (readProgramFileBytes (file, bytes))
    {
        case ProgramFileRead::read:
            break;

        case ProgramFileRead::cannotOpen:
            log ("Cannot open read stream for " + path);
            return ProgramLoad::cannotOpen;

        case ProgramFileRead::tooLarge:
            log ("Program file " + path + " is damaged, program left as it was");
            return ProgramLoad::damaged;
    }

    const auto inflater = std::make_unique<ProgramInflater>();
    const auto scratch = std::make_unique<ProgramData>();
    const auto result = inflater->inflate (bytes.getData(), bytes.getSize(), *scratch);

    if (result.outcome == ProgramInflater::Outcome::damaged)
    {
        log ("Program file " + path + " is damaged, program left as it was");
        return ProgramLoad::damaged;
    }

    // A short member changes only the bytes it holds; a file that is no gzip
    // at all changes none, and the load still completes.
    replaceProgram ([&] (ProgramData& target)
    {
        std::memcpy (&target, scratch.get(), result.delivered);
        return true;
    });

    currentProgram = BankLibrary::indexOfFile (file);
    setProgramName (file.getFileNameWithoutExtension());
    guiDirty = 1;
    announceProgramLoad();
    return ProgramLoad::loaded;
}

void Kestrin::announceProgramLoad()
{
    // The audio thread posts nothing: the note timer sends these for it.
    if (isRenderingThread())
    {
        programLoadPending = true;
        return;
    }

    requestSpectrumImageRebuild();

    // Off the message thread the editor's timer repaints from guiDirty: no
    // message is posted from there.
    if (juce::MessageManager::existsAndIsCurrentThread())
        sendChangeMessage();

    updateHostDisplay (ChangeDetails().withProgramChanged (true).withNonParameterStateChanged (true));
    announceParameterValues();
}

juce::String Kestrin::getProgramDisplayName (int index)
{
    if (index < 0)
        return programName[0] != 0 ? juce::String::fromUTF8 (programName, (int) strnlen (programName, sizeof (programName)))
                                   : juce::String ("000 Memory");

    return BankLibrary::getProgramFile (index).getFileNameWithoutExtension();
}

void Kestrin::saveProgramFile (const juce::File& file)
{
    const auto path = file.getFullPathName();
    log ("Saving program to file " + path);

    // Compress from a copy, so that the audio thread never waits for the
    // compression.
    switch (writeProgramFile (file, *copyProgram()))
    {
        case ProgramFileWrite::written:     BankLibrary::refreshProgram (file); break;
        case ProgramFileWrite::cannotOpen:  log ("Cannot open write stream for " + path); break;
        case ProgramFileWrite::cannotWrite: log ("Cannot write program file " + path); break;
    }
}

void Kestrin::setProgramName (const juce::String& name)
{
    storeProgramName (name, programName);
}
