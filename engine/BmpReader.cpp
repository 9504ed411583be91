/*
 * Reads uncompressed 8-, 24- and 32-bit bitmaps from a file or a memory block into a heap object
 * that the caller queries and finally frees. Both readers load the header part first, let parse
 * work out how many bytes the pixels need, load no more than that, and parse again for the final
 * layout. The pixels stay as they are in the file; row order, palette and byte order are resolved
 * when one is asked for. Refused input, a read error and running out of memory give a null
 * pointer.
 */
#include "BmpReader.h"

#include "ImageImport.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

struct BMP
{
    // The file's leading bytes, unconverted; pixelOffset counts from their start.
    std::vector<unsigned char> bytes;
    unsigned int width = 0;
    unsigned int height = 0;
    // Set for a negative height in the header; otherwise the bottom row is stored first.
    bool topDown = false;
    int bytesPerPixel = 0;
    std::size_t pixelOffset = 0;
    std::size_t rowStride = 0;
    unsigned char palette[256][3] {};   // r, g, b
    unsigned int paletteSize = 0;
};

namespace
{
    constexpr std::size_t fileHeaderSize = 14;
    constexpr uint32_t compressionNone = 0;
    constexpr uint32_t compressionBitFields = 3;

    // Headers, palette and whatever gap a writer leaves before the pixels
    // must fit in this much; the pixels themselves in 4 bytes a pixel.
    constexpr std::size_t maxPixelOffset = std::size_t { 1 } << 20;
    // The most that parse looks at: file header, longest info header, three colour masks and a
    // full palette, 1,174 bytes.
    constexpr std::size_t headerBytes = fileHeaderSize + 124 + 12 + 4 * 256;
    // The last term allows for row padding, which is at most 3 bytes a row.
    constexpr std::size_t maxFileBytes = maxPixelOffset + (std::size_t) maxImportImagePixels * 4 + 4 * (std::size_t) maxImportImageSide;

    uint16_t readU16 (const unsigned char* p) noexcept { return (uint16_t) (p[0] | (p[1] << 8)); }

    uint32_t readU32 (const unsigned char* p) noexcept
    {
        // Each byte is widened before its shift, so the top one cannot run into an int's sign bit.
        return (uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16) | ((uint32_t) p[3] << 24);
    }

    int32_t readS32 (const unsigned char* p) noexcept
    {
        const uint32_t u = readU32 (p);
        int32_t s;
        // Copies the bit pattern, so a stored 0xffffffff reads as -1.
        std::memcpy (&s, &u, sizeof (s));
        return s;
    }

    bool isKnownInfoHeaderSize (uint32_t size) noexcept
    {
        // BITMAPINFOHEADER and its V2, V3, V4 and V5 successors; they all
        // begin with the same 40 bytes.
        return size == 40 || size == 52 || size == 56 || size == 108 || size == 124;
    }

