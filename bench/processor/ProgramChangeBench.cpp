// The block that holds a MIDI program change, beside the same block without
// one, at 44.1 kHz with 8 voices sounding, with what it allocates; and the
// longest block of a run of program changes while another instance rescans
// a large bank library.
//
// This binary counts the allocations that the thread running a measured
// block makes: the C library's allocation functions are replaced by counting
// ones (operator new allocates through malloc).
#include "BankLibrary.h"
#include "Kestrin.h"
#include "Log.h"
#include "programs/WorstCaseProgram.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <thread>

#include "CountingAllocator.h"

namespace juce
{
    // The framework's own step of its message loop on Linux.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
    constexpr double rate = 44100.0;

    // What the program loads left for the message thread.
    void dispatchPendingMessages()
    {
        for (int i = 0; i < 10000 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
        {
        }
    }

    juce::File banksFolder()
    {
        return getApplicationDataFolder().getChildFile ("Banks");
    }

    // Two kinds of program: the reset defaults (small once compressed), and
    // a dense one whose 256 partials have analysed-looking frames in both
    // groups, the most a program file can hold (about as large compressed as
    // inflated).
    std::unique_ptr<ProgramData> makeProgram (bool dense, unsigned seed)
    {
        auto p = std::make_unique<ProgramData>();
        resetProgramData (*p);
        p->gain = (uint8_t) (60 + seed);

        if (dense)
        {
            std::mt19937 random (seed);
            std::uniform_real_distribution<float> unit (0.0f, 1.0f);

            for (auto& partial : p->partials)
                for (int f = 0; f < numFrames; ++f)
                    for (int g = 0; g < 2; ++g)
                    {
                        partial.frameAmplitude[f][g] = unit (random);
                        partial.frameDeviation[f][g] = unit (random) * 0.01f - 0.005f;
                    }

            p->partialCount[0] = p->partialCount[1] = 256;
        }

        return p;
    }

    void writeProgram (const juce::File& file, const ProgramData& program)
    {
        juce::MemoryBlock bytes;
        {
            juce::MemoryOutputStream out (bytes, false);
            juce::GZIPCompressorOutputStream gzip (out, 9, juce::GZIPCompressorOutputStream::windowBitsGZIP);
            gzip.write (&program, sizeof (ProgramData));
        }
        file.getParentDirectory().createDirectory();
        file.replaceWithData (bytes.getData(), bytes.getSize());
    }

    // A library of `count` programs in banks of 128.
    void makeLibrary (int count, bool dense)
    {
        banksFolder().deleteRecursively();

        for (int i = 0; i < count; ++i)
        {
            const auto bank = banksFolder().getChildFile ("Bank " + juce::String (i / 128));
            writeProgram (bank.getChildFile ("Program " + juce::String (i % 128) + ".kpf"), *makeProgram (dense, (unsigned) i));
        }

        BankLibrary::rescan();
    }

    std::unique_ptr<Kestrin> makeEngine (int blockSize)
    {
        auto k = std::make_unique<Kestrin>();
        k->setRateAndBufferSizeDetails (rate, blockSize);
        k->prepareToPlay (rate, blockSize);

        for (int i = 0; i < 8; ++i)
            k->handleNoteOn (48 + i, 100);

        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer none;
        for (int done = 0; done < (int) rate / 4; done += blockSize)
            k->processBlock (buffer, none);

        return k;
    }

    // The largest program file of the factory bank.
    juce::File largestFactoryProgram()
    {
        juce::File largest;
        for (const auto& entry : juce::RangedDirectoryIterator (juce::File (KESTRIN_BANKS_DIR), true, "*.kpf"))
            if (largest == juce::File() || entry.getFileSize() > largest.getSize())
                largest = entry.getFile();
        return largest;
    }

    std::unique_ptr<ProgramData> makeNoisyProgram (unsigned seed)
    {
        auto p = std::make_unique<ProgramData>();
        benchprograms::makeDenseProgram (*p, seed);
        return p;
    }

    enum BlockProgram : int { factoryLargest = 0, denseProgram = 1, resetPrograms = 2 };

    // A library of two programs of one kind, for program changes back and
    // forth: two copies of the factory bank's largest program, two dense
    // programs, or two reset-default ones.
    void makeTwoProgramLibrary (int kind)
    {
        banksFolder().deleteRecursively();
        const auto bank = banksFolder().getChildFile ("Bank");
        bank.createDirectory();

        for (int i = 0; i < 2; ++i)
        {
            const auto file = bank.getChildFile ("Program " + juce::String (i) + ".kpf");

            if (kind == factoryLargest)
                largestFactoryProgram().copyFileTo (file);
            else
                writeProgram (file, kind == denseProgram ? *makeNoisyProgram ((unsigned) i + 1) : *makeProgram (false, (unsigned) i));
        }

        BankLibrary::rescan();
    }

    // range(0): block size; range(1): 1 for a program change in the middle of
    // every block (alternating between programs 0 and 1), 0 for none;
    // range(2): the programs (BlockProgram). Counters: "longest_ms", the
    // longest block, and "allocations", what the blocks allocated on average.
    void BM_ProgramChangeBlock (benchmark::State& state)
    {
        const int blockSize = (int) state.range (0);
        const bool change = state.range (1) != 0;
        makeTwoProgramLibrary ((int) state.range (2));
        auto k = makeEngine (blockSize);

        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        midi.ensureSize (64);
        int next = 1;

        // Once to each program before timing: the first load of a program
        // is the constructor's, from its file.
        for (int i = 0; i < 2; ++i)
        {
            midi.clear();
            midi.addEvent (juce::MidiMessage::programChange (1, next), blockSize / 2);
            next ^= 1;
            k->processBlock (buffer, midi);
        }

        dispatchPendingMessages();
        double longest = 0.0;
        long allocations = 0;

        for (auto _ : state)
        {
            midi.clear();
            if (change)
            {
                midi.addEvent (juce::MidiMessage::programChange (1, next), blockSize / 2);
                next ^= 1;
            }

            const long allocatedBefore = allocationcounter::allocations.load();
            const auto start = std::chrono::steady_clock::now();
            allocationcounter::counting = true;
            k->processBlock (buffer, midi);
            allocationcounter::counting = false;
            const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
            allocations += allocationcounter::allocations.load() - allocatedBefore;
            longest = std::max (longest, took.count());
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
        }

        if (change && k->currentProgram != (next ^ 1))
            state.SkipWithError ("the program change did not take");

        state.counters["longest_ms"] = longest;
        state.counters["allocations"] = (double) allocations / (double) std::max<benchmark::IterationCount> (1, state.iterations());
        state.counters["realtime"] = benchmark::Counter ((double) blockSize / rate * (double) state.iterations(),
                                                         benchmark::Counter::kIsRate);
        dispatchPendingMessages();
        BankLibrary::clear();
    }

    // One block per iteration, each with a program change in its middle to
    // the next of `programs` programs; gives the longest block in ms.
    double programChangesLongestBlock (benchmark::State& state, Kestrin& k, int blockSize, int programs)
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        midi.ensureSize (64);
        double longest = 0.0;
        int next = 0;

        for (auto _ : state)
        {
            midi.clear();
            midi.addEvent (juce::MidiMessage::programChange (1, next), blockSize / 2);
            next = (next + 1) % programs;

            const auto start = std::chrono::steady_clock::now();
            k.processBlock (buffer, midi);
            const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
            longest = std::max (longest, took.count());
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
        }

        return longest;
    }

