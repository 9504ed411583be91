/*
 * Drives a processor's save, load and select calls against real files and checks what they leave
 * behind: program bytes, name, index, dirty flag, log lines and folder contents. Programs are
 * mostly filled from a seed, so equal seeds give equal blocks and a different seed tells which
 * program the bytes came from. Log checks note the log's length just before a call and look at
 * what was added after it. Tests that need a library write the bank files, rescan, and then make
 * the processor, because a new processor loads program 0 of the library it finds.
 */
#include "BankTestSupport.h"
#include "Kestrin.h"

#include <climits>
#include <csignal>
#include <atomic>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using testsupport::BankFolders;
using testsupport::banksFolder;
using testsupport::patternedProgram;
using testsupport::sameBytes;

namespace
{
    std::unique_ptr<Kestrin> makeProcessor()
    {
        return std::make_unique<Kestrin>();
    }

    // Not emptied, so files of earlier tests stay here. Tests that count entries use `freshFolder`
    // instead.
    juce::File scratchFolder()
    {
        auto folder = testsupport::temporaryHome().getChildFile ("programs");
        folder.createDirectory();
        return folder;
    }

    // An empty folder of that name inside the scratch folder.
    juce::File freshFolder (const char* name)
    {
        auto folder = scratchFolder().getChildFile (name);
        folder.deleteRecursively();
        folder.createDirectory();
        return folder;
    }

    // A file that cannot be read gives an empty block, so a comparison with known content fails
    // rather than stopping the test.
    juce::MemoryBlock fileBytes (const juce::File& file)
    {
        juce::MemoryBlock bytes;
        file.loadFileAsData (bytes);
        return bytes;
    }

    // Taking the array by reference fixes its size at 64. `strnlen` stops at the end of the array,
    // so a name without a terminator gives 64 and is refused. The bytes after the name must all be
    // zero: "Init" has to be followed by 60 zeros, which shows that no older, longer name shines
    // through.
    bool isValidName (const char (&name)[64])
    {
        const auto length = strnlen (name, sizeof (name));
        if (length > 63)
            return false;
        for (size_t i = length; i < sizeof (name); ++i)
            if (name[i] != 0)
                return false;
        return juce::CharPointer_UTF8::isValidString (name, (int) length);
    }

    // Bytes of `actual` that differ from `expected` in [from, to).
    size_t differences (const ProgramData& actual, const ProgramData& expected, size_t from, size_t to)
    {
        const auto* a = reinterpret_cast<const unsigned char*> (&actual);
        const auto* e = reinterpret_cast<const unsigned char*> (&expected);
        size_t count = 0;
        for (size_t i = from; i < to; ++i)
            count += a[i] != e[i] ? 1 : 0;
        return count;
    }

    // Loads `file` into a processor with a known program, index and name, and
    // expects the load to be refused with `reason` as its second log line and
    // to leave all three as they were.
    void expectRefusedLoad (const juce::File& file, const juce::String& reason)
    {
        // The starting values are ones a load would change: a successful load of a file outside
        // the library sets the index to -1, takes the name from the file and sets the dirty flag
        // to 1.
        auto k = makeProcessor();
        k->program = *patternedProgram (41);
        k->currentProgram = 7;
        std::strcpy (k->programName, "Before");
        k->guiDirty = 0;

        const auto before = testsupport::readLog().length();
        k->loadProgramFile (file);

        const auto path = file.getFullPathName();
        // Comparing the whole list also fixes the number of lines at two.
        EXPECT_EQ (testsupport::logLinesSince (before),
                   (juce::StringArray { "Kestrin> Loading program from file " + path + "...", "Kestrin> " + reason })) << path;
        EXPECT_TRUE (sameBytes (k->program, *patternedProgram (41))) << path;
        EXPECT_EQ (k->currentProgram, 7) << path;
        EXPECT_STREQ (k->programName, "Before") << path;
        EXPECT_EQ (k->guiDirty.load(), 0) << path;
    }
}

