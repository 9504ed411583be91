// Reads that only feed the display, during which the audio thread may load
// another program or advance its voices, and host threads may write
// parameter bytes.
//
// The page picture, the play-heads and the spectrum picture read the program
// and the voices as they are: every value is whole (bytes, ints and floats
// are never torn on the platforms we build for), every value is limited to
// its field, graph or colour before it is drawn, and whatever changed them
// sets the dirty flag or asks for a rebuild, so the next timer tick draws
// them again from fresh values. At worst the window shows one frame that
// mixes the old and the new program. The editor's few writes to the program
// go through the program lock and stay checked.
//
// Under ThreadSanitizer (the data-race stage of tools/test.sh) such a scope
// tells the sanitizer to ignore this thread's reads for its lifetime: its
// reports name these reads with stacks it often cannot restore, which no
// suppression can match. Elsewhere it is empty.
#pragma once

#if defined(__SANITIZE_THREAD__)
extern "C" void AnnotateIgnoreReadsBegin (const char* file, int line);
extern "C" void AnnotateIgnoreReadsEnd (const char* file, int line);
#endif

struct [[maybe_unused]] DisplayOnlyReads
{
#if defined(__SANITIZE_THREAD__)
    DisplayOnlyReads() { AnnotateIgnoreReadsBegin (__FILE__, __LINE__); }
    ~DisplayOnlyReads() { AnnotateIgnoreReadsEnd (__FILE__, __LINE__); }
#else
    DisplayOnlyReads() = default;
#endif

    DisplayOnlyReads (const DisplayOnlyReads&) = delete;
    DisplayOnlyReads& operator= (const DisplayOnlyReads&) = delete;
};
