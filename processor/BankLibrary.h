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
// `BankSnapshot` (below), which also holds each program file's bytes as the
// scan read them, so a MIDI program change neither waits nor reads a file.
#pragma once

#include <juce_core/juce_core.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

struct Bank
{
    juce::File folder;                  // the bank folder, as its full path
    juce::Array<juce::File> programs;   // its program files, in natural order
};

// One program of the library as the audio thread loads it.
struct CachedProgram
{
    juce::File file;
    char name[64] {};          // what a load of it stores as the program name
    juce::MemoryBlock bytes;   // the whole file as last read; empty when not held
    bool held = false;         // false beyond the memory cap or when unreadable

    // Set once `bytes` have inflated as an intact member: the same bytes give
    // the same result again, so later loads may inflate straight into the
    // working program. Written and read on audio threads only.
    mutable std::atomic<bool> intact { false };
};

// The library in flat-index order, immutable once published.
struct BankSnapshot
{
    std::vector<std::shared_ptr<const CachedProgram>> programs;
};

class BankLibrary
{
public:
    // The programs whose bytes the scan holds in memory: those a MIDI program
    // change can reach (program numbers 0 to 127), within a memory cap for
    // all of them together. Programs past it are read from their files when
    // a program change chooses them, as every program is on the other threads.
    static constexpr int programsHeld = 128;
    static constexpr std::size_t defaultProgramMemoryCap = sizeof (void*) >= 8 ? (std::size_t) 128 << 20
                                                                                : (std::size_t) 32 << 20;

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

    // After a save into one of the library's files: the held bytes follow.
    static void refreshProgram (const juce::File& file);

    // Reads the bank folders again from disk and logs what it finds; the
    // bytes of the first `programsHeld` programs are read too. The new library
    // is built without bankLock and swapped in under it.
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