//==============================================================================
TEST (ProgramFile, SaveThenLoadGivesTheSameBlockFromOneGzipMember)
{
    auto k = makeProcessor();
    const auto saved = patternedProgram (11);
    k->program = *saved;

    const auto file = scratchFolder().getChildFile ("Glass Bells.kpf");
    const auto before = testsupport::readLog().length();
    k->saveProgramFile (file);

    EXPECT_EQ (testsupport::logLinesSince (before), juce::StringArray ("Kestrin> Saving program to file " + file.getFullPathName()));

    // RFC 1952: magic, deflate, and a trailer whose length is the block's.
    const auto bytes = fileBytes (file);
    // A gzip member has at least a 10-byte header and an 8-byte trailer, so this guards the reads
    // at both ends below.
    ASSERT_GT (bytes.getSize(), 18u);
    EXPECT_EQ ((unsigned char) bytes[0], 0x1f);
    EXPECT_EQ ((unsigned char) bytes[1], 0x8b);
    EXPECT_EQ ((unsigned char) bytes[2], 8);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (static_cast<const char*> (bytes.getData()) + bytes.getSize() - 4),
               (juce::uint32) sizeof (ProgramData));

    // Neither stream takes over its source: `raw` reads straight from `bytes`, and `gzip` does not
    // delete `raw`. That is why `raw` can still be asked below whether it reached the end.
    juce::MemoryInputStream raw (bytes, false);
    juce::GZIPDecompressorInputStream gzip (&raw, false, juce::GZIPDecompressorInputStream::gzipFormat);
    juce::MemoryBlock inflated;
    gzip.readIntoMemoryBlock (inflated);
    ASSERT_EQ (inflated.getSize(), sizeof (ProgramData));
    EXPECT_EQ (std::memcmp (inflated.getData(), saved.get(), sizeof (ProgramData)), 0);
    EXPECT_TRUE (raw.isExhausted()) << "nothing after the one member";

    // Loads into a different processor with its dirty flag cleared, so the bytes, the name and the
    // flag must all come from the load. The index is -1 because the file lies outside the library.
    auto other = makeProcessor();
    other->guiDirty = 0;
    other->loadProgramFile (file);
    EXPECT_TRUE (sameBytes (other->program, *saved));
    EXPECT_EQ (other->currentProgram, -1);
    EXPECT_STREQ (other->programName, "Glass Bells");
    EXPECT_EQ (other->getProgramDisplayName (-1), "Glass Bells");
    EXPECT_EQ (other->guiDirty.load(), 1);
}

