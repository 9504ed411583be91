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
    // lock, no allocation: an atomic store and a semaphore release. Requests
    // are told apart by their low 24 bits (`requestMask`).
    void post (unsigned request, int index, bool recheck) noexcept;

    static constexpr unsigned requestMask = 0xffffff;

private:
    void run() override;

    Kestrin& owner;
    // The low 24 bits of the request << 8 | recheck << 7 | index (0 to 127):
    // one 32-bit word, lock-free in both builds.
    std::atomic<std::uint32_t> latest { 0 };
    std::uint32_t served = 0;
    std::counting_semaphore<> wake { 0 };
};