    // Checks the headers against the bytes and fills in the layout; false
    // when anything is out of place. `required` gets the number of bytes the
    // file must hold; with `headersOnly` the pixels need not be there yet.
    bool parse (BMP& bmp, bool headersOnly, std::size_t& required)
    {
        // Set before the first return, so a refused header leaves 0.
        required = 0;

        const unsigned char* data = bmp.bytes.data();
        const std::size_t size = bmp.bytes.size();

        // 54 bytes cover every fixed field read below.
        if (size < fileHeaderSize + 40 || data[0] != 'B' || data[1] != 'M')
            return false;

        const uint32_t pixelOffset = readU32 (data + 10);
        const uint32_t infoSize = readU32 (data + 14);

        // Once the size is known to be at most 124, the sum cannot overflow.
        if (! isKnownInfoHeaderSize (infoSize) || fileHeaderSize + infoSize > size)
            return false;

        const unsigned char* info = data + fileHeaderSize;
        const int32_t width = readS32 (info + 4);
        const int32_t height = readS32 (info + 8);
        const uint16_t planes = readU16 (info + 12);
        const uint16_t bitsPerPixel = readU16 (info + 14);
        const uint32_t compression = readU32 (info + 16);
        const uint32_t coloursUsed = readU32 (info + 32);

        if (planes != 1 || width <= 0 || height == 0 || height == INT32_MIN)
            return false;

        // Widened before the negation, so that cannot overflow either.
        const int64_t rows = height < 0 ? -(int64_t) height : (int64_t) height;

        if (! isImportableImageSize (width, rows))
            return false;

        if (bitsPerPixel != 8 && bitsPerPixel != 24 && bitsPerPixel != 32)
            return false;

        std::size_t headerEnd = fileHeaderSize + infoSize;

        if (compression == compressionBitFields)
        {
            // Only 32-bit pixels laid out as plain B, G, R bytes.
            if (bitsPerPixel != 32)
                return false;

            // The masks start at byte 54 in both cases: behind a 40-byte header as 12 extra bytes,
            // or inside a longer header, which is why headerEnd moves only for the former.
            std::size_t masksAt = fileHeaderSize + 40;
            if (infoSize == 40)
                headerEnd += 12;

            if (masksAt + 12 > size)
                return false;

            if (readU32 (data + masksAt) != 0x00ff0000u || readU32 (data + masksAt + 4) != 0x0000ff00u
                || readU32 (data + masksAt + 8) != 0x000000ffu)
                return false;
        }
        else if (compression != compressionNone)
        {
            return false;
        }

        if (bitsPerPixel == 8)
        {
            if (coloursUsed > 256)
                return false;

            // A count of 0 stands for the full 256 colours.
            bmp.paletteSize = coloursUsed == 0 ? 256 : coloursUsed;
            const std::size_t paletteEnd = headerEnd + 4 * (std::size_t) bmp.paletteSize;

            if (paletteEnd > size)
                return false;

            for (unsigned int i = 0; i < bmp.paletteSize; ++i)
            {
                const unsigned char* entry = data + headerEnd + 4 * i;
                // Entries are stored as blue, green, red and an unused byte; the palette is kept
                // as red, green, blue.
                bmp.palette[i][0] = entry[2];
                bmp.palette[i][1] = entry[1];
                bmp.palette[i][2] = entry[0];
            }

            headerEnd = paletteEnd;
        }

        // The pixels may not overlap the headers or palette.
        if (pixelOffset < headerEnd || pixelOffset > maxPixelOffset)
            return false;

        bmp.bytesPerPixel = bitsPerPixel / 8;
        // Rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits are 15 bytes and take 16.
        bmp.rowStride = (((std::size_t) width * bitsPerPixel + 31) / 32) * 4;

        // The last row may come without its padding.
        const std::size_t rowBytes = (std::size_t) width * (std::size_t) bmp.bytesPerPixel;
        // Three such rows need 2 * 16 + 15 = 47 bytes.
        const std::size_t pixelBytes = bmp.rowStride * (std::size_t) (rows - 1) + rowBytes;

        required = pixelOffset + pixelBytes;

        // Width and height stay 0 after this first look; the parse in finish sets them.
        if (headersOnly)
            return true;

        if (required > size)
            return false;

        bmp.width = (unsigned int) width;
        bmp.height = (unsigned int) rows;
        bmp.topDown = height < 0;
        bmp.pixelOffset = pixelOffset;
        return true;
    }

    // Takes ownership: a failed parse frees the object, a good one passes it to the caller as a
    // raw pointer.
    BMP* finish (std::unique_ptr<BMP> bmp)
    {
        std::size_t required = 0;

        if (! parse (*bmp, false, required))
            return nullptr;

        return bmp.release();
    }

    // The path as UTF-8, from the wide characters (UTF-32 or UTF-16).
    std::string toUtf8 (const wchar_t* path)
    {
        std::string out;

        for (const wchar_t* p = path; *p != 0; ++p)
        {
            uint32_t c = (uint32_t) *p;

            if constexpr (sizeof (wchar_t) == 2)
            {
                // Joins a surrogate pair: 0xd83d, 0xde00 becomes 0x1f600. Looking at p[1] is
                // within bounds, as it is at worst the terminator.
                if (c >= 0xd800 && c < 0xdc00 && p[1] >= 0xdc00 && p[1] < 0xe000)
                {
                    c = 0x10000 + ((c - 0xd800) << 10) + ((uint32_t) p[1] - 0xdc00);
                    ++p;
                }
            }

            // Unpaired surrogates and values past the Unicode range have no UTF-8 form and become
            // the replacement character.
            if (c > 0x10ffff || (c >= 0xd800 && c < 0xe000))
                c = 0xfffd;

            // One to four bytes by value: 0xe9 becomes 0xc3 0xa9.
            if (c < 0x80)
            {
                out += (char) c;
            }
            else if (c < 0x800)
            {
                out += (char) (0xc0 | (c >> 6));
                out += (char) (0x80 | (c & 0x3f));
            }
            else if (c < 0x10000)
            {
                out += (char) (0xe0 | (c >> 12));
                out += (char) (0x80 | ((c >> 6) & 0x3f));
                out += (char) (0x80 | (c & 0x3f));
            }
            else
            {
                out += (char) (0xf0 | (c >> 18));
                out += (char) (0x80 | ((c >> 12) & 0x3f));
                out += (char) (0x80 | ((c >> 6) & 0x3f));
                out += (char) (0x80 | (c & 0x3f));
            }
        }

        return out;
    }

