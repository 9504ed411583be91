/*
 * Builds the list of banks and programs from the sub-folders of Banks and answers requests by
 * program index. It keeps two views in the same order: the bank list, guarded by bankLock, for
 * menus and lookups, and an unchanging snapshot that also holds the checked bytes of the programs
 * a program change can reach. A rescan or refresh prepares its result aside, then swaps it in;
 * publish waits until no reader is left before the old snapshot goes. A fetch takes its bytes from
 * the snapshot while the file is unchanged, and otherwise refreshes the entry or reads the file.
 */
#include "BankLibrary.h"

#include "Log.h"
#include "ProgramFile.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

juce::CriticalSection BankLibrary::bankLock;
juce::Array<Bank> BankLibrary::banks;
// The sum of the program counts of all banks. Changed together with banks under one hold of
// bankLock, so the two agree for whoever holds it.
int BankLibrary::totalPrograms = 0;

namespace
{
    // One rescan at a time; held while the new library is built, never while
    // bankLock is wanted by anyone else.
    std::mutex& rescanMutex()
    {
        static std::mutex mutex;
        return mutex;
    }

    // Guards the publication of a snapshot and its owner. Innermost: nothing
    // is locked while it is held.
    std::mutex& publishMutex()
    {
        static std::mutex mutex;
        return mutex;
    }

    // Published while there is no library, so a reader has a snapshot to look at and needs no null
    // check.
    const BankSnapshot emptySnapshot;
    std::atomic<const BankSnapshot*> publishedSnapshot { &emptySnapshot };
    // Counts readers of whichever snapshot, not per snapshot: a publisher may therefore also wait
    // for a reader that already has the new one.
    std::atomic<int> snapshotReaders { 0 };

    // The owner of the published snapshot, whose programs hold their bytes in
    // MemoryBlocks. The framework's debug build counts live MemoryBlocks in a
    // static made with the first one and reports what is left when that
    // static goes at exit; statics go in the reverse order of their making,
    // so the count is made first and the snapshot is freed before it checks.
    std::unique_ptr<const BankSnapshot>& ownedSnapshot()
    {
        static const bool countedFirst = [] { const juce::MemoryBlock first; return true; }();
        static std::unique_ptr<const BankSnapshot> owner;
        juce::ignoreUnused (countedFirst);
        return owner;
    }

    // The most bytes of program content a snapshot may hold in total. A program that would go over
    // it is still listed, but without its content.
    std::atomic<std::size_t> programMemoryCap { BankLibrary::defaultProgramMemoryCap };

    // What a scan or a refresh needs to check programs, made once per call.
    struct Checker
    {
        std::unique_ptr<ProgramInflater> inflater;
        std::unique_ptr<ProgramData> scratch;

        void prepare()
        {
            // Made at the first file that has to be read, so a rescan that finds its held files
            // unchanged allocates neither object.
            if (inflater == nullptr)
            {
                inflater = std::make_unique<ProgramInflater>();
                scratch = std::make_unique<ProgramData>();
            }
        }
    };

