/*
 * Stores a ProgramData block as one gzip member of its raw memory and reads it back, so the
 * block's layout is the file format. Reading collects the whole file under a size limit, then
 * hands the bytes to ProgramInflater, which tries libdeflate first and falls back to zlib
 * streaming when content runs past the block. Writing compresses in memory, fills a temporary file
 * beside the target and renames it over the old one, so a failed save leaves the old file. Names
 * inside the block are fixed 64-byte UTF-8 fields with their own strict encoder and decoder.
 */
#include "ProgramFile.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool writeProgramStream (juce::OutputStream& out, const ProgramData& program)
{
    bool written = false;

    {
        // The inner scope ends the compressor before `out` gets its last flush; flushing the
        // compressor writes the remaining compressed data and the gzip trailer.
        juce::GZIPCompressorOutputStream gzip (out, 9, juce::GZIPCompressorOutputStream::windowBitsGZIP);
        written = gzip.write (&program, sizeof (ProgramData));
        gzip.flush();
    }

    out.flush();
    return written;
}

//==============================================================================
namespace
{
    // Owns one open file descriptor and closes it on each way out of a function. A copy would
    // close the same number twice, so pass it by reference or hand it over with release().
    struct Descriptor
    {
        int fd = -1;
        ~Descriptor() { if (fd >= 0) ::close (fd); }

        // Gives up ownership, so that a caller can close the descriptor itself and see the result
        // without the destructor closing it again.
        int release() noexcept
        {
            const int kept = fd;
            fd = -1;
            return kept;
        }
    };

    // stat follows symbolic links, so a link to a regular file counts as one; folders, devices and
    // FIFOs do not.
    bool isRegular (const char* path)
    {
        struct stat info;
        return ::stat (path, &info) == 0 && S_ISREG (info.st_mode);
    }

    // Times are folded into single nanosecond counts: 2 s and 5 ns become 2000000005. The cast
    // comes before the multiplication so that it is done in 64 bits. The change time and inode
    // also tell apart a file whose modification time was set back or that was replaced by a
    // rename.
    FileIdentity identityOf (const struct stat& info)
    {
        FileIdentity identity;
        identity.size = (juce::int64) info.st_size;
        identity.modified = (juce::int64) info.st_mtim.tv_sec * 1000000000 + info.st_mtim.tv_nsec;
        identity.changed = (juce::int64) info.st_ctim.tv_sec * 1000000000 + info.st_ctim.tv_nsec;
        identity.inode = (std::uint64_t) info.st_ino;
        identity.device = (std::uint64_t) info.st_dev;
        return identity;
    }

    // Shared by all inflaters in the process; it is a plain count that orders no other data, so
    // relaxed access is enough.
    std::atomic<std::uint64_t> inflateCalls { 0 };
}

// On false, `identity` keeps what it held before.
bool readFileIdentity (const juce::File& file, FileIdentity& identity)
{
    struct stat info;

    if (file == juce::File() || ::stat (file.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode))
        return false;

    identity = identityOf (info);
    return true;
}

bool isRegularFile (const juce::File& file)
{
    return file != juce::File() && isRegular (file.getFullPathName().toRawUTF8());
}