TEST (ProgramFile, SavingOverAnOldFileLeavesOnlyTheNewProgram)
{
    auto k = makeProcessor();
    const auto folder = freshFolder ("overwrite");
    const auto file = folder.getChildFile ("Overwritten.kpf");

    // A bigger file than any program file: nothing of it may survive.
    juce::MemoryBlock junk (sizeof (ProgramData) * 2);
    // The junk is twice as long as a program block. If a save wrote into the old file without
    // shortening it, a tail of 0x5a bytes would remain.
    junk.fillWith (0x5a);
    file.replaceWithData (junk.getData(), junk.getSize());

    k->program = *patternedProgram (1);
    k->saveProgramFile (file);
    k->program = *patternedProgram (2);
    k->saveProgramFile (file);

    auto other = makeProcessor();
    other->loadProgramFile (file);
    EXPECT_TRUE (sameBytes (other->program, *patternedProgram (2)));

    // A load could succeed despite stray bytes after the gzip data, so the file is also compared
    // with one saved to a new name. This relies on the saved bytes depending on the program alone,
    // with no time or file name in them.
    const auto fresh = folder.getChildFile ("Fresh.kpf");
    k->saveProgramFile (fresh);
    EXPECT_EQ (fileBytes (file), fileBytes (fresh));

    // No temporary file is left beside them.
    EXPECT_EQ (folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*").size(), 2);
}

TEST (ProgramFile, AFailedSaveLeavesWhatWasThereAndSaysSo)
{
    auto k = makeProcessor();
    k->program = *patternedProgram (3);
    const auto folder = freshFolder ("failing");

    // Both targets fail before any data is written, so both expect the same "open" message;
    // failures during writing are covered by the death test below.
    struct Case { const char* what; juce::File target; const char* line; };
    const auto missingFolder = folder.getChildFile ("no such folder/Lost.kpf");
    const auto aFolder = folder.getChildFile ("Folder.kpf");
    aFolder.createDirectory();
    // The file inside makes the folder non-empty and gives it content that must survive.
    aFolder.getChildFile ("inside").replaceWithText ("kept");

    const Case cases[] = {
        { "missing folder", missingFolder, "Kestrin> Cannot open write stream for " },
        { "folder in the way", aFolder, "Kestrin> Cannot open write stream for " },
    };

    for (const auto& c : cases)
    {
        const auto before = testsupport::readLog().length();
        k->saveProgramFile (c.target);

        const auto lines = testsupport::logLinesSince (before);
        ASSERT_EQ (lines.size(), 2) << c.what;
        EXPECT_EQ (lines[1], c.line + c.target.getFullPathName()) << c.what;
    }

    EXPECT_FALSE (missingFolder.exists());
    // A save must not create the parent folder just to make the write succeed.
    EXPECT_FALSE (missingFolder.getParentDirectory().exists());
    EXPECT_TRUE (aFolder.isDirectory());
    EXPECT_EQ (aFolder.getChildFile ("inside").loadFileAsString(), "kept");

    juce::Array<juce::File> left;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
        left.add (entry.getFile());
    // The search does not go into subfolders, so the one entry is Folder.kpf itself.
    EXPECT_EQ (left.size(), 1) << "no temporary file left behind";

    // The superuser may write to the file whatever its mode says, so this part would prove nothing
    // there.
    if (geteuid() != 0)
    {
        // A read-only program file is not replaced.
        const auto locked = folder.getChildFile ("Factory.kpf");
        k->saveProgramFile (locked);
        const auto original = fileBytes (locked);
        ASSERT_TRUE (locked.setReadOnly (true));

        // A different seed from the one in the file, so that a save that got through would change
        // its bytes.
        k->program = *patternedProgram (4);
        const auto before = testsupport::readLog().length();
        k->saveProgramFile (locked);
        EXPECT_TRUE (testsupport::logSince (before).contains ("Kestrin> Cannot open write stream for " + locked.getFullPathName()));
        EXPECT_EQ (fileBytes (locked), original);
        locked.setReadOnly (false);
    }
}

namespace
{
    // In a child process whose files may not grow past `limit` bytes, a save
    // breaks off in the middle of the new file. A limit below the whole
    // compressed program makes one write store only part of its data (the
    // framework's stream then still reports success); a larger one fails a
    // later write.
    [[noreturn]] void saveWithLimitedFileSize (rlim_t limit, bool patterned)
    {
        auto k = makeProcessor();
        const auto folder = freshFolder ("limited");
        const auto target = folder.getChildFile ("Keep.kpf");
        // The old file is made before the limit is set and is small, so the limit touches nothing
        // but the save.
        testsupport::writeBytes (target, testsupport::gzipOf ("old", 3));
        const auto original = fileBytes (target);

        // Going over the limit raises SIGXFSZ, which by default ends the process. With the signal
        // ignored, the write returns an error instead, and the save has to deal with it.
        std::signal (SIGXFSZ, SIG_IGN);
        // The hard limit is lowered too, and an ordinary process cannot raise it again. This is
        // one reason for running in a child.
        const rlimit limited { limit, limit };
        setrlimit (RLIMIT_FSIZE, &limited);

        if (patterned)
            k->program = *patternedProgram (9);
        const auto before = testsupport::readLog().length();
        k->saveProgramFile (target);

        const bool kept = fileBytes (target) == original;
        const bool alone = folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*").size() == 1;
        const bool logged = testsupport::logSince (before).endsWith ("Kestrin> Cannot write program file "
                                                                     + target.getFullPathName() + "\r\n");
        // The child's stderr is what the parent can match, so the three results are printed there.
        // `_Exit` does not flush streams, hence the explicit flush.
        std::fprintf (stderr, "kept %d alone %d logged %d", kept, alone, logged);
        std::fflush (stderr);
        std::_Exit (0);
    }
}

TEST (ProgramFileDeathTest, AWriteThatFailsHalfwayKeepsTheOldFile)
{
    struct Case { const char* what; rlim_t limit; bool patterned; };
    // The reset program compresses well, so its limit has to be small to cut into it. The
    // patterned one hardly compresses and gets past many writes before it meets 200000 bytes.
    const Case cases[] = {
        { "reset program, one short write", 4096, false },
        { "patterned program, a later write fails", 200000, true },
    };

    // The pattern ends in `$` and wants all three flags at 1, so the exit code alone is not
    // enough: the child exits with 0 even when a check fails.
    for (const auto& c : cases)
        EXPECT_EXIT (saveWithLimitedFileSize (c.limit, c.patterned), ::testing::ExitedWithCode (0),
                     "kept 1 alone 1 logged 1$") << c.what;
}

TEST (ProgramFile, SavingKeepsThePermissionBitsAndWritesThroughALink)
{
    auto k = makeProcessor();
    const auto folder = freshFolder ("links");

    const auto real = folder.getChildFile ("Real.kpf");
    k->program = *patternedProgram (12);
    k->saveProgramFile (real);
    // A mode with no access for others, unlike the 0644 that new files commonly get, so that kept
    // bits can be told from fresh ones.
    ASSERT_EQ (chmod (real.getFullPathName().toRawUTF8(), 0640), 0);

    const auto link = folder.getChildFile ("Link.kpf");
    // The link's text is relative and is resolved from the folder that holds the link, not from
    // the working directory.
    ASSERT_EQ (symlink ("Real.kpf", link.getFullPathName().toRawUTF8()), 0);

    struct Case { const char* what; juce::File target; unsigned seed; };
    // Each target has its own seed, so the second case cannot pass on what the first one wrote.
    const Case cases[] = { { "the file itself", real, 13 }, { "its link", link, 14 } };

    for (const auto& c : cases)
    {
        k->program = *patternedProgram (c.seed);
        k->saveProgramFile (c.target);

        struct stat info;
        ASSERT_EQ (stat (real.getFullPathName().toRawUTF8(), &info), 0) << c.what;
        // The mask drops the file type and keeps the permission bits together with the set-id and
        // sticky bits.
        EXPECT_EQ (info.st_mode & 07777, 0640u) << c.what;
        // Renaming a new file onto the link's own path would replace the link and leave Real.kpf
        // with the old program. Both are checked: the link is still a link, and the program is
        // read back through the real path.
        EXPECT_TRUE (link.isSymbolicLink()) << c.what;

        auto other = makeProcessor();
        other->loadProgramFile (real);
        EXPECT_TRUE (sameBytes (other->program, *patternedProgram (c.seed))) << c.what;
    }

    EXPECT_EQ (folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*").size(), 2);
}

//==============================================================================
TEST (ProgramFile, ShortGzipChangesOnlyTheBytesItHolds)
{
    auto k = makeProcessor();
    const auto old = patternedProgram (21);
    k->program = *old;

    const auto content = patternedProgram (22);
    // A complete, valid gzip file that simply holds less than a block: 1000 bytes of program 22.
    const auto file = testsupport::writeBytes (scratchFolder().getChildFile ("Short.kpf"),
                                               testsupport::gzipOf (content.get(), 1000));
    k->guiDirty = 0;
    k->currentProgram = 5;
    k->loadProgramFile (file);

    // The two ranges meet at 1000: bytes 0 to 999 come from the file, and everything from byte
    // 1000 on is still the old program. A short file counts as a load, so index, name and dirty
    // flag change as usual.
    EXPECT_EQ (differences (k->program, *content, 0, 1000), 0u);
    EXPECT_EQ (differences (k->program, *old, 1000, sizeof (ProgramData)), 0u);
    EXPECT_EQ (k->currentProgram, -1);
    EXPECT_STREQ (k->programName, "Short");
    EXPECT_EQ (k->guiDirty.load(), 1);
}

TEST (ProgramFile, PlainEmptyAndOversizedFilesLoadAsFarAsTheyGo)
{
    const auto old = patternedProgram (31);
    const auto content = patternedProgram (32);
    const auto gzip = testsupport::gzipOf (content.get(), sizeof (ProgramData));

    // More inflated content than a program holds: the rest is never read.
    juce::MemoryBlock longer (sizeof (ProgramData) + 5000);
    longer.copyFrom (content.get(), 0, sizeof (ProgramData));
    const auto oversized = testsupport::gzipOf (longer.getData(), longer.getSize());

    struct Case { const char* name; juce::MemoryBlock bytes; size_t newBytesAtLeast; bool allOld; };
    // "Plain" holds program 32 without gzip around it, and "Empty" holds nothing. Neither yields a
    // byte, so the old program stays, yet both still count as loaded: the name and the index
    // change.
    const Case cases[] = {
        { "Plain", juce::MemoryBlock (content.get(), sizeof (ProgramData)), 0, true },
        { "Empty", juce::MemoryBlock(), 0, true },
        { "Oversized", oversized, sizeof (ProgramData), false },
    };

    for (const auto& c : cases)
    {
        auto k = makeProcessor();
        k->program = *old;
        const auto file = testsupport::writeBytes (scratchFolder().getChildFile (juce::String (c.name) + ".kpf"), c.bytes);

        const auto before = testsupport::readLog().length();
        k->loadProgramFile (file);

        // Just the opening line: none of these files is reported as unreadable or damaged.
        EXPECT_EQ (testsupport::logLinesSince (before),
                   juce::StringArray ("Kestrin> Loading program from file " + file.getFullPathName() + "...")) << c.name;
        EXPECT_STREQ (k->programName, c.name);
        EXPECT_EQ (k->currentProgram, -1);

        if (c.allOld)
        {
            EXPECT_TRUE (sameBytes (k->program, *old)) << c.name;
        }
        else
        {
            EXPECT_EQ (differences (k->program, *content, 0, c.newBytesAtLeast), 0u) << c.name;
        }

        if (c.newBytesAtLeast < sizeof (ProgramData) && ! c.allOld)
        {
            EXPECT_EQ (differences (k->program, *old, sizeof (ProgramData) - 1000, sizeof (ProgramData)), 0u) << c.name;
        }
    }
}

TEST (ProgramFile, UnreadableFileChangesNothingAndIsLogged)
{
    const auto folder = scratchFolder();
    const auto aFolder = folder.getChildFile ("Folder.kpf");
    aFolder.createDirectory();

    // A FIFO that nobody writes to: a blocking open or read would never return.
    const auto fifo = folder.getChildFile ("Fifo.kpf");
    // The scratch folder keeps its files between runs, and `mkfifo` fails when the name is already
    // taken.
    fifo.deleteFile();
    ASSERT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0644), 0);

    // The last case has an empty path, so its message ends right after "for ".
    const juce::File cases[] = { folder.getChildFile ("Missing.kpf"), aFolder, fifo, juce::File() };

    for (const auto& file : cases)
        expectRefusedLoad (file, "Cannot open read stream for " + file.getFullPathName());
}