    // One library program. `hold`: within the reach of a program change.
    // `previous`: what the last scan found for the same path, kept when the
    // file has not changed since (no second read, no second check).
    std::shared_ptr<const CachedProgram> describeProgram (const juce::File& file, std::size_t& heldBytes, bool hold,
                                                          const std::shared_ptr<const CachedProgram>& previous,
                                                          Checker& checker)
    {
        // Read once, so that the comparisons and subtractions below work with one value even if
        // the cap is set meanwhile.
        const std::size_t cap = programMemoryCap;

        if (hold && previous != nullptr && previous->state != CachedProgram::State::notHeld)
        {
            FileIdentity now;

            if (readFileIdentity (file, now) && now == previous->identity)
            {
                // A refused program has no content and so takes nothing from the cap.
                if (previous->state == CachedProgram::State::refused)
                    return previous;

                // The first test keeps the unsigned subtraction from wrapping. With a cap of 100
                // and 90 held, a program of 20 fails (20 > 10) and falls through to the ordinary
                // path below.
                if (heldBytes <= cap && previous->content.getSize() <= cap - heldBytes)
                {
                    heldBytes += previous->content.getSize();
                    return previous;
                }
            }
        }

        auto program = std::make_shared<CachedProgram>();
        program->file = file;
        storeProgramName (file.getFileNameWithoutExtension(), program->name);

        // Past this return heldBytes is below the cap, which the subtraction after the check
        // relies on. The entry returned here carries just the file and its name.
        if (! hold || heldBytes >= cap)
            return program;

        checker.prepare();
        std::size_t delivered = 0;

        switch (readCheckedProgram (file, *checker.inflater, *checker.scratch, delivered, program->identity))
        {
            // Not recorded as refused: the file may open next time, and a fetch will try it again.
            case ProgramCheck::cannotOpen:
                break;

            case ProgramCheck::damaged:
                program->state = CachedProgram::State::refused;
                break;

            case ProgramCheck::intact:
                // An intact program that no longer fits keeps its entry without content. Later and
                // smaller programs may still fit, since heldBytes is left alone.
                if (delivered <= cap - heldBytes)
                {
                    program->content.replaceAll (checker.scratch.get(), delivered);
                    program->state = CachedProgram::State::held;
                    heldBytes += delivered;
                }
                break;
        }

        return program;
    }

    std::size_t heldBytesOf (const CachedProgram& program)
    {
        return program.state == CachedProgram::State::held ? program.content.getSize() : 0;
    }

    using Char = juce::juce_wchar;