// Each failure leaves `bytes` empty. `identity`, when given, is filled as soon as the open file
// has been examined, so it is also set for a file that is then refused as too large.
ProgramFileRead readProgramFileBytes (const juce::File& file, juce::MemoryBlock& bytes, FileIdentity* identity)
{
    bytes.reset();

    // Checked by path before the open, because merely opening a device can have effects; fstat
    // then repeats the check on what was really opened.
    if (! isRegularFile (file))
        return ProgramFileRead::cannotOpen;

    // Should the path have become a FIFO since, the open still returns at
    // once, and the check below refuses it.
    Descriptor in { ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) };
    struct stat info;

    if (in.fd < 0 || ::fstat (in.fd, &info) != 0 || ! S_ISREG (info.st_mode))
        return ProgramFileRead::cannotOpen;

    // Taken from the open descriptor, not the path, so it describes the same file that the bytes
    // come from even if the path is replaced meanwhile.
    if (identity != nullptr)
        *identity = identityOf (info);

    if ((std::uint64_t) info.st_size > maxProgramFileSize)
        return ProgramFileRead::tooLarge;

    // The file may change length while it is read: read to its end, one byte
    // past the limit at most.
    bytes.setSize ((size_t) info.st_size + 1, false);
    size_t used = 0;

    for (;;)
    {
        // The spare byte allocated above lets an unchanged file finish without growing: 1000 bytes
        // go into a block of 1001, and the next read returns 0. If the file has grown and fills
        // those 1001 bytes, the block becomes 1001 * 2 + 4096 = 6098 bytes, capped at one past the
        // limit. Filling that last byte proves the file too large.
        if (used == bytes.getSize())
        {
            if (used > maxProgramFileSize)
            {
                bytes.reset();
                return ProgramFileRead::tooLarge;
            }

            bytes.setSize (juce::jmin (used * 2 + 4096, maxProgramFileSize + 1), false);
        }

        const auto got = ::read (in.fd, static_cast<char*> (bytes.getData()) + used, bytes.getSize() - used);

        if (got < 0 && errno == EINTR)
            continue;

        if (got < 0)
        {
            bytes.reset();
            return ProgramFileRead::cannotOpen;
        }

        if (got == 0)
            break;

        used += (size_t) got;
    }

    bytes.setSize (used, false);
    return ProgramFileRead::read;
}

//==============================================================================
ProgramInflater::ProgramInflater() noexcept
{
    // zlib takes its memory from the arena inside this object and keeps a pointer to it, so the
    // object must stay at its address once constructed.
    stream.zalloc = allocate;
    stream.zfree = release;
    stream.opaque = &arena;

    // 15 window bits + 16: the gzip wrapper only, with its CRC-32 and length
    // checked by zlib itself.
    ready = inflateInit2 (&stream, 15 + 16) == Z_OK;
    // Either decoder may be unavailable: without libdeflate all members go through zlib, and
    // without zlib the streaming path reports damage.
    whole = libdeflate_alloc_decompressor();
}

ProgramInflater::~ProgramInflater()
{
    if (whole != nullptr)
        libdeflate_free_decompressor (whole);

    if (ready)
        inflateEnd (&stream);
}

// Hands out consecutive pieces of the arena, rounded up to multiples of 16: a request of 1 * 40
// bytes takes 48. Nothing is given back, and a request that does not fit returns Z_NULL, which
// zlib treats as out of memory.
voidpf ProgramInflater::allocate (voidpf opaque, uInt items, uInt size)
{
    auto& arena = *static_cast<Arena*> (opaque);
    const std::size_t wanted = ((std::size_t) items * size + 15) & ~(std::size_t) 15;

    if (items != 0 && wanted / items < size)
        return Z_NULL;

    if (wanted > sizeof (arena.bytes) - arena.used)
        return Z_NULL;

    void* block = arena.bytes + arena.used;
    arena.used += wanted;
    return block;
}

void ProgramInflater::release (voidpf, voidpf)
{
    // The arena lives as long as the inflater.
}

std::uint64_t ProgramInflater::membersInflated() noexcept
{
    return inflateCalls.load (std::memory_order_relaxed);
}

// Data without the two gzip signature bytes is notGzip and leaves `out` untouched. After a damaged
// result `out` may hold part of the content, so callers that must keep their program pass a
// scratch block.
ProgramInflater::Result ProgramInflater::inflate (const void* data, std::size_t size, ProgramData& out, Beyond beyond) noexcept
{
    const auto* in = static_cast<const unsigned char*> (data);

    if (in == nullptr || size < 2 || in[0] != 0x1f || in[1] != 0x8b)
        return { Outcome::notGzip, 0 };

    // Counted once per call that shows the signature, before the size check and whatever the
    // outcome; a fallback to streaming is not counted again.
    inflateCalls.fetch_add (1, std::memory_order_relaxed);

    if (size > maxProgramFileSize)
        return { Outcome::damaged, 0 };

    if (whole != nullptr)
    {
        size_t used = 0, delivered = 0;

        // libdeflate decodes in one go and succeeds only if the whole content fits in the block.
        // Content shorter than the block is fine, as `delivered` reports its length.
        switch (libdeflate_gzip_decompress_ex (whole, in, size, &out, sizeof (ProgramData), &used, &delivered))
        {
            case LIBDEFLATE_SUCCESS:            return { Outcome::intact, delivered };
            case LIBDEFLATE_INSUFFICIENT_SPACE:          // more content than a block
                if (beyond == Beyond::refuse)
                    return { Outcome::damaged, 0 };
                // Content past the block is allowed here, but libdeflate cannot continue into a
                // second buffer, so streaming starts over from the first input byte.
                break;
            case LIBDEFLATE_BAD_DATA:
            case LIBDEFLATE_SHORT_OUTPUT:
            default:                            return { Outcome::damaged, 0 };
        }
    }

    return inflateStreaming (in, size, out, beyond);
}