    // Program changes through the factory bank, one per block of 256, each to
    // the next factory program: mean and longest block.
    void BM_FactoryProgramChange (benchmark::State& state)
    {
        constexpr int blockSize = 256;
        banksFolder().deleteRecursively();
        juce::File (KESTRIN_BANKS_DIR).copyDirectoryTo (banksFolder());
        BankLibrary::rescan();
        const int count = BankLibrary::getNumPrograms();
        auto k = makeEngine (blockSize);

        const double longest = programChangesLongestBlock (state, *k, blockSize, juce::jmax (1, count));

        if (count == 0)
            state.SkipWithError ("no factory programs");

        state.counters["longest_ms"] = longest;
        state.counters["programs"] = count;
        dispatchPendingMessages();
        BankLibrary::clear();
    }

    // Program changes, one per block of 256, while another thread rescans a
    // library of 5,008 programs again and again: the counter "longest_ms" is
    // the longest block seen.
    void BM_ProgramChangeDuringRescan (benchmark::State& state)
    {
        constexpr int blockSize = 256;
        makeLibrary (5008, false);
        auto k = makeEngine (blockSize);

        std::atomic<bool> running { true };
        std::atomic<int> rescans { 0 };
        std::thread rescanner ([&]
        {
            while (running)
            {
                BankLibrary::rescan();
                ++rescans;
            }
        });

        while (rescans == 0)
            std::this_thread::yield();

        const double longest = programChangesLongestBlock (state, *k, blockSize, 128);

        running = false;
        rescanner.join();

        state.counters["longest_ms"] = longest;
        state.counters["rescans"] = rescans.load();
        dispatchPendingMessages();
        BankLibrary::clear();
    }
}

// program: 0 the factory bank's largest, 1 dense, 2 reset defaults.
BENCHMARK (BM_ProgramChangeBlock)
    ->ArgNames ({ "block", "change", "program" })
    ->Args ({ 256, 0, 0 })->Args ({ 256, 1, 0 })
    ->Args ({ 256, 0, 1 })->Args ({ 256, 1, 1 })
    ->Args ({ 256, 1, 2 })
    ->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_FactoryProgramChange)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_ProgramChangeDuringRescan)->Iterations (2000)->Unit (benchmark::kMicrosecond);