namespace
{
    // The block is taken by value, so the caller's bytes stay intact. XOR with a nonzero `change`
    // is sure to give a different byte, whatever was there before.
    juce::MemoryBlock withByte (juce::MemoryBlock bytes, size_t offset, int change)
    {
        bytes[offset] = (char) (bytes[offset] ^ change);
        return bytes;
    }

    // Two patterned programs and their program files, which have the same
    // length (random bytes are stored, not compressed).
    struct TwoPrograms
    {
        explicit TwoPrograms (unsigned seed)
            : a (patternedProgram (seed)), b (patternedProgram (seed + 1)),
              gzipA (testsupport::gzipOf (a.get(), sizeof (ProgramData))),
              gzipB (testsupport::gzipOf (b.get(), sizeof (ProgramData)))
        {
        }

        // Declared before the gzip blocks, because members are initialised in this order and the
        // compression reads from `a` and `b`.
        std::unique_ptr<ProgramData> a, b;
        juce::MemoryBlock gzipA, gzipB;
    };
}

TEST (ProgramFile, DamagedFilesLeaveProgramNameAndIndexAndSaySo)
{
    const TwoPrograms two (101);
    const auto& gzipA = two.gzipA;
    const auto& gzipB = two.gzipB;
    // Equal lengths are needed for the mixed file below: its two halves then join at the same
    // offset, and its length field still fits.
    ASSERT_EQ (gzipA.getSize(), gzipB.getSize());
    const auto size = gzipA.getSize();

    // A compressible program, so that a flipped byte hits Huffman codes.
    auto soft = std::make_unique<ProgramData>();
    resetProgramData (*soft);
    const auto gzipSoft = testsupport::gzipOf (soft.get(), sizeof (ProgramData));

    // What a reader sees of a file rewritten from A to B while it reads.
    juce::MemoryBlock mixed (gzipA);
    // The first half is from A, the rest from B. With an odd size nothing is lost: for 7 bytes, 3
    // come from A and 4 from B. The trailer is B's, so its checksum does not match the mixed
    // content.
    mixed.copyFrom (static_cast<const char*> (gzipB.getData()) + size / 2, (int) (size / 2), size - size / 2);

    struct Case { const char* name; juce::MemoryBlock bytes; };
    // The last 8 bytes of a gzip file are the checksum and then the length, 4 bytes each, so `size
    // - 8` hits the first and `size - 4` the second. A flip in stored data still inflates without
    // an error, and the checksum is what gives it away.
    const Case cases[] = {
        { "Flipped byte", withByte (gzipSoft, gzipSoft.getSize() / 2, 0x10) },
        { "Flipped byte in stored data", withByte (gzipA, size / 2, 0x01) },
        { "Bad CRC", withByte (gzipA, size - 8, 0xff) },
        { "Bad length", withByte (gzipA, size - 4, 0x01) },
        { "Truncated", juce::MemoryBlock (gzipA.getData(), size / 2) },
        { "Trailer missing", juce::MemoryBlock (gzipA.getData(), size - 8) },
        { "Rewritten", mixed },
    };

    const auto folder = scratchFolder().getChildFile ("damaged");
    folder.createDirectory();

    for (const auto& c : cases)
    {
        const auto file = testsupport::writeBytes (folder.getChildFile (juce::String (c.name) + ".kpf"), c.bytes);
        expectRefusedLoad (file, "Program file " + file.getFullPathName() + " is damaged, program left as it was");
        // A refused load must not repair, shorten or remove the file.
        EXPECT_EQ (fileBytes (file), c.bytes) << c.name;
    }
}