// Fills the block first, then keeps inflating into `discard` so that zlib still reaches the
// trailer and checks the CRC and length of the full content.
ProgramInflater::Result ProgramInflater::inflateStreaming (const unsigned char* in, std::size_t size, ProgramData& out,
                                                           Beyond beyond) noexcept
{
    // The reset keeps the memory zlib already has, so repeated calls do not use up the arena.
    if (! ready || inflateReset (&stream) != Z_OK)
        return { Outcome::damaged, 0 };

    stream.next_in = const_cast<Bytef*> (in);
    stream.avail_in = (uInt) size;
    stream.next_out = reinterpret_cast<Bytef*> (&out);
    stream.avail_out = (uInt) sizeof (ProgramData);

    std::size_t delivered = 0;
    std::size_t beyondBytes = 0;
    std::size_t window = 0;
    bool inBlock = true;

    for (;;)
    {
        const int status = ::inflate (&stream, Z_NO_FLUSH);

        if (inBlock)
            delivered = sizeof (ProgramData) - stream.avail_out;
        else
            beyondBytes += window - stream.avail_out;

        // A library program's content is one block at most: the first byte
        // past it refuses the member.
        if (beyond == Beyond::refuse && beyondBytes > 0)
            return { Outcome::damaged, delivered };

        if (status == Z_STREAM_END)
            return { Outcome::intact, delivered };

        // A data error, a bad trailer, or no way forward.
        if (status != Z_OK && status != Z_BUF_ERROR)
            return { Outcome::damaged, delivered };

        // This is reached even when the content is exactly one block, since zlib may stop at the
        // full buffer before it has read the trailer. The next round then adds no bytes and ends
        // with Z_STREAM_END.
        if (stream.avail_out == 0)
        {
            // The block is full: the rest of the content is only checked.
            if (beyondBytes > maxProgramFileSize)
                return { Outcome::damaged, delivered };

            inBlock = false;
            // When extra content is refused, room for one byte is enough to notice it.
            window = beyond == Beyond::refuse ? 1 : sizeof (discard);
            stream.next_out = discard;
            stream.avail_out = (uInt) window;
            continue;
        }

        // Room left but no input: the member was cut short.
        if (stream.avail_in == 0 || status == Z_BUF_ERROR)
            return { Outcome::damaged, delivered };
    }
}

// Returns the number of content bytes copied, or 0 with `program` unchanged on failure. A shorter
// content overwrites only the start of the block: 100 delivered bytes leave everything from byte
// 100 on as it was.
juce::int64 readProgramStream (juce::InputStream& in, ProgramData& program)
{
    juce::MemoryBlock bytes;
    // Reading one byte past the limit makes an overlong stream fail the inflater's size check
    // instead of being cut off at the limit.
    in.readIntoMemoryBlock (bytes, (ssize_t) maxProgramFileSize + 1);

    const auto inflater = std::make_unique<ProgramInflater>();
    const auto scratch = std::make_unique<ProgramData>();
    const auto result = inflater->inflate (bytes.getData(), bytes.getSize(), *scratch);

    if (result.outcome != ProgramInflater::Outcome::intact)
        return 0;

    std::memcpy (&program, scratch.get(), result.delivered);
    return (juce::int64) result.delivered;
}

ProgramCheck readCheckedProgram (const juce::File& file, ProgramInflater& inflater, ProgramData& out,
                                 std::size_t& delivered, FileIdentity& identity)
{
    delivered = 0;
    juce::MemoryBlock bytes;

    switch (readProgramFileBytes (file, bytes, &identity))
    {
        case ProgramFileRead::read:       break;
        case ProgramFileRead::cannotOpen: return ProgramCheck::cannotOpen;
        case ProgramFileRead::tooLarge:   return ProgramCheck::damaged;
    }

    const auto result = inflater.inflate (bytes.getData(), bytes.getSize(), out, ProgramInflater::Beyond::refuse);

    if (result.outcome == ProgramInflater::Outcome::damaged)
        return ProgramCheck::damaged;

    // Data without the gzip signature also arrives here, with `delivered` 0 and `out` unwritten,
    // so callers need to look at `delivered` as well as the result.
    delivered = result.delivered;
    return ProgramCheck::intact;
}

