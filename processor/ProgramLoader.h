// The processor's loader thread: it loads the programs that a MIDI program
// change could not take from memory (a program past the bank library's
// memory cap, a refused one whose file may have changed), off the audio
// thread, and leaves them for the audio thread to take at a block's start.
#pragma once

#include "Kestrin.h"

#include <atomic>
#include <cstdint>
#include <semaphore>

class Kestrin::ProgramLoader : public juce::Thread
{
public:
    explicit ProgramLoader (Kestrin& owner);
    ~ProgramLoader() override;

    // The audio thread: the latest request replaces one not served yet. No
    // lock, no allocation: an atomic store and a semaphore release.
    void post (unsigned request, int index, bool recheck) noexcept;

private:
    void run() override;

    Kestrin& owner;
    std::atomic<std::uint64_t> latest { 0 };   // request << 32 | recheck << 16 | index
    std::uint64_t served = 0;
    std::counting_semaphore<> wake { 0 };
};