TEST (ProgramFile, AFileRewrittenWhileLoadingGivesOneWholeProgramOrNone)
{
    const TwoPrograms two (111);
    const auto& a = two.a;
    const auto& b = two.b;
    const auto& gzipA = two.gzipA;
    const auto& gzipB = two.gzipB;
    // Because both files have the same length, the writer can overwrite one with the other and
    // never has to truncate, so a reader always finds a full-length file.
    ASSERT_EQ (gzipA.getSize(), gzipB.getSize());

    const auto file = testsupport::writeBytes (scratchFolder().getChildFile ("Rewritten.kpf"), gzipA);
    const auto old = patternedProgram (113);

    // Another program rewrites the file in place, A and B in turn, in pieces.
    std::atomic<bool> running { true };
    std::thread writer ([&]
    {
        // Opened without truncation. If the open fails, the loop below ends at once and the loads
        // simply see file A.
        const int fd = open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CLOEXEC);
        for (int turn = 0; running && fd >= 0; ++turn)
        {
            // Even turns write A, odd turns write B, in pieces of 65536 bytes; the last piece is
            // whatever remains. Between two pieces the file is part A and part B, which is the
            // state the loads should run into.
            const auto& bytes = (turn & 1) != 0 ? gzipB : gzipA;
            for (size_t at = 0; at < bytes.getSize(); at += 65536)
                if (pwrite (fd, static_cast<const char*> (bytes.getData()) + at,
                            juce::jmin ((size_t) 65536, bytes.getSize() - at), (off_t) at) < 0)
                    break;
        }
        if (fd >= 0)
            close (fd);
    });

    auto k = makeProcessor();
    int whole = 0;

    for (int load = 0; load < 40; ++load)
    {
        // Put back before each load, so that a refused load can be recognised by the old program
        // and not mistaken for the result of the load before.
        k->program = *old;
        k->loadProgramFile (file);
        const bool isA = sameBytes (k->program, *a), isB = sameBytes (k->program, *b);
        // Anything else would be a mixture. This is an EXPECT because leaving the function here
        // would destroy a thread that is still joinable, which terminates the process.
        EXPECT_TRUE (isA || isB || sameBytes (k->program, *old)) << "load " << load;
        whole += isA || isB ? 1 : 0;
    }

    // The flag has to fall before the join, or the writer would never end. The join also comes
    // before the blocks and the file name, which the thread uses by reference, go out of scope.
    running = false;
    writer.join();
    // Recorded but not checked: how many loads come through whole depends on timing.
    RecordProperty ("whole loads", whole);
}