    // Character classes for the natural order, fixed here instead of taken
    // from the C library, whose answers follow the host's locale.
    bool isSpace (Char c) noexcept
    {
        return c == ' ' || (c >= 9 && c <= 13) || c == 0x85 || c == 0xa0 || c == 0x1680
            || (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f
            || c == 0x205f || c == 0x3000;
    }

    bool isDigit (Char c) noexcept { return c >= '0' && c <= '9'; }

    // Simple one-to-one upper case for the Latin, Greek and Cyrillic ranges below; other
    // characters come back unchanged. It serves comparison, so the result is not meant for
    // display.
    Char toUpper (Char c) noexcept
    {
        if (c >= 'a' && c <= 'z')
            return c - 32;

        if (c < 0xe0)
            return c;

        // 0xf7 is the division sign, which sits among the lower-case letters and has no upper
        // case.
        if (c <= 0xfe)
            return c == 0xf7 ? c : c - 32;            // Latin-1
        if (c == 0xff)
            return 0x178;

        if (c >= 0x100 && c <= 0x17f)                 // Latin Extended-A
        {
            if (c == 0x131) return 'I';
            if (c == 0x17f) return 'S';
            if (c == 0x130 || c == 0x138 || c == 0x149) return c;

            // Upper and lower case alternate here, but which of the two is odd changes along the
            // block: 0x101 becomes 0x100 (odd is lower), while 0x13a becomes 0x139 (even is
            // lower). 0x178 is already upper case, the partner of 0xff.
            const bool oddIsLower = (c < 0x138) || (c > 0x149 && c < 0x178);
            if (oddIsLower)
                return (c & 1) != 0 ? c - 1 : c;
            return (c & 1) == 0 && c != 0x178 ? c - 1 : c;
        }

        // The final sigma 0x3c2 shares its capital 0x3a3 with the ordinary sigma 0x3c3;
        // subtracting 32 would give 0x3a2, which is no letter.
        if (c >= 0x3b1 && c <= 0x3c9)                 // Greek
            return c == 0x3c2 ? 0x3a3 : c - 32;
        if (c >= 0x3ac && c <= 0x3af)
            return c == 0x3ac ? 0x386 : c - 37;
        if (c >= 0x430 && c <= 0x44f)                 // Cyrillic
            return c - 32;
        if (c >= 0x450 && c <= 0x45f)
            return c - 80;

        return c;
    }

    bool isLetterOrDigit (Char c) noexcept
    {
        if (c < 0x80)
            return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');

        if (isSpace (c))
            return false;

        // Between 0x80 and 0xbf just the two ordinal signs and the micro sign count as letters.
        if (c <= 0xbf)
            return c == 0xaa || c == 0xb5 || c == 0xba;

        // Punctuation, symbols and private use; everything else counts as a
        // letter of some script.
        return ! (c == 0xd7 || c == 0xf7
                  || (c >= 0x2000 && c <= 0x2bff)
                  || (c >= 0x3000 && c <= 0x303f)
                  || (c >= 0xe000 && c <= 0xf8ff)
                  || (c >= 0xfe30 && c <= 0xfe4f)
                  || (c >= 0xff00 && c <= 0xff0f) || (c >= 0xff1a && c <= 0xff20)
                  || (c >= 0xff3b && c <= 0xff40) || (c >= 0xff5b && c <= 0xff65)
                  || c >= 0xfff0);
    }

    using Text = juce::String::CharPointerType;

    // Two runs of digits by value: the longer run is the larger number, and
    // runs of equal length are decided by their first different digit.
    int compareDigitsByValue (Text a, Text b) noexcept
    {
        // bias remembers the first difference but counts only if both runs end together. 12
        // against 9: bias becomes -1 at the first digit, then the second run ends and the result
        // is 1. 12 against 19: both end, and the bias of -1 decides.
        for (int bias = 0;; ++a, ++b)
        {
            const bool digitA = isDigit (*a), digitB = isDigit (*b);

            if (! digitA && ! digitB) return bias;
            if (! digitA)             return -1;
            if (! digitB)             return 1;

            if (*a != *b && bias == 0)
                bias = *a < *b ? -1 : 1;
        }
    }

    // Two runs of digits digit by digit from the left: the first different
    // digit decides, and a run that ends first comes first.
    int compareDigitsFromLeft (Text a, Text b) noexcept
    {
        for (;; ++a, ++b)
        {
            const bool digitA = isDigit (*a), digitB = isDigit (*b);

            if (! digitA && ! digitB) return 0;
            if (! digitA)             return -1;
            if (! digitB)             return 1;
            if (*a != *b)             return *a < *b ? -1 : 1;
        }
    }

    // Compares without regard to case or to the length of runs of spaces, so 0 does not mean that
    // the strings are identical. Each pass handles one run of spaces, then a run of digits or a
    // single character.
    int naturalOrder (Text a, Text b) noexcept
    {
        for (;;)
        {
            const bool spaceA = isSpace (*a), spaceB = isSpace (*b);

            // A space comes before anything else at the same place: "A b" sorts before "Ab".
            if (spaceA != spaceB)
                return spaceA ? -1 : 1;

            if (spaceA)
            {
                while (isSpace (*a)) ++a;
                while (isSpace (*b)) ++b;
            }

            if (isDigit (*a) && isDigit (*b))
            {
                // A leading zero in either run switches to comparing from the left, as for
                // decimals: 05 comes before 5, and 10 after 05. Without one, 9 comes before 10.
                const int byDigits = (*a == '0' || *b == '0') ? compareDigitsFromLeft (a, b)
                                                              : compareDigitsByValue (a, b);
                if (byDigits != 0)
                    return byDigits;

                // The runs are the same digits: pass over both.
                while (isDigit (*a)) { ++a; ++b; }
                continue;
            }

            // Neither pointer runs past its terminator: if both characters are 0 the strings are
            // equal, and if one is, the difference returns below before another pass.
            auto ca = a.getAndAdvance();
            auto cb = b.getAndAdvance();

            if (ca != cb)
            {
                ca = toUpper (ca);
                cb = toUpper (cb);
            }

            if (ca == cb)
            {
                if (ca == 0)
                    return 0;
                continue;
            }

            // Punctuation and symbols come before letters and digits. The terminator is on their
            // side too and has the lowest value, so "Pad" comes before both "Pad-" and "Pads".
            const bool alnumA = isLetterOrDigit (ca), alnumB = isLetterOrDigit (cb);

            if (alnumA != alnumB)
                return alnumA ? 1 : -1;

            return ca < cb ? -1 : 1;
        }
    }

    void log (const juce::String& text)
    {
        logMessage (juce::String (logPrefix) + text);
    }
}

//==============================================================================
int BankLibrary::compareNatural (const juce::String& a, const juce::String& b)
{
    // Strings that tie in the natural order, such as "Pad" and "pad", are decided by their bytes,
    // so the result is 0 only for identical text and different names do not change places from
    // scan to scan.
    if (const int natural = naturalOrder (a.getCharPointer(), b.getCharPointer()); natural != 0)
        return natural;

    const int bytes = std::strcmp (a.toRawUTF8(), b.toRawUTF8());
    return bytes < 0 ? -1 : (bytes > 0 ? 1 : 0);
}

void BankLibrary::sortStringsNatural (juce::StringArray& strings)
{
    std::sort (strings.begin(), strings.end(), [] (const juce::String& a, const juce::String& b)
    {
        return compareNatural (a, b) < 0;
    });
}

void BankLibrary::sortStringsNatural (juce::Array<juce::File>& files)
{
    std::sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b)
    {
        // Whole paths are compared, folder included; within one folder this comes down to the file
        // names.
        return compareNatural (a.getFullPathName(), b.getFullPathName()) < 0;
    });
}

