// The process-wide bank library: every folder directly inside the "Banks"
// folder of the application data folder is a bank, every "*.kpf" file directly
// inside a bank folder is one of its programs. Banks and programs are kept in
// natural order, and a flat program index counts the programs of all banks in
// that order from 0 (-1 stands for no program). Every instance in the process
// shares the one library; it is read again at every plug-in creation.
//
// One re-entrant lock, `bankLock`, guards it. It is held only for a look-up
// or to swap in a library that a rescan has built without it; every function
// hands out copies, never references into it, so a caller's copy stays valid
// after a later rescan.
//
// The audio thread does not take the lock at all: it reads the published
// `BankSnapshot` (below), which holds the programs that a MIDI program change
// can reach already checked and inflated, so a program change neither waits,
// nor reads a file, nor inflates: it copies at most one block.
#pragma once

#include <juce_core/juce_core.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "ProgramFile.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

struct Bank
{
    juce::File folder;                  // the bank folder, as its full path
    juce::Array<juce::File> programs;   // its program files, in natural order
};

// One program of the library as the audio thread loads it. Immutable once
// published, apart from the refusal note at the end.
struct CachedProgram
{
    enum class State
    {
        held,      // `content` is the checked content of the file as `identity` names it
        refused,   // the file as `identity` names it failed its check: a
                   // program change to it is refused at once, without a
                   // second check, until the file changes
        notHeld    // beyond the reach of a program change or the memory cap,
                   // or unreadable when the library was read: loaded from
                   // its file off the audio thread
    };

    juce::File file;
    char name[64] {};           // what a load of it stores as the program name
    State state = State::notHeld;
    FileIdentity identity;      // for held and refused
    juce::MemoryBlock content;  // held: the bytes the member delivered (at most one block)

    // For a notHeld program, off the audio thread: the file as it was when a
    // load found it damaged, so that it is not inflated again unchanged.
    mutable std::mutex refusalLock;
    mutable FileIdentity refusedAs;
    mutable bool refusalKnown = false;
};

// The library in flat-index order, immutable once published.
struct BankSnapshot
{
    std::vector<std::shared_ptr<const CachedProgram>> programs;
};

class BankLibrary
{
public:
    // The programs that the scan checks and holds inflated in memory: those a
    // MIDI program change can reach (program numbers 0 to 127), as long as
    // their content fits a memory cap for all of them together (a program
    // holds at most one block, 2,107,152 bytes: the default caps hold at
    // least 63 programs in the 64-bit build and 23 in the 32-bit one). A
    // program change to one past the cap is loaded from its file by the
    // processor's loader thread and takes effect at a later block; the other
    // threads always read the file.
    static constexpr int programsHeld = 128;
    static constexpr std::size_t defaultProgramMemoryCap = sizeof (void*) >= 8 ? (std::size_t) 128 << 20
                                                                                : (std::size_t) 48 << 20;

    // The cap that the next rescans apply.
    static void setProgramMemoryCap (std::size_t bytes);

    // Lock-free read access to the published snapshot, for the audio thread:
    // while a reader lives, the snapshot it gives stays valid. Nothing here
    // allocates, locks or frees.
    class SnapshotReader
    {
    public:
        SnapshotReader() noexcept;
        ~SnapshotReader();
        const BankSnapshot& snapshot() const noexcept { return *current; }

    private:
        const BankSnapshot* current;
        JUCE_DECLARE_NON_COPYABLE (SnapshotReader)
    };

    // After a save into one of the library's files, or when a loader finds
    // that a held or refused program's file has changed: the file is read and
    // checked again, and the library holds (or refuses) what it holds now.
    static void refreshProgram (const juce::File& file);

    // Off the audio thread (a processor's loader): the content of library
    // program `index` as its file is now, for a program change that the
    // audio thread could not take from memory. A held or refused program
    // whose file has changed is read and checked again and the library
    // updated; a refused one whose file has not changed is refused without
    // a second check, and so is a program that is not held and was found
    // damaged before in the same state. `out` gets `delivered` bytes of
    // content; `file` and `name` are the program's.
    struct Fetched
    {
        enum class Outcome { intact, refused, cannotOpen, gone } outcome = Outcome::gone;
        bool checkedAgain = false;   // the file was read and checked by this call
        std::size_t delivered = 0;
        juce::File file;
        char name[64] {};
    };

    static Fetched fetchProgram (int index, ProgramData& out);

    // Reads the bank folders again from disk and logs what it finds; the
    // first `programsHeld` programs are checked and held too, except those
    // whose files have not changed since the last scan, which keep what it
    // found. The new library is built without bankLock and swapped in under
    // it.
    static void rescan();
    static void refresh() { rescan(); }

    // The number of programs in all banks together.
    static int getNumPrograms();
    static int countPrograms() { return getNumPrograms(); }

    // The number of banks, programless ones included.
    static int getNumBanks();

    // The program at a flat index; the empty File when the index is negative
    // or not below the number of programs.
    static juce::File getProgramFile (int index);

    // The flat index of a program file, -1 when it is none of the library's.
    // A program with exactly that path wins; otherwise the first one whose
    // path differs from it only in letter case.
    static int indexOfFile (const juce::File& file);

    // A copy of a bank; an empty Bank when the index is out of range.
    static Bank getBank (int index);

    // The program menu: one sub-menu per bank (titled with the folder name;
    // shown disabled when the bank has no programs), one item per program
    // (titled with its name, item id = flat index + 1, ticked when it is the
    // current program).
    static juce::PopupMenu buildProgramMenu (int currentIndex);

    // Every program file in flat-index order (what the menu numbers).
    static juce::Array<juce::File> listPrograms();

    // The flat index, in the library as it is now, of the program that a menu
    // item chosen from a menu over `shownPrograms` stands for: -1 for item 0
    // (dismissed), for an unknown item and for a program that a rescan took
    // away since.
    static int programForMenuItem (const juce::Array<juce::File>& shownPrograms, int itemId);

    // Shows the program menu (message thread). `onChosen` gets the flat index
    // of the chosen program, or -1 when the menu was dismissed or the library
    // holds no bank (then at once, without showing anything). A rescan while
    // the menu is open does not mislead it: the chosen program is looked up
    // again, and -1 is given when it has gone. The callback may run after the
    // component that opened the menu has gone; guard it on the caller's side.
    static void showProgramMenu (int currentIndex,
                                 std::function<void (int)> onChosen,
                                 const juce::PopupMenu::Options& options = juce::PopupMenu::Options());

    // Empties the library (no banks, no programs).
    static void clear();

    // The order of bank folders and program files: < 0 when `a` comes first.
    // White space sorts before anything (also before the end of a name) and
    // a run of it counts as one; runs of digits compare by value, or digit by
    // digit from the left when either starts with 0; other characters compare
    // by their upper-case form, with those that are neither letters nor
    // digits first. Names this leaves equal are ordered by their UTF-8
    // bytes, so the order never depends on the machine or on the host's
    // locale. 0 only for identical texts.
    static int compareNatural (const juce::String& a, const juce::String& b);

    static void sortStringsNatural (juce::StringArray& strings);
    static void sortStringsNatural (juce::Array<juce::File>& files);

    // Re-entrant: the message thread may take it again while it holds it.
    static juce::CriticalSection bankLock;

private:
    static int findProgram (const juce::File& file);
    static void publish (std::unique_ptr<const BankSnapshot> next);

    static juce::Array<Bank> banks;
    static int totalPrograms;
};