//==============================================================================
TEST (ProgramName, KeepsAtMost62CharactersAndValidUtf8In63Bytes)
{
    const juce::String e = juce::String::fromUTF8 ("\xc3\xa9");          // 2 bytes
    const juce::String euro = juce::String::fromUTF8 ("\xe2\x82\xac");   // 3 bytes
    const juce::String clef = juce::String::fromUTF8 ("\xf0\x9d\x84\x9e");   // 4 bytes

    struct Case { juce::String name; juce::String stored; };
    // Two limits work together, 62 characters and 63 bytes, and a character is never split. 31
    // times the 2-byte one is 62 bytes, and one more would make 64. 21 times the 3-byte one is
    // exactly 63. 15 times the 4-byte one is 60, and a 16th would make 64. After 60 single bytes
    // the 4-byte one would also end at 64, so it is dropped whole.
    const std::vector<Case> cases = {
        { "Init", "Init" },
        { "", "" },
        { juce::String::repeatedString ("x", 70), juce::String::repeatedString ("x", 62) },
        { juce::String::repeatedString ("x", 62), juce::String::repeatedString ("x", 62) },
        { juce::String::repeatedString ("x", 61) + e, juce::String::repeatedString ("x", 61) + e },   // 63 bytes
        { juce::String::repeatedString ("x", 62) + e, juce::String::repeatedString ("x", 62) },
        { juce::String::repeatedString (e, 40), juce::String::repeatedString (e, 31) },
        { juce::String::repeatedString (euro, 30), juce::String::repeatedString (euro, 21) },
        { juce::String::repeatedString (clef, 20), juce::String::repeatedString (clef, 15) },
        { juce::String::repeatedString ("x", 60) + clef, juce::String::repeatedString ("x", 60) },
    };

    auto k = makeProcessor();
    for (const auto& c : cases)
    {
        // Fills the array without leaving a terminator, so `isValidName` notices when the end or
        // the remaining bytes are not cleared.
        std::memset (k->programName, 'q', sizeof (k->programName));
        k->setProgramName (c.name);
        EXPECT_TRUE (isValidName (k->programName)) << c.name;
        EXPECT_EQ (juce::String::fromUTF8 (k->programName), c.stored) << c.name;
    }
}