//==============================================================================
namespace
{
    // UTF-8 of one code point; anything that is no character becomes U+FFFD.
    int encodeUtf8 (juce::juce_wchar c, char* out)
    {
        if ((c >= 0xd800 && c <= 0xdfff) || c > 0x10ffff)
            c = 0xfffd;

        if (c < 0x80)
        {
            out[0] = (char) c;
            return 1;
        }

        if (c < 0x800)
        {
            // The lead byte carries the length and the top bits, each following byte six more:
            // U+00E9 becomes c3 a9.
            out[0] = (char) (0xc0 | (c >> 6));
            out[1] = (char) (0x80 | (c & 0x3f));
            return 2;
        }

        if (c < 0x10000)
        {
            out[0] = (char) (0xe0 | (c >> 12));
            out[1] = (char) (0x80 | ((c >> 6) & 0x3f));
            out[2] = (char) (0x80 | (c & 0x3f));
            return 3;
        }

        out[0] = (char) (0xf0 | (c >> 18));
        out[1] = (char) (0x80 | ((c >> 12) & 0x3f));
        out[2] = (char) (0x80 | ((c >> 6) & 0x3f));
        out[3] = (char) (0x80 | (c & 0x3f));
        return 4;
    }

    // One code point from strict UTF-8 (no overlong forms, no surrogates,
    // nothing above U+10FFFF); 0 bytes used when the sequence is invalid.
    int decodeUtf8 (const unsigned char* in, std::size_t size, juce::juce_wchar& c)
    {
        const unsigned lead = in[0];
        int length = 0;
        juce::juce_wchar lowest = 0;

        if (lead < 0x80)                   { c = lead; return 1; }
        if (lead >= 0xc2 && lead <= 0xdf)  { length = 2; c = lead & 0x1f; lowest = 0x80; }
        else if ((lead & 0xf0) == 0xe0)    { length = 3; c = lead & 0x0f; lowest = 0x800; }
        else if (lead >= 0xf0 && lead <= 0xf4) { length = 4; c = lead & 0x07; lowest = 0x10000; }
        else                               return 0;

        if ((std::size_t) length > size)
            return 0;

        for (int i = 1; i < length; ++i)
        {
            if ((in[i] & 0xc0) != 0x80)
                return 0;
            c = (c << 6) | (in[i] & 0x3f);
        }

        // `lowest` rejects overlong forms: e0 80 80 decodes to 0, below the 0x800 that three bytes
        // must reach.
        if (c < lowest || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff))
            return 0;

        return length;
    }
}

// Keeps at most 62 characters and 63 bytes, so a terminating zero always remains. Clearing the
// field first also keeps old bytes out of the saved file.
void storeProgramName (const juce::String& name, char (&stored)[64])
{
    std::memset (stored, 0, sizeof (stored));

    const auto kept = name.substring (0, 62);
    size_t used = 0;

    for (auto text = kept.getCharPointer(); ! text.isEmpty();)
    {
        char bytes[4];
        const auto length = (size_t) encodeUtf8 (text.getAndAdvance(), bytes);

        // A character is stored whole or not at all: 31 two-byte characters take 62 bytes, and a
        // 32nd would need 64, so the name ends there.
        if (used + length > sizeof (stored) - 1)
            break;

        std::memcpy (stored + used, bytes, length);
        used += length;
    }
}

// The field need not be terminated; reading stops at `size`. An invalid byte yields one U+FFFD and
// decoding resumes at the next byte, so e2 82 at the end gives two.
juce::String readStoredName (const char* bytes, std::size_t size)
{
    const auto* in = reinterpret_cast<const unsigned char*> (bytes);
    const auto length = strnlen (bytes, size);
    juce::String text;

    for (size_t i = 0; i < length;)
    {
        juce::juce_wchar c = 0;
        const int used = decodeUtf8 (in + i, length - i, c);

        text += juce::String::charToString (used > 0 ? c : (juce::juce_wchar) 0xfffd);
        i += (size_t) juce::jmax (1, used);
    }

    return text;
}

