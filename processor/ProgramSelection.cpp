// Program files and program selection: loading a program file into the
// working program, selecting a program of the bank library by flat index,
// the PROGRAM field's text and saving the working program.
#include "Kestrin.h"

#include "BankLibrary.h"
#include "Log.h"
#include "ProgramFile.h"
#include "ProgramLoader.h"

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

    const int previous = currentProgram.exchange (index);

    // A rescan in between may have taken the program away: the load then
    // fails on the empty path.
    const auto file = BankLibrary::getProgramFile (index);

    log ("Plugin: Setting program " + juce::String (index) + " loading from " + file.getFullPathName());

    // Put back, unless a program change has set another index meanwhile.
    int expected = index;
    if (loadProgram (file) == ProgramLoad::damaged)
        currentProgram.compare_exchange_strong (expected, previous);
}

void Kestrin::selectProgramOnAudioThread (int index)
{
    const BankLibrary::SnapshotReader reader;
    const auto& programs = reader.snapshot().programs;

    if ((unsigned) index >= (unsigned) programs.size())
        return;

    const auto& entry = *programs[(size_t) index];

    // Any deferred program still on its way is older than this change.
    const unsigned request = programRequests.fetch_add (1, std::memory_order_relaxed) + 1;

    const auto leaveNote = [this, &entry, index] (bool damaged)
    {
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
    };

    switch (entry.state)
    {
        case CachedProgram::State::held:
            // Checked when the library was read: one copy of at most one
            // block, into the block that this call owns (see ProgramData.h).
            takeProgramOnAudioThread (entry.content.getData(), entry.content.getSize(), entry.name, index);
            leaveNote (false);
            break;

        case CachedProgram::State::refused:
            // Program, name and index stay; the loader looks whether the
            // file has changed since, without inflating it again if not.
            leaveNote (true);
            requestDeferredProgram (request, index, true);
            break;

        case CachedProgram::State::notHeld:
            requestDeferredProgram (request, index, false);
            break;
    }
}

//==============================================================================
Kestrin::ProgramLoader::ProgramLoader (Kestrin& k)
    : juce::Thread ("Kestrin program loader", 512 * 1024), owner (k)
{
}

Kestrin::ProgramLoader::~ProgramLoader()
{
    signalThreadShouldExit();
    wake.release();
    stopThread (10000);
}

void Kestrin::ProgramLoader::post (unsigned request, int index, bool recheck) noexcept
{
    latest.store (((std::uint32_t) (request & requestMask) << 8) | (recheck ? 0x80u : 0u) | (std::uint32_t) (index & 0x7f),
                  std::memory_order_release);
    wake.release();
}

void Kestrin::ProgramLoader::run()
{
    while (! threadShouldExit())
    {
        if (! wake.try_acquire_for (std::chrono::milliseconds (100)))
            continue;

        const auto request = latest.load (std::memory_order_acquire);

        if (request == served)
            continue;

        served = request;
        owner.serveDeferredProgram (request >> 8, (int) (request & 0x7f), (request & 0x80) != 0);
    }
}

void Kestrin::startProgramLoader()
{
    deferred.content = std::make_unique<ProgramData>();
    programLoader = std::make_unique<ProgramLoader> (*this);
    programLoader->startThread();
}

void Kestrin::stopProgramLoader()
{
    programLoader.reset();
}

void Kestrin::requestDeferredProgram (unsigned request, int index, bool recheck) noexcept
{
    // Program changes reach programs 0 to 127 only.
    if (programLoader != nullptr && index >= 0 && index < BankLibrary::programsHeld)
        programLoader->post (request, index, recheck);
}

void Kestrin::serveDeferredProgram (unsigned request, int index, bool recheck)
{
    const auto superseded = [this, request]
    {
        return (programRequests.load() & ProgramLoader::requestMask) != request;
    };

    // The slot is ours once the audio thread has taken what it held; a host
    // that has stopped calling the block call keeps it, and a newer request
    // or the processor's end frees us.
    while (deferred.filled.load (std::memory_order_acquire))
    {
        if (superseded() || juce::Thread::currentThreadShouldExit())
            return;
        juce::Thread::sleep (1);
    }

    if (superseded())
        return;

    const auto fetched = BankLibrary::fetchProgram (index, *deferred.content);

    // A refused program whose file has not changed: the audio thread's note
    // has said so already.
    if (fetched.outcome == BankLibrary::Fetched::Outcome::gone
        || (recheck && fetched.outcome == BankLibrary::Fetched::Outcome::refused))
        return;

    const auto path = fetched.file.getFullPathName();
    log ("Plugin: Setting program " + juce::String (index) + " loading from " + path);
    log ("Loading program from file " + path + "...");

    switch (fetched.outcome)
    {
        case BankLibrary::Fetched::Outcome::cannotOpen:
            log ("Cannot open read stream for " + path);
            return;

        case BankLibrary::Fetched::Outcome::refused:
            log ("Program file " + path + " is damaged, program left as it was");
            return;

        case BankLibrary::Fetched::Outcome::gone:
        case BankLibrary::Fetched::Outcome::intact:
            break;
    }

    if (superseded())
        return;

    deferred.delivered = fetched.delivered;
    deferred.request = request;
    deferred.index = index;
    std::memcpy (deferred.name, fetched.name, sizeof (deferred.name));
    deferred.filled.store (true, std::memory_order_release);
}

void Kestrin::takeProgramOnAudioThread (const void* content, size_t size, const char (&name)[64], int index) noexcept
{
    // A short member's content leaves the rest of the block as it was; no
    // content (an empty file) changes no byte and still loads.
    copyProgramBytes (program, content, size);
    std::memcpy (programName, name, sizeof (programName));
    currentProgram = index;
    programChanges.fetch_add (1, std::memory_order_relaxed);
    guiDirty = 1;
    programLoadPending = true;
}

void Kestrin::takeDeferredProgram() noexcept
{
    if (! deferred.filled.load (std::memory_order_acquire))
        return;

    // Only the latest request counts: a later program change or load wins.
    if (deferred.request == (programRequests.load (std::memory_order_relaxed) & ProgramLoader::requestMask))
    {
        takeProgramOnAudioThread (deferred.content.get(), deferred.delivered, deferred.name, deferred.index);
    }

    deferred.filled.store (false, std::memory_order_release);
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

    const int index = BankLibrary::indexOfFile (file);
    char name[64];
    storeProgramName (file.getFileNameWithoutExtension(), name);

    // A short member changes only the bytes it holds; a file that is no gzip
    // at all changes none, and the load still completes. Index and name go in
    // with the sound.
    const bool loaded = replaceProgram ([&] (ProgramData& target)
    {
        std::memcpy (&target, scratch.get(), result.delivered);
        return true;
    },
    [&]
    {
        currentProgram = index;
        std::memcpy (programName, name, sizeof (programName));
        programRequests.fetch_add (1);
    });

    if (! loaded)
    {
        log ("Plugin: Program changes kept landing, program file " + path + " not loaded");
        return ProgramLoad::damaged;
    }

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
    {
        char name[64];
        {
            const juce::ScopedLock renderLock (programLock);
            std::memcpy (name, programName, sizeof (name));
        }

        return name[0] != 0 ? juce::String::fromUTF8 (name, (int) strnlen (name, sizeof (name)))
                            : juce::String ("000 Memory");
    }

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
    char stored[64];
    storeProgramName (name, stored);

    const juce::ScopedLock renderLock (programLock);
    std::memcpy (programName, stored, sizeof (programName));
}