TEST (ProgramName, ComesFromTheFileNameWithoutExtension)
{
    // 70 characters, so the limit of 62 must also hold for a name that comes from a file.
    const auto name = juce::String::repeatedString ("n", 70);
    const auto file = testsupport::writeProgram (scratchFolder().getChildFile (name + ".kpf"), *patternedProgram (5));

    auto k = makeProcessor();
    k->loadProgramFile (file);
    EXPECT_EQ (juce::String (k->programName), name.substring (0, 62));
    EXPECT_EQ (k->getProgramDisplayName (-1), name.substring (0, 62));

    // With no library index the display name is the stored one, and a reset puts "000 Memory"
    // there.
    k->resetProgram();
    EXPECT_EQ (k->getProgramDisplayName (-1), "000 Memory");
}

//==============================================================================
TEST_F (BankFolders, SelectProgramLoadsByFlatIndexAndLogsTwoLines)
{
    // The flat index runs on across banks: Alpha is 0, Beta 1 and Gamma 2, so selecting 2 has to
    // reach into the second bank.
    program ("Bank 1", "Alpha", 51);
    program ("Bank 1", "Beta", 52);
    program ("Bank 2", "Gamma", 53);
    BankLibrary::rescan();

    auto k = makeProcessor();
    const auto gamma = banksFolder().getChildFile ("Bank 2/Gamma.kpf");

    const auto before = testsupport::readLog().length();
    // Making the processor has already loaded program 0, so the flag is cleared to see what the
    // selection does.
    k->guiDirty = 0;
    k->selectProgram (2);

    EXPECT_EQ (testsupport::logLinesSince (before),
               (juce::StringArray { "Kestrin> Plugin: Setting program 2 loading from " + gamma.getFullPathName(),
                                    "Kestrin> Loading program from file " + gamma.getFullPathName() + "..." }));
    EXPECT_TRUE (sameBytes (k->program, *patternedProgram (53)));
    EXPECT_EQ (k->currentProgram, 2);
    EXPECT_STREQ (k->programName, "Gamma");
    EXPECT_EQ (k->guiDirty.load(), 1);
    EXPECT_EQ (k->getProgramDisplayName (k->currentProgram), "Gamma");
    EXPECT_EQ (k->getProgramDisplayName (1), "Beta");
    // 3 is one past the last program and gives an empty name.
    EXPECT_EQ (k->getProgramDisplayName (3), "");
}

TEST_F (BankFolders, SelectProgramIgnoresIndicesOutsideTheLibrary)
{
    program ("Bank", "One", 61);
    program ("Bank", "Two", 62);
    BankLibrary::rescan();

    auto k = makeProcessor();
    // The starting point for the loop: the processor took program 0 while it was being made.
    ASSERT_EQ (k->currentProgram, 0);

    // With two programs, 2 is the first index too high and -1 the first too low. The extremes
    // catch a range check that overflows.
    for (int index : { -1, 2, 3, 100, 127, INT_MIN, INT_MAX })
    {
        const auto before = testsupport::readLog().length();
        k->selectProgram (index);
        EXPECT_EQ (testsupport::logSince (before), "") << index;
        EXPECT_EQ (k->currentProgram, 0) << index;
        EXPECT_TRUE (sameBytes (k->program, *patternedProgram (61))) << index;
    }

    // With the library cleared even index 0 is out of range, so nothing is loaded or logged.
    BankLibrary::clear();
    const auto before = testsupport::readLog().length();
    k->selectProgram (0);
    EXPECT_EQ (testsupport::logSince (before), "");
}

TEST_F (BankFolders, SelectingAProgramThatHasGoneKeepsTheWorkingProgram)
{
    program ("Bank", "One", 71);
    const auto two = program ("Bank", "Two", 72);
    BankLibrary::rescan();

    auto k = makeProcessor();
    // Deleted after the rescan, so the library still lists the program and the selection gets as
    // far as opening the file.
    two.deleteFile();

    const auto before = testsupport::readLog().length();
    k->selectProgram (1);

    EXPECT_TRUE (testsupport::logSince (before).endsWith ("Kestrin> Cannot open read stream for " + two.getFullPathName() + "\r\n"));
    EXPECT_TRUE (sameBytes (k->program, *patternedProgram (71)));
    // Here the index moves although the load failed, while a refused `loadProgramFile` on its own
    // leaves it alone. The program bytes and the stored name still belong to "One".
    EXPECT_EQ (k->currentProgram, 1);   // the field shows the chosen program's name
    EXPECT_STREQ (k->programName, "One");
}

