// A program file is one gzip member whose inflated content is the raw
// program block, with no header of its own. The host state carries the same
// stream.
#pragma once

#include <juce_core/juce_core.h>

#include "ProgramData.h"

#include <libdeflate.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>

// Writes the block as one complete gzip member. False when the stream fails.
bool writeProgramStream (juce::OutputStream& out, const ProgramData& program);

// Reads the rest of `in` as one gzip member and, when it is intact, writes its
// content into the block from its first byte (up to the block's size) and
// returns the number of bytes written; a damaged member or a stream that is
// no gzip writes nothing and gives 0. Not for the audio thread (it
// allocates).
juce::int64 readProgramStream (juce::InputStream& in, ProgramData& program);

// The largest file taken for a program file. A program block compresses to
// a little more than its own size at worst; anything far larger is refused
// as damaged rather than read into memory.
inline constexpr std::size_t maxProgramFileSize = 16 * programDataSize;

// What tells one state of a file from another: a rewrite, a replacement by
// rename or a touch changes it.
struct FileIdentity
{
    juce::int64 size = -1;
    juce::int64 modified = 0;   // modification time, ns
    juce::int64 changed = 0;    // status change time, ns
    std::uint64_t inode = 0;
    std::uint64_t device = 0;

    bool operator== (const FileIdentity&) const = default;
};

// The identity of the regular file at a path (after following symbolic
// links); false when there is none.
bool readFileIdentity (const juce::File& file, FileIdentity& identity);

enum class ProgramFileRead
{
    read,         // `bytes` holds the whole file
    cannotOpen,   // missing, unreadable, or no regular file (a folder, a FIFO, a device)
    tooLarge      // a regular file larger than maxProgramFileSize
};

// True for a path that names a regular file (after following symbolic
// links). Never opens it.
bool isRegularFile (const juce::File& file);

// Reads a whole program file into memory. Only regular files are read: the
// type is checked before the file is opened and again on the open descriptor,
// and the open never blocks, so a FIFO or device named "*.kpf" is refused at
// once instead of hanging the reader.
// `identity`, when given, gets the identity of the file that was read, taken
// from the open descriptor.
ProgramFileRead readProgramFileBytes (const juce::File& file, juce::MemoryBlock& bytes,
                                      FileIdentity* identity = nullptr);

// Inflates one gzip member held in memory into a program block, with all
// state prepared ahead: `inflate` allocates nothing, takes no lock and does
// no I/O, so it may run on the audio thread. One instance serves one thread
// at a time. A member whose content fits the block goes through libdeflate
// (about three times zlib's speed here, with a fast CRC-32); one with more
// content than the block holds goes through zlib, which can stop writing at
// the block's end and still check the trailer.
class ProgramInflater
{
public:
    enum class Outcome
    {
        notGzip,   // no gzip header at the start: nothing is delivered
        intact,    // a complete member whose CRC-32 and length match
        damaged    // an inflate error, a member cut short, or a bad trailer
    };

    struct Result
    {
        Outcome outcome;
        std::size_t delivered;   // bytes written into the block, from its first byte
    };

    ProgramInflater() noexcept;
    ~ProgramInflater();

    // What to do with content beyond the block's size.
    enum class Beyond
    {
        check,    // inflated only to check the trailer (a member of more than
                  // maxProgramFileSize inflated bytes counts as damaged)
        refuse    // damaged at once: a program's content is at most one block,
                  // so no member costs more than one block of inflation
    };

    // Writes the member's content into `out` from its first byte, up to the
    // block's size. After a damaged result the bytes of `out` are undefined:
    // inflate into a scratch block and commit only an intact one.
    Result inflate (const void* data, std::size_t size, ProgramData& out, Beyond beyond = Beyond::check) noexcept;

    // How many members all inflaters of the process have been given so far
    // (a diagnostic: what checks a program change or a scan has cost).
    static std::uint64_t membersInflated() noexcept;

private:
    static voidpf allocate (voidpf arena, uInt items, uInt size);
    static void release (voidpf arena, voidpf address);

    // zlib's inflate state and its 32 KB window come from here, once.
    struct Arena
    {
        alignas (16) unsigned char bytes[64 * 1024];
        std::size_t used = 0;
    };

    Result inflateStreaming (const unsigned char* in, std::size_t size, ProgramData& out, Beyond beyond) noexcept;

    libdeflate_decompressor* whole = nullptr;
    Arena arena;
    z_stream stream {};
    bool ready = false;
    unsigned char discard[4096];

    JUCE_DECLARE_NON_COPYABLE (ProgramInflater)
};

// Reads a program file and checks its one gzip member as a library program is
// checked: content beyond one block refuses it (Beyond::refuse). `delivered`
// gets the number of content bytes written into `out` (0 for a file that is
// no gzip at all: it delivers nothing and counts as loaded); `identity` the
// file's identity as it was read. After `damaged` the bytes of `out` are
// undefined. Not for the audio thread (it reads and allocates).
enum class ProgramCheck
{
    intact,       // `delivered` bytes of `out` are the program's content
    damaged,      // a damaged, oversized or too long member
    cannotOpen    // missing, unreadable or no regular file
};

ProgramCheck readCheckedProgram (const juce::File& file, ProgramInflater& inflater, ProgramData& out,
                                 std::size_t& delivered, FileIdentity& identity);

// A program name as the processor stores it: all 64 bytes zeroed, then the
// name's first 62 characters as UTF-8 (anything that is no character becomes
// U+FFFD), cut further at a character boundary so that text and terminating
// zero fit.
void storeProgramName (const juce::String& name, char (&stored)[64]);

// The text of up to `size` bytes of stored name, read up to the first zero:
// byte sequences that are no valid UTF-8 become U+FFFD each.
juce::String readStoredName (const char* bytes, std::size_t size);

enum class ProgramFileWrite
{
    written,      // the target now holds exactly the new program
    cannotOpen,   // nothing could be written; the target is untouched
    cannotWrite   // writing or replacing failed; the target is untouched
};

// Writes the block into a temporary file beside `target` (beside the file a
// symbolic link points to, which is then the one replaced), checks every
// write, flushes it to the disk and then moves it over the target in one
// step, so a failed save never leaves a damaged or emptied program file
// behind. A replaced file keeps its permission bits. An existing target that
// is read-only is not replaced (cannotOpen).
ProgramFileWrite writeProgramFile (const juce::File& target, const ProgramData& program);