//==============================================================================
namespace
{
    // The file that a save replaces: a symbolic link's target (followed to
    // the end), else the path itself.
    juce::File fileToReplace (const juce::File& target)
    {
        // A rename onto a link would replace the link itself and leave the file behind it
        // unchanged.
        if (! target.isSymbolicLink())
            return target;

        if (char* resolved = ::realpath (target.getFullPathName().toRawUTF8(), nullptr))
        {
            const juce::File real (juce::String::fromUTF8 (resolved));
            std::free (resolved);
            return real;
        }

        // A link to a file that does not exist yet: the file it names.
        return target.getLinkedTarget();
    }

    // A write may take only part of the data, so the loop carries on from where it stopped; a
    // result of 0 counts as failure, or the loop might never end.
    bool writeAll (int fd, const void* data, size_t size)
    {
        const auto* bytes = static_cast<const char*> (data);

        while (size > 0)
        {
            const auto written = ::write (fd, bytes, size);

            if (written < 0 && errno == EINTR)
                continue;

            if (written <= 0)
                return false;

            bytes += written;
            size -= (size_t) written;
        }

        return true;
    }

    // Makes the rename itself last through a power loss. Errors are ignored, as the new file is
    // already in place.
    void syncFolder (const juce::File& folder)
    {
        Descriptor dir { ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) };
        if (dir.fd >= 0)
            ::fsync (dir.fd);
    }
}

ProgramFileWrite writeProgramFile (const juce::File& requested, const ProgramData& program)
{
    if (requested == juce::File())
        return ProgramFileWrite::cannotOpen;

    const auto target = fileToReplace (requested);

    // Write access is asked for explicitly because a rename needs permission only on the folder
    // and would replace a read-only file.
    if (target.isDirectory() || ! target.getParentDirectory().isDirectory()
        || (target.existsAsFile() && ! target.hasWriteAccess()))
        return ProgramFileWrite::cannotOpen;

    // Compressing before any file is created means a failure here leaves nothing to remove. The
    // inner scope matters: the stream trims the block to its real size when it is destroyed.
    juce::MemoryBlock compressed;
    {
        juce::MemoryOutputStream out (compressed, false);
        if (! writeProgramStream (out, program))
            return ProgramFileWrite::cannotWrite;
    }

    // Hidden, and with an extension that the bank scan never takes for a
    // program, should a crash leave it behind.
    const auto temporary = target.getParentDirectory()
                               .getNonexistentChildFile ("." + target.getFileName() + "-saving", ".tmp", false);
    // Points into the path held by `temporary`, which must therefore outlive its uses below.
    const auto temporaryPath = temporary.getFullPathName().toRawUTF8();

    // O_EXCL makes the open fail if another process has taken the name since it was chosen.
    Descriptor out { ::open (temporaryPath, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666) };

    if (out.fd < 0)
        return ProgramFileWrite::cannotOpen;

    struct stat old;
    // The old file's permissions carry over to the new one: a mode of 0100640 masked with 07777
    // gives 0640. A new file gets 0666 less the process's umask.
    const bool replacing = ::stat (target.getFullPathName().toRawUTF8(), &old) == 0 && S_ISREG (old.st_mode);
    struct stat written;

    // Every write checked, the data on the disk before the rename, and the
    // size on the disk what was meant: a full disk or a file-size limit
    // shows up here and the old file stays.
    const bool complete = (! replacing || ::fchmod (out.fd, old.st_mode & 07777) == 0)
                       && writeAll (out.fd, compressed.getData(), compressed.getSize())
                       && ::fsync (out.fd) == 0
                       && ::fstat (out.fd, &written) == 0
                       && (std::uint64_t) written.st_size == compressed.getSize()
                       && ::close (out.release()) == 0;

    // Both names are in one folder, so the rename swaps the file in a single step: other readers
    // see the old program or the new one, never a part.
    if (complete && ::rename (temporaryPath, target.getFullPathName().toRawUTF8()) == 0)
    {
        syncFolder (target.getParentDirectory());
        return ProgramFileWrite::written;
    }

    ::unlink (temporaryPath);
    return ProgramFileWrite::cannotWrite;
}