    struct FileCloser
    {
        // unique_ptr calls this for a non-null file only, so a failed open closes nothing.
        void operator() (std::FILE* f) const noexcept { std::fclose (f); }
    };
}

BMP* BMP_ReadFile (const wchar_t* path)
{
    if (path == nullptr)
        return nullptr;

    try
    {
        std::unique_ptr<std::FILE, FileCloser> file (std::fopen (toUtf8 (path).c_str(), "rb"));

        if (file == nullptr)
            return nullptr;

        auto bmp = std::make_unique<BMP>();

        // Up to `limit` bytes of the file in all; false on a read error.
        const auto readUpTo = [&] (std::size_t limit)
        {
            unsigned char chunk[65536];

            // Goes on where the previous call stopped, and reads nothing if the limit is already
            // reached.
            while (bmp->bytes.size() < limit)
            {
                const std::size_t wanted = std::min (sizeof (chunk), limit - bmp->bytes.size());
                const std::size_t got = std::fread (chunk, 1, wanted, file.get());
                bmp->bytes.insert (bmp->bytes.end(), chunk, chunk + got);

                // A short count means the end of the file or an error; ferror below tells them
                // apart. A file that is merely too short is refused later by parse.
                if (got < wanted)
                    break;
            }

            return ! std::ferror (file.get());
        };

        // The headers and palette first; then only the bytes that they
        // say the pixels take (trailing bytes are never read).
        std::size_t required = 0;

        // The order matters: the size limit is checked before the second read, so a header cannot
        // demand an unbounded amount of memory.
        if (! readUpTo (headerBytes) || ! parse (*bmp, true, required) || required > maxFileBytes
            || ! readUpTo (required))
            return nullptr;

        return finish (std::move (bmp));
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}

BMP* BMP_ReadMemory (const unsigned char* data, std::size_t size)
{
    if (data == nullptr)
        return nullptr;

    try
    {
        // As from a file: the headers first, then only the bytes they need.
        auto bmp = std::make_unique<BMP>();
        bmp->bytes.assign (data, data + std::min (size, headerBytes));

        std::size_t required = 0;

        if (! parse (*bmp, true, required) || required > maxFileBytes)
            return nullptr;

        // The larger of the two sizes keeps the bytes that the first parse saw, even for a tiny
        // picture. If the block is shorter than required, finish refuses it.
        bmp->bytes.assign (data, data + std::min (size, std::max (required, headerBytes)));
        return finish (std::move (bmp));
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}

unsigned int BMP_GetWidth (const BMP* bmp)
{
    return bmp != nullptr ? bmp->width : 0;
}

unsigned int BMP_GetHeight (const BMP* bmp)
{
    return bmp != nullptr ? bmp->height : 0;
}

void BMP_GetPixelRGB (const BMP* bmp, unsigned int x, unsigned int y,
                      unsigned char* r, unsigned char* g, unsigned char* b)
{
    // Stays black for a null bitmap or a position outside the picture.
    unsigned char rgb[3] {};

    if (bmp != nullptr && x < bmp->width && y < bmp->height)
    {
        // With bottom-up storage and height 10, y = 0 is stored row 9.
        const std::size_t row = bmp->topDown ? y : bmp->height - 1 - y;
        const unsigned char* pixel = bmp->bytes.data() + bmp->pixelOffset + row * bmp->rowStride
                                   + (std::size_t) x * (std::size_t) bmp->bytesPerPixel;

        if (bmp->bytesPerPixel == 1)
        {
            // An index past the palette reads black.
            if (*pixel < bmp->paletteSize)
                std::memcpy (rgb, bmp->palette[*pixel], 3);
        }
        else
        {
            // True-colour pixels are stored blue first; a fourth byte is ignored.
            rgb[0] = pixel[2];
            rgb[1] = pixel[1];
            rgb[2] = pixel[0];
        }
    }

    // Each output pointer may be null when its channel is not wanted.
    if (r != nullptr) *r = rgb[0];
    if (g != nullptr) *g = rgb[1];
    if (b != nullptr) *b = rgb[2];
}

void BMP_Free (BMP* bmp)
{
    // For pointers returned by the two readers; null has no effect.
    delete bmp;
}