//==============================================================================
BankLibrary::SnapshotReader::SnapshotReader() noexcept
{
    // Counted before the pointer is read: a publisher that sees no reader
    // after its swap knows nobody can still be reading the old snapshot.
    snapshotReaders.fetch_add (1);
    // Increment and load both use the default sequentially consistent order. With a weaker one a
    // publisher could miss this reader and free the snapshot it is about to use.
    current = publishedSnapshot.load();
}

BankLibrary::SnapshotReader::~SnapshotReader()
{
    // From here on the snapshot may be freed. References into it end with the reader; a copied
    // shared_ptr to a program stays good.
    snapshotReaders.fetch_sub (1);
}

// Takes ownership of next; null publishes the empty snapshot. The calling thread must have no
// SnapshotReader alive, or the wait below would never end.
void BankLibrary::publish (std::unique_ptr<const BankSnapshot> next)
{
    // Declared outside the lock's block, so the old snapshot is freed after the mutex is released.
    std::unique_ptr<const BankSnapshot> retired;

    {
        const std::lock_guard<std::mutex> lock (publishMutex());
        // The raw pointer is taken before next is moved from, and the old owner is moved aside
        // before it is replaced: assigning over it would free a snapshot still being read.
        publishedSnapshot.store (next != nullptr ? next.get() : &emptySnapshot);
        retired = std::move (ownedSnapshot());
        ownedSnapshot() = std::move (next);

        // Readers are short (one program load): wait them out, then the old
        // snapshot has none left.
        while (snapshotReaders.load() != 0)
            std::this_thread::sleep_for (std::chrono::microseconds (50));
    }
}

void BankLibrary::setProgramMemoryCap (std::size_t bytes)
{
    // Takes effect with the next scan or refresh; content already held stays.
    programMemoryCap = bytes;
}

void BankLibrary::clear()
{
    {
        const juce::ScopedLock lock (bankLock);
        banks.clear();
        totalPrograms = 0;
    }

    // Outside bankLock, because publishing may have to wait for readers.
    publish (nullptr);
}