TEST_F (BankFolders, LoadingALibraryFileDirectlyFindsItsIndex)
{
    program ("Bank", "One", 81);
    const auto two = program ("Bank", "Two", 82);
    BankLibrary::rescan();

    auto k = makeProcessor();
    k->loadProgramFile (two);
    EXPECT_EQ (k->currentProgram, 1);

    // The same file name in another place: the index is found by the full path, so the copy gets
    // -1 and shows its stored name instead.
    const auto copy = testsupport::writeProgram (scratchFolder().getChildFile ("Two.kpf"), *patternedProgram (83));
    k->loadProgramFile (copy);
    EXPECT_EQ (k->currentProgram, -1);
    EXPECT_EQ (k->getProgramDisplayName (k->currentProgram), "Two");
}

TEST_F (BankFolders, NewProcessorStartsWithProgramZero)
{
    // Written in the opposite order, so that program 0 being "First" comes from the order of the
    // bank names and not from the order of creation.
    program ("B", "Second", 92);
    program ("A", "First", 91);
    BankLibrary::rescan();

    const auto before = testsupport::readLog().length();
    auto k = makeProcessor();

    EXPECT_EQ (k->currentProgram, 0);
    EXPECT_STREQ (k->programName, "First");
    EXPECT_TRUE (sameBytes (k->program, *patternedProgram (91)));

    const auto lines = testsupport::logLinesSince (before);
    // Making a processor logs its opening line and then the same two lines as a selection of
    // program 0.
    ASSERT_EQ (lines.size(), 3);
    EXPECT_EQ (lines[0], "Kestrin> Plugin: Opening plugin...");
    EXPECT_TRUE (lines[1].startsWith ("Kestrin> Plugin: Setting program 0 loading from "));
    EXPECT_TRUE (lines[2].startsWith ("Kestrin> Loading program from file "));
}

TEST_F (BankFolders, NewProcessorWithAnEmptyLibraryKeepsTheResetProgram)
{
    // The library is shared between tests, so it is rescanned to drop the programs of earlier
    // ones.
    BankLibrary::rescan();
    auto k = makeProcessor();

    ProgramData reset;
    resetProgramData (reset);
    EXPECT_TRUE (sameBytes (k->program, reset));
    EXPECT_EQ (k->currentProgram, -1);
    EXPECT_EQ (k->getProgramDisplayName (k->currentProgram), "000 Memory");
}

//==============================================================================
TEST (ProgramFile, ALoadRedrawsTheSpectrumPictureOnTheMessageThread)
{
    auto loud = std::make_unique<ProgramData>();
    resetProgramData (*loud);
    // One loud partial, enough to turn the top left pixel of the picture into `colourMap[0]`. That
    // pixel tells below which program was last drawn.
    loud->partials[255].amplitude[0] = 1.0f;
    loud->partials[255].frameAmplitude[0][0] = 1.0f;
    const auto file = testsupport::writeProgram (scratchFolder().getChildFile ("Loud.kpf"), *loud);

    auto k = makeProcessor();
    k->spectrumDisplay = Kestrin::displayAmp;
    k->selectedGroup = 0;
    // Runs whatever was queued while the processor was made, so that no late redraw disturbs the
    // checks.
    testsupport::dispatchPendingMessages();
    const auto topLeft = [&k] { return k->spectrumImage.getPixelAt (0, 0); };
    // For the reset program the pixel must have another colour, or the later comparisons would
    // pass without any redraw.
    ASSERT_NE (topLeft(), k->colourMap[0]);

    // On the message thread the picture follows at once.
    k->loadProgramFile (file);
    EXPECT_EQ (topLeft(), k->colourMap[0]);

    // From another thread it is left to the message thread.
    k->resetProgram();
    // Redrawn explicitly, so that the picture starts from the reset program again before the
    // second load.
    k->rebuildSpectrumImage();
    ASSERT_NE (topLeft(), k->colourMap[0]);

    std::thread host ([&] { k->loadProgramFile (file); });
    // After the join the program can be read here without a race: the new bytes are in place, but
    // the picture still shows the old program.
    host.join();
    EXPECT_TRUE (sameBytes (k->program, *loud));
    EXPECT_NE (topLeft(), k->colourMap[0]);

    // The redraw was left as a message, and this thread, acting as the message thread, now carries
    // it out.
    testsupport::dispatchPendingMessages();
    EXPECT_EQ (topLeft(), k->colourMap[0]);
}
