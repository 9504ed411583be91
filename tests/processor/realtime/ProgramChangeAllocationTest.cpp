// The audio thread's block call allocates nothing and does no file I/O, also
// when it holds a MIDI program change. This test binary replaces the C
// library's allocation functions with counting ones (operator new allocates
// through malloc) and its file functions (open, read, write) with counting
// ones, and counts on the calling thread only while a block is processed.
#include "BankTestSupport.h"
#include "Kestrin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <memory>
#include <thread>

#include "CountingAllocator.h"

extern "C"
{
    // glibc's own free under its internal name. The replacement below can call it directly, with
    // no symbol lookup that would have to be finished before the first free of the process.
    void __libc_free (void*);
}

namespace
{
    // One flag counts allocations, releases and file calls alike.
    using allocationcounter::counting;
    using allocationcounter::allocations;
    // Running totals that are not reset between tests, so a check compares a reading from before
    // with one from after. They are atomic because the replaced functions can be entered from more
    // than one thread.
    std::atomic<long> releases { 0 };
    std::atomic<long> fileCalls { 0 };

    inline void countFileCall() noexcept
    {
        // Relaxed order is enough: the counter is a plain sum and no other data is published
        // through it.
        if (counting)
            fileCalls.fetch_add (1, std::memory_order_relaxed);
    }

    using OpenFunction = int (*) (const char*, int, ...);
    using OpenAtFunction = int (*) (int, const char*, int, ...);
    using ReadFunction = ssize_t (*) (int, void*, size_t);
    using WriteFunction = ssize_t (*) (int, const void*, size_t);

    // The C library's own functions, looked up before any test runs.
    template <typename Function>
    Function next (const char* name)
    {
        // RTLD_NEXT searches the libraries after this binary. A default lookup could find the
        // replacement defined below, which would then call itself without end.
        return reinterpret_cast<Function> (dlsym (RTLD_NEXT, name));
    }

    const OpenFunction realOpen = next<OpenFunction> ("open");
    const OpenFunction realOpen64 = next<OpenFunction> ("open64");
    const OpenAtFunction realOpenAt = next<OpenAtFunction> ("openat");
    const ReadFunction realRead = next<ReadFunction> ("read");
    const WriteFunction realWrite = next<WriteFunction> ("write");

    // Call it between va_start and va_end. With none of these flag bits set, the caller may have
    // passed no third argument, so none is read and 0 is handed on.
    unsigned modeOf (va_list arguments, int flags)
    {
        return (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg (arguments, unsigned) : 0u;
    }
}

extern "C"
{
    // The call is counted before it is forwarded, so an open that fails, for example on a missing
    // path, counts as well.
    int open (const char* path, int flags, ...)
    {
        va_list arguments;
        va_start (arguments, flags);
        const unsigned mode = modeOf (arguments, flags);
        va_end (arguments);
        countFileCall();
        return realOpen (path, flags, mode);
    }

    int open64 (const char* path, int flags, ...)
    {
        va_list arguments;
        va_start (arguments, flags);
        const unsigned mode = modeOf (arguments, flags);
        va_end (arguments);
        countFileCall();
        return realOpen64 (path, flags, mode);
    }

    int openat (int folder, const char* path, int flags, ...)
    {
        va_list arguments;
        va_start (arguments, flags);
        const unsigned mode = modeOf (arguments, flags);
        va_end (arguments);
        countFileCall();
        return realOpenAt (folder, path, flags, mode);
    }

    ssize_t read (int fd, void* buffer, size_t size)
    {
        countFileCall();
        return realRead (fd, buffer, size);
    }

    ssize_t write (int fd, const void* buffer, size_t size)
    {
        countFileCall();
        return realWrite (fd, buffer, size);
    }
}

extern "C"
{
    void free (void* block)
    {
        // Freeing null releases nothing, so it is not counted; otherwise the clean-up of empty
        // objects would show up as releases.
        if (counting && block != nullptr)
            releases.fetch_add (1, std::memory_order_relaxed);
        __libc_free (block);
    }
}

namespace
{
    class ProgramChangeAllocations : public testsupport::BankFolders
    {
    };

    struct Counted
    {
        long allocations, releases, fileCalls;
    };