void BankLibrary::rescan()
{
    // The new library is built, and every program file read, without
    // bankLock: the lock is held only for the swap below.
    const std::lock_guard<std::mutex> serial (rescanMutex());

    const auto banksFolder = getApplicationDataFolder().getChildFile ("Banks");

    if (! banksFolder.exists())
        banksFolder.createDirectory();

    // Direct sub-folders only: a folder inside a bank is not scanned.
    auto folders = banksFolder.findChildFiles (juce::File::findDirectories, false, "*");
    sortStringsNatural (folders);

    juce::Array<Bank> scanned;
    int total = 0;
    auto next = std::make_unique<BankSnapshot>();
    std::size_t heldBytes = 0;
    Checker checker;

    // What the last scan found, by path: unchanged files keep it.
    std::map<juce::String, std::shared_ptr<const CachedProgram>> previous;
    {
        // The map shares ownership of the programs, so they outlive this reader, which has to be
        // gone before publish. Entries without content are left out, as they hold no result to
        // reuse.
        const SnapshotReader reader;
        for (const auto& program : reader.snapshot().programs)
            if (program->state != CachedProgram::State::notHeld)
                previous.emplace (program->file.getFullPathName(), program);
    }

    const auto previousOf = [&previous] (const juce::File& file) -> std::shared_ptr<const CachedProgram>
    {
        const auto found = previous.find (file.getFullPathName());
        return found != previous.end() ? found->second : nullptr;
    };

    for (const auto& folder : folders)
    {
        log ("Parsing " + folder.getFullPathName());

        Bank bank;
        bank.folder = folder;
        bank.programs = folder.findChildFiles (juce::File::findFiles, false, "*.kpf");

        // Only regular files are programs: a FIFO or device named "*.kpf"
        // would block whoever opens it.
        bank.programs.removeIf ([] (const juce::File& file) { return ! isRegularFile (file); });
        sortStringsNatural (bank.programs);

        for (const auto& program : bank.programs)
        {
            // The index counts through all banks, not within one. Programs beyond the limit still
            // get an entry, which keeps snapshot indices equal to those of getProgramFile.
            const bool hold = next->programs.size() < (size_t) programsHeld;
            next->programs.push_back (describeProgram (program, heldBytes, hold, hold ? previousOf (program) : nullptr, checker));
        }

        // Counted before bank is moved from on the next line.
        total += bank.programs.size();
        scanned.add (std::move (bank));
    }

    // Worked out before the swap, after which scanned holds the previous library.
    const bool empty = scanned.isEmpty() || total == 0;

    {
        const juce::ScopedLock lock (bankLock);
        // The old list leaves in scanned and is destroyed when the function returns, not under the
        // lock.
        banks.swapWith (scanned);
        totalPrograms = total;
    }

    // The bank list and the snapshot change one after the other, so for a moment an index may
    // stand for different programs in the two.
    publish (std::move (next));

    if (empty)
        log ("Banks does not contain any banks or presets. Check installation!");
}

// Reads one program again and publishes a snapshot that differs in that entry alone. The bank list
// is not touched, and a file the snapshot does not know is ignored.
void BankLibrary::refreshProgram (const juce::File& file)
{
    const std::lock_guard<std::mutex> serial (rescanMutex());

    std::unique_ptr<BankSnapshot> next;
    int index = -1;
    std::size_t heldBytes = 0;

    {
        const SnapshotReader reader;
        const auto& programs = reader.snapshot().programs;

        for (size_t i = 0; i < programs.size(); ++i)
        {
            // The entry to be replaced is left out of the sum, so its new content is measured
            // against what the other programs leave free.
            if (index < 0 && programs[i]->file.getFullPathName() == file.getFullPathName())
                index = (int) i;
            else
                heldBytes += heldBytesOf (*programs[i]);
        }

        // Programs out of a program change's reach are read from their files anyway.
        if (index < 0 || index >= programsHeld)
            return;

        // Copies the list of shared pointers, not the program contents. It must happen while the
        // reader lives, and the reader must end before publish below.
        next = std::make_unique<BankSnapshot> (reader.snapshot());
    }

    Checker checker;
    // No previous entry is passed, which forces a new read even if the file's identity looks the
    // same.
    next->programs[(size_t) index] = describeProgram (file, heldBytes, true, nullptr, checker);
    publish (std::move (next));
}

