// The audio thread's block call allocates nothing, also when it holds a MIDI
// program change. This test binary replaces the C library's allocation
// functions with counting ones (operator new allocates through malloc), and
// counts on the calling thread only while a block is processed.
#include "BankTestSupport.h"
#include "Kestrin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <malloc.h>
#include <memory>

// The C library's own entry points. The replacements below forward to them, because calling malloc
// from within malloc would recurse without end.
extern "C"
{
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void* __libc_memalign (size_t, size_t);
    void __libc_free (void*);
}

namespace
{
    // Initialised with a constant, so reading it inside malloc runs no initialiser that might
    // itself allocate.
    thread_local bool counting = false;
    // Threads may count at the same time, hence atomic. Relaxed order is enough because only the
    // totals matter.
    std::atomic<long> allocations { 0 };
    std::atomic<long> releases { 0 };

    inline void countAllocation() noexcept
    {
        if (counting)
            allocations.fetch_add (1, std::memory_order_relaxed);
    }
}

extern "C"
{
    void* malloc (size_t size)                  { countAllocation(); return __libc_malloc (size); }
    void* calloc (size_t count, size_t size)    { countAllocation(); return __libc_calloc (count, size); }
    // Counts as one allocation even when the block is resized in place, and never as a release.
    void* realloc (void* block, size_t size)    { countAllocation(); return __libc_realloc (block, size); }
    void* memalign (size_t alignment, size_t size)      { countAllocation(); return __libc_memalign (alignment, size); }
    void* aligned_alloc (size_t alignment, size_t size) { countAllocation(); return __libc_memalign (alignment, size); }

    int posix_memalign (void** result, size_t alignment, size_t size)
    {
        countAllocation();
        *result = __libc_memalign (alignment, size);
        // posix_memalign reports failure through its return value instead of a null pointer.
        return *result != nullptr ? 0 : ENOMEM;
    }

    void free (void* block)
    {
        // Freeing a null pointer releases nothing, so it is not counted.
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
        long allocations, releases;
    };

    Counted processCounted (Kestrin& k, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
    {
        // The counters are never reset, so the result is the difference from these starting
        // values.
        const long allocatedBefore = allocations, releasedBefore = releases;
        // The flag surrounds the block call alone; whatever the test itself allocates stays out of
        // the count.
        counting = true;
        k.processBlock (buffer, midi);
        counting = false;
        return { allocations - allocatedBefore, releases - releasedBefore };
    }
}

TEST (AllocationCounter, CountsWhatTheCallingThreadAllocates)
{
    // Proves that the counters do count, since a count of zero in the test below would otherwise
    // mean nothing.
    const long before = allocations;
    counting = true;
    auto* block = std::malloc (16);
    auto object = std::make_unique<juce::MemoryBlock> (100);
    counting = false;
    std::free (block);
    EXPECT_EQ (allocations - before, 3);   // the block, the object and its storage
}

TEST_F (ProgramChangeAllocations, NoBlockAllocatesOrFreesAnything)
{
    program ("Keys", "Alpha", 1);
    program ("Keys", "Beta", 2);
    auto damaged = testsupport::gzipOf (testsupport::patternedProgram (3).get(), sizeof (ProgramData));
    // A gzip member ends with a four-byte checksum and a four-byte length, so the fifth byte from
    // the end belongs to the checksum. The compressed data stays intact, and the damage shows only
    // when the checksum is compared.
    damaged[damaged.getSize() - 5] = (char) (damaged[damaged.getSize() - 5] ^ 0x40);
    testsupport::writeBytes (bank ("Keys").getChildFile ("Gamma.kpf"), damaged);
    // The files must exist before the rescan. The cases below count Alpha as 0, Beta as 1 and
    // Gamma as 2.
    BankLibrary::rescan();

    auto k = std::make_unique<Kestrin>();
    k->setRateAndBufferSizeDetails (44100.0, 256);
    k->prepareToPlay (44100.0, 256);

    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    midi.ensureSize (256);

    struct Case { const char* what; int program; int expectedProgram; unsigned seed; };
    // The cases build on each other and must stay in this order. The damaged program leaves the
    // current one in place, which is 1 the first time and 0 the second. The seed tells whose bytes
    // must be loaded afterwards; -1 sends no program change.
    const Case cases[] = {
        { "no program change", -1, 0, 1 },
        { "a program change", 1, 1, 2 },
        { "back again", 0, 0, 1 },
        { "a program already found intact", 1, 1, 2 },
        { "a damaged program", 2, 1, 2 },
        { "and back", 0, 0, 1 },
        { "a damaged program", 2, 0, 1 },
        { "a program past the library", 100, 0, 1 },
    };

    // Voices sounding, as in a song.
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    midi.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100), 0);
    // This block starts the voices and is not counted.
    k->processBlock (buffer, midi);

    for (const auto& c : cases)
    {
        midi.clear();
        // The bend at sample 16 and the program change at 128 both fall inside the block, so the
        // change is handled with audio to render on either side of it.
        midi.addEvent (juce::MidiMessage::pitchWheel (1, 9000), 16);
        if (c.program >= 0)
            midi.addEvent (juce::MidiMessage::programChange (1, c.program), 128);

        const auto counted = processCounted (*k, buffer, midi);

        EXPECT_EQ (counted.allocations, 0) << c.what;
        EXPECT_EQ (counted.releases, 0) << c.what;
        EXPECT_EQ (k->currentProgram, c.expectedProgram) << c.what;
        // Compares the whole program, so a change that was only partly copied would fail even with
        // the right number.
        EXPECT_TRUE (testsupport::sameBytes (k->program, *testsupport::patternedProgram (c.seed))) << c.what;

        // What the block left for the message thread is sent from there.
        k->deliverAudioThreadNotes();
        testsupport::dispatchPendingMessages();
    }
}