    // The results are differences, so earlier tests do not matter. If the total stood at 7 before
    // the block and at 9 after it, the block made 2.
    Counted processCounted (Kestrin& k, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
    {
        const long allocatedBefore = allocations, releasedBefore = releases, filesBefore = fileCalls;
        // The flag is up for this one call only, which keeps the test's own preparation and checks
        // out of the counts.
        counting = true;
        k.processBlock (buffer, midi);
        counting = false;
        return { allocations - allocatedBefore, releases - releasedBefore, fileCalls - filesBefore };
    }
}

TEST (AllocationCounter, CountsWhatTheCallingThreadAllocatesAndReadsOrWrites)
{
    const long before = allocations;
    counting = true;
    auto* block = std::malloc (16);
    auto object = std::make_unique<juce::MemoryBlock> (100);
    counting = false;
    std::free (block);
    EXPECT_EQ (allocations - before, 3);   // the block, the object and its storage

    // A file read as the framework and a program file read make it.
    const auto file = juce::File::createTempFile (".kpf");
    ASSERT_TRUE (file.replaceWithText ("some text"));
    juce::MemoryBlock bytes;
    const long filesBefore = fileCalls;
    counting = true;
    file.loadFileAsData (bytes);
    const auto read = readProgramFileBytes (file, bytes);
    counting = false;
    file.deleteFile();
    // The file holds plain text, so this result says that its bytes were read, not that they form
    // a valid program. It also makes sure that the second read took place before the calls are
    // counted.
    EXPECT_EQ (read, ProgramFileRead::read);
    EXPECT_GE (fileCalls - filesBefore, 4);   // two opens, a read each at least
}

TEST_F (ProgramChangeAllocations, NoBlockAllocatesFreesOrTouchesAFile)
{
    // The cases below count the programs in name order: Alpha 0, Beta 1, Gamma 2, Noise 3, Zeros
    // 4.
    program ("Keys", "Alpha", 1);
    program ("Keys", "Beta", 2);
    auto damaged = testsupport::gzipOf (testsupport::patternedProgram (3).get(), sizeof (ProgramData));
    // A gzip stream ends with four bytes of CRC-32 and four of length, so the fifth byte from the
    // end is the last one of the checksum. One flipped bit there leaves the compressed data
    // readable, and the damage shows only when the checksum is compared.
    damaged[damaged.getSize() - 5] = (char) (damaged[damaged.getSize() - 5] ^ 0x40);
    testsupport::writeBytes (bank ("Keys").getChildFile ("Gamma.kpf"), damaged);
    testsupport::writeProgram (bank ("Keys").getChildFile ("Noise.kpf"), *testsupport::denseProgram (4));
    testsupport::writeBytes (bank ("Keys").getChildFile ("Zeros.kpf"), testsupport::gzipBomb (64 << 20));
    // The scan has to come after all five files are written and before the plug-in is created, so
    // that the numbers in the cases exist.
    BankLibrary::rescan();
    const auto dense = testsupport::denseProgram (4);

    auto k = std::make_unique<Kestrin>();
    k->setRateAndBufferSizeDetails (44100.0, 256);
    k->prepareToPlay (44100.0, 256);

    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    // Storage is reserved outside the counted call, since a buffer that had to grow inside the
    // block would count as an allocation.
    midi.ensureSize (256);

    // seed 0: the dense program.
    struct Case { const char* what; int program; int expectedProgram; unsigned seed; };
    // The cases run in order on one instance, so each starts from the program that the last one
    // left. A refused change keeps that program: number 2 is damaged, so after Beta it leaves 1
    // with seed 2, and after Alpha it leaves 0 with seed 1. A program of -1 sends no change.
    const Case cases[] = {
        { "no program change", -1, 0, 1 },
        { "a program change", 1, 1, 2 },
        { "back again", 0, 0, 1 },
        { "a program already found intact", 1, 1, 2 },
        { "a damaged program", 2, 1, 2 },
        { "and back", 0, 0, 1 },
        { "a damaged program", 2, 0, 1 },
        { "a dense program", 3, 3, 0 },
        { "a gzip bomb", 4, 3, 0 },
        { "the gzip bomb again", 4, 3, 0 },
        { "and back", 0, 0, 1 },
        { "a program past the library", 100, 0, 1 },
    };

    // Voices sounding, as in a song.
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    midi.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100), 0);
    // This block is not counted. No note-off follows in the cases, so the changes arrive with the
    // notes still held.
    k->processBlock (buffer, midi);