// Fills out and reports where things stand. The order is: held content if the file is unchanged,
// then a refresh, then a direct read. out is to be relied on only when the outcome is intact.
BankLibrary::Fetched BankLibrary::fetchProgram (int index, ProgramData& out)
{
    Fetched fetched;
    std::shared_ptr<const CachedProgram> entry;

    // Looks the index up anew at each call. Its reader ends on return, which refreshProgram needs
    // since it publishes; the shared_ptr keeps the entry alive after that.
    const auto current = [&entry, index]
    {
        const SnapshotReader reader;
        const auto& programs = reader.snapshot().programs;
        entry = juce::isPositiveAndBelow (index, (int) programs.size()) ? programs[(size_t) index] : nullptr;
        return entry != nullptr;
    };

    if (! current())
        return fetched;

    fetched.file = entry->file;
    std::memcpy (fetched.name, entry->name, sizeof (fetched.name));

    FileIdentity now;
    const bool exists = readFileIdentity (entry->file, now);

    if (entry->state != CachedProgram::State::notHeld)
    {
        // The identity is checked at every fetch, so a file that was edited, replaced or removed
        // is noticed without a rescan.
        if (exists && now == entry->identity)
        {
            if (entry->state == CachedProgram::State::refused)
            {
                fetched.outcome = Fetched::Outcome::refused;
                return fetched;
            }

            // Copies as many bytes as the file delivered; anything in out beyond them is left as
            // it was, and delivered tells the caller where that begins.
            std::memcpy (&out, entry->content.getData(), entry->content.getSize());
            fetched.delivered = entry->content.getSize();
            fetched.outcome = Fetched::Outcome::intact;
            return fetched;
        }

        // The file has changed since it was read: the library follows it.
        refreshProgram (entry->file);
        fetched.checkedAgain = true;

        // Another thread may have published a different library meanwhile. If the index now names
        // another file, that one must not be passed off as the program asked for.
        if (! current() || entry->file != fetched.file)
        {
            fetched.outcome = Fetched::Outcome::gone;
            return fetched;
        }

        // If the refreshed entry is neither held nor refused, for instance because it has outgrown
        // the cap, control goes on to the direct read below.
        if (entry->state == CachedProgram::State::held)
        {
            std::memcpy (&out, entry->content.getData(), entry->content.getSize());
            fetched.delivered = entry->content.getSize();
            fetched.outcome = Fetched::Outcome::intact;
            return fetched;
        }

        if (entry->state == CachedProgram::State::refused)
        {
            fetched.outcome = Fetched::Outcome::refused;
            return fetched;
        }
    }

    // Not held: from the file, unless it is known damaged as it is.
    {
        const std::lock_guard<std::mutex> lock (entry->refusalLock);
        // Spares reading a damaged file again for as long as its identity stays the same. The note
        // belongs to this entry, so a rescan, which makes new entries for programs not held,
        // forgets it.
        if (exists && entry->refusalKnown && entry->refusedAs == now)
        {
            fetched.outcome = Fetched::Outcome::refused;
            return fetched;
        }
    }

    const auto inflater = std::make_unique<ProgramInflater>();
    FileIdentity read;
    fetched.checkedAgain = true;

    switch (readCheckedProgram (entry->file, *inflater, out, fetched.delivered, read))
    {
        case ProgramCheck::intact:
            fetched.outcome = Fetched::Outcome::intact;
            break;

        case ProgramCheck::cannotOpen:
            fetched.outcome = Fetched::Outcome::cannotOpen;
            break;

        case ProgramCheck::damaged:
        {
            const std::lock_guard<std::mutex> lock (entry->refusalLock);
            // The identity reported by the read itself, not the one taken earlier: a file replaced
            // in between is then not mistaken for the damaged one.
            entry->refusedAs = read;
            entry->refusalKnown = true;
            fetched.outcome = Fetched::Outcome::refused;
            break;
        }
    }

    return fetched;
}

int BankLibrary::getNumPrograms()
{
    const juce::ScopedLock lock (bankLock);
    return totalPrograms;
}

int BankLibrary::getNumBanks()
{
    const juce::ScopedLock lock (bankLock);
    return banks.size();
}

Bank BankLibrary::getBank (int index)
{
    const juce::ScopedLock lock (bankLock);
    // A copy made under the lock, so the caller can use it while a rescan replaces the list. An
    // index out of range gives an empty Bank.
    return juce::isPositiveAndBelow (index, banks.size()) ? banks.getReference (index) : Bank {};
}

juce::File BankLibrary::getProgramFile (int index)
{
    const juce::ScopedLock lock (bankLock);

    // A negative index would pass the size test in the loop.
    if (index < 0)
        return {};

    for (const auto& bank : banks)
    {
        // Example with banks of 3 and 5 programs: index 4 is not below 3, becomes 1, and names the
        // second program of the second bank.
        if (index < bank.programs.size())
            return bank.programs.getReference (index);

        index -= bank.programs.size();
    }

    return {};
}

// Takes no lock itself: the caller must hold bankLock. Returns -1 if nothing matches.
int BankLibrary::findProgram (const juce::File& file)
{
    const auto path = file.getFullPathName();
    int index = 0, sameButCase = -1;

    for (const auto& bank : banks)
    {
        for (const auto& program : bank.programs)
        {
            const auto& programPath = program.getFullPathName();

            if (programPath == path)
                return index;

            // Remembers the first match that differs in case, but searches on, since an exact
            // match further down takes precedence.
            if (sameButCase < 0 && programPath.equalsIgnoreCase (path))
                sameButCase = index;

            ++index;
        }
    }

    return sameButCase;
}

int BankLibrary::indexOfFile (const juce::File& file)
{
    const juce::ScopedLock lock (bankLock);
    return findProgram (file);
}

//==============================================================================
juce::PopupMenu BankLibrary::buildProgramMenu (int currentIndex)
{
    const juce::ScopedLock lock (bankLock);

    juce::PopupMenu menu;
    // Item ids are the program index plus 1, running on across the banks, because a menu reports 0
    // when it is dismissed. A currentIndex of -1 therefore ticks nothing.
    int itemId = 1;

    for (const auto& bank : banks)
    {
        juce::PopupMenu programs;

        for (const auto& program : bank.programs)
        {
            programs.addItem (itemId, program.getFileNameWithoutExtension(), true, itemId == currentIndex + 1);
            ++itemId;
        }

        // A sub-menu without items is shown disabled.
        menu.addSubMenu (bank.folder.getFileName(), programs);
    }

    return menu;
}

juce::Array<juce::File> BankLibrary::listPrograms()
{
    const juce::ScopedLock lock (bankLock);

    // Flat and in menu order: the entry at position i belongs to item id i + 1.
    juce::Array<juce::File> programs;
    for (const auto& bank : banks)
        programs.addArray (bank.programs);
    return programs;
}

int BankLibrary::programForMenuItem (const juce::Array<juce::File>& shownPrograms, int itemId)
{
    // A dismissed menu gives item id 0, hence index -1, and ends at the range test.
    const int index = itemId - 1;

    if (! juce::isPositiveAndBelow (index, shownPrograms.size()))
        return -1;

    const juce::ScopedLock lock (bankLock);
    const auto& file = shownPrograms.getReference (index);
    // The library may have been rescanned while the menu was open. If the index still names the
    // file that was shown it stands; otherwise the file is searched for, giving -1 if it is gone.
    // The lock is taken again inside getProgramFile, which a CriticalSection allows on the same
    // thread.
    return getProgramFile (index) == file ? index : findProgram (file);
}

void BankLibrary::showProgramMenu (int currentIndex, std::function<void (int)> onChosen,
                                   const juce::PopupMenu::Options& options)
{
    juce::PopupMenu menu;
    juce::Array<juce::File> shownPrograms;

    {
        // One hold of the lock around both calls, so that no rescan comes between them and the
        // item ids match the list of files.
        const juce::ScopedLock lock (bankLock);
        menu = buildProgramMenu (currentIndex);
        shownPrograms = listPrograms();
    }

    // With no banks at all onChosen is called at once, before this function returns; otherwise it
    // is called later, when the menu closes.
    if (menu.getNumItems() == 0)
    {
        if (onChosen != nullptr)
            onChosen (-1);
        return;
    }

    // The callback owns its copy of the list, since this function has returned by the time an item
    // is chosen.
    menu.showMenuAsync (options, [shownPrograms = std::move (shownPrograms),
                                  onChosen = std::move (onChosen)] (int itemId)
    {
        const int chosen = programForMenuItem (shownPrograms, itemId);

        if (onChosen != nullptr)
            onChosen (chosen);
    });
}