    for (const auto& c : cases)
    {
        midi.clear();
        // The block carries an event even without a program change. The change itself comes at
        // sample 128, halfway through the 256.
        midi.addEvent (juce::MidiMessage::pitchWheel (1, 9000), 16);
        if (c.program >= 0)
            midi.addEvent (juce::MidiMessage::programChange (1, c.program), 128);

        const auto counted = processCounted (*k, buffer, midi);

        EXPECT_EQ (counted.allocations, 0) << c.what;
        EXPECT_EQ (counted.releases, 0) << c.what;
        EXPECT_EQ (counted.fileCalls, 0) << c.what;
        EXPECT_EQ (k->currentProgram, c.expectedProgram) << c.what;
        // Comparing the whole program also catches a refused file that was partly copied over the
        // current one.
        EXPECT_TRUE (testsupport::sameBytes (k->program, c.seed == 0 ? *dense : *testsupport::patternedProgram (c.seed))) << c.what;

        // What the block left for the message thread is sent from there.
        k->deliverAudioThreadNotes();
        // Runs with counting off, because the message thread may allocate, and after every case,
        // so that no messages pile up for the next.
        testsupport::dispatchPendingMessages();
    }
}

TEST_F (ProgramChangeAllocations, AProgramPastTheMemoryCapIsLoadedOffTheAudioThreadAndTakesEffectLater)
{
    program ("Keys", "Alpha", 1);
    testsupport::writeProgram (bank ("Keys").getChildFile ("Noise.kpf"), *testsupport::denseProgram (5));

    // Room for Alpha only.
    BankLibrary::setProgramMemoryCap (sizeof (ProgramData) + 4096);
    // The scan runs under the lowered cap: Alpha fits, and the 4096 bytes left over are too few
    // for Noise.
    BankLibrary::rescan();
    // Restored straight away, so that later tests do not inherit the small cap.
    BankLibrary::setProgramMemoryCap (BankLibrary::defaultProgramMemoryCap);

    auto k = std::make_unique<Kestrin>();
    k->setRateAndBufferSizeDetails (44100.0, 256);
    k->prepareToPlay (44100.0, 256);
    k->deliverAudioThreadNotes();

    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    midi.ensureSize (256);
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    // Program 1 is Noise here, as only Alpha comes before it.
    midi.addEvent (juce::MidiMessage::programChange (1, 1), 128);

    const auto alpha = testsupport::patternedProgram (1);
    const auto noise = testsupport::denseProgram (5);

    // The block with the change neither reads the file nor allocates, and
    // still plays Alpha.
    const auto changed = std::chrono::steady_clock::now();
    auto counted = processCounted (*k, buffer, midi);
    EXPECT_EQ (counted.allocations, 0);
    EXPECT_EQ (counted.releases, 0);
    EXPECT_EQ (counted.fileCalls, 0);
    EXPECT_EQ (k->currentProgram, 0);
    EXPECT_TRUE (testsupport::sameBytes (k->program, *alpha));

    // A later block takes it in, as real time goes by (a block of 256 at
    // 44.1 kHz every 5.8 ms), without allocating either.
    int blocks = 0;

    // The time limit turns a program that never arrives into a failed check below instead of an
    // endless loop.
    while (k->currentProgram != 1 && std::chrono::steady_clock::now() - changed < std::chrono::seconds (20))
    {
        // Each wake-up is reckoned from the start, not from the last block, so processing time
        // does not add up: the first is due at 5.805 ms, the second at 11.61 ms. 256 / 44100 s
        // gives the 5.805 ms.
        std::this_thread::sleep_until (changed + std::chrono::microseconds (5805) * (blocks + 1));
        // The change is not sent again, so the program has to arrive from the single request in
        // the first block.
        midi.clear();
        // The block that takes the new program in is counted like the others, so the switch itself
        // must not allocate, free or touch a file.
        counted = processCounted (*k, buffer, midi);
        ++blocks;
        EXPECT_EQ (counted.allocations, 0);
        EXPECT_EQ (counted.releases, 0);
        EXPECT_EQ (counted.fileCalls, 0);
    }

    const std::chrono::duration<double, std::milli> after = std::chrono::steady_clock::now() - changed;
    EXPECT_EQ (k->currentProgram, 1);
    EXPECT_STREQ (k->programName, "Noise");
    EXPECT_TRUE (testsupport::sameBytes (k->program, *noise));
    // For information only: the delay depends on the machine, and no check is made on it beyond
    // the loop's limit.
    std::printf ("the program past the cap took effect in block %d after the one with the change (%.1f ms later)\n",
                 blocks, after.count());

    k->deliverAudioThreadNotes();
    // Pending messages are run while the instance still exists; it is destroyed at the end of this
    // test.
    testsupport::dispatchPendingMessages();
}
