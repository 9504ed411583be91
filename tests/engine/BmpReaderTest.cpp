/*
 * Builds bitmap files in memory with bmpbytes::make, decodes them through BMP_ReadMemory or
 * BMP_ReadFile, and compares the size and pixels with the function that painted them. The
 * rejection tests start from a file that decodes, change or cut it, and expect a null record.
 * Small helpers carry that path: one makes the bytes, one reads them into an owning pointer, one
 * checks the whole picture. The tests share no state, so they can run in any order.
 */
#include "BmpReader.h"

#include "../support/BmpBytes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

namespace
{
    using bmpbytes::Layout;
    using bmpbytes::Rgb;

    struct Free
    {
        // unique_ptr calls this only for a non-null pointer, so a rejected read never reaches
        // BMP_Free. The null case is therefore called directly in a later test.
        void operator() (BMP* bmp) const { BMP_Free (bmp); }
    };

    using Record = std::unique_ptr<BMP, Free>;

    Record read (const std::vector<uint8_t>& bytes)
    {
        return Record (BMP_ReadMemory (bytes.data(), bytes.size()));
    }

    Rgb pixelOf (const BMP* bmp, unsigned int x, unsigned int y)
    {
        // Starts from a colour other than black, so an expectation of black holds only if
        // BMP_GetPixelRGB really wrote zeros.
        Rgb c { 1, 2, 3 };
        BMP_GetPixelRGB (bmp, x, y, &c.r, &c.g, &c.b);
        return c;
    }

    // Seven by five (rows that need padding at every depth but 32), every
    // pixel different.
    constexpr int width = 7, height = 5;

    // Red depends on x alone and green on y alone, so a mirrored, shifted or channel-swapped
    // decode shows up. The largest values, at (6, 4), are 185, 201 and 100, so nothing wraps in a
    // byte.
    Rgb picture (int x, int y)
    {
        return { (uint8_t) (x * 30 + 5), (uint8_t) (y * 50 + 1), (uint8_t) ((x + y) * 10) };
    }

    // The layout is taken by value and its size overwritten, so callers set only the other fields.
    std::vector<uint8_t> file (Layout l)
    {
        l.width = width;
        l.height = height;
        return bmpbytes::make (l, picture);
    }

    // A failed ASSERT leaves only this function, so a caller that loops goes on to its next case.
    // The null check must come first, because the later checks use the record.
    void expectPicture (const BMP* bmp)
    {
        ASSERT_NE (bmp, nullptr);
        ASSERT_EQ (BMP_GetWidth (bmp), (unsigned int) width);
        ASSERT_EQ (BMP_GetHeight (bmp), (unsigned int) height);

        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                ASSERT_EQ (pixelOf (bmp, (unsigned) x, (unsigned) y), picture (x, y)) << "at " << x << ", " << y;
    }
}

TEST (BmpReader, EveryLayoutDecodesTheSamePicture)
{
    struct Case { int bits; bool topDown; uint32_t infoSize; bool bitFields; bool dropPadding; };

    // Compressed layouts with bit fields appear with several header sizes: after a 40-byte header
    // the three masks follow it, while the longer headers contain them. A dropped padding leaves
    // the last row short of its multiple of four bytes, yet every pixel is still present.
    for (const Case c : { Case { 8, false, 40, false, false }, Case { 8, true, 40, false, false },
                          Case { 24, false, 40, false, false }, Case { 24, true, 40, false, false },
                          Case { 32, false, 40, false, false }, Case { 32, true, 40, false, false },
                          Case { 24, false, 124, false, false }, Case { 8, false, 108, false, false },
                          Case { 32, false, 40, true, false }, Case { 32, true, 124, true, false },
                          Case { 32, false, 56, true, false }, Case { 24, false, 40, false, true },
                          Case { 8, true, 52, false, true } })
    {
        Layout l;
        l.bitsPerPixel = c.bits;
        l.topDown = c.topDown;
        l.infoSize = c.infoSize;
        l.bitFields = c.bitFields;
        l.dropLastPadding = c.dropPadding;
        l.fourthByte = 0xab;   // never read

        SCOPED_TRACE (testing::Message() << c.bits << " bits, " << (c.topDown ? "top-down" : "bottom-up")
                                         << ", header " << c.infoSize << (c.bitFields ? ", bit fields" : "")
                                         << (c.dropPadding ? ", short last row" : ""));
        const auto bmp = read (file (l));
        expectPicture (bmp.get());
    }
}

TEST (BmpReader, TheLastStoredRowOfABottomUpFileIsTheTopRow)
{
    Layout l;
    l.width = 2;
    l.height = 3;
    const auto bytes = bmpbytes::make (l, [] (int, int y) { return y == 0 ? Rgb { 255, 0, 0 } : Rgb {}; });

    // Rows of 8 bytes (6 and padding) after 54 bytes of headers: the red row
    // is the last one stored.
    ASSERT_EQ (bytes.size(), 54u + 3 * 8);
    // Pixels are stored blue, green, red, so offset 2 is the red byte of the first pixel in the
    // third stored row: 54 + 16 + 2 = 72.
    EXPECT_EQ (bytes[54 + 2 * 8 + 2], 255);

    const auto bmp = read (bytes);
    ASSERT_NE (bmp, nullptr);
    EXPECT_EQ (pixelOf (bmp.get(), 1, 0), (Rgb { 255, 0, 0 }));
    EXPECT_EQ (pixelOf (bmp.get(), 1, 2), (Rgb {}));
}

TEST (BmpReader, EightBitPixelsGoThroughThePalette)
{
    Layout l;
    l.width = 4;
    l.height = 1;
    l.bitsPerPixel = 8;
    auto bytes = bmpbytes::make (l, [] (int x, int) { return x % 2 == 0 ? Rgb { 10, 20, 30 } : Rgb { 200, 100, 50 }; });

    const auto bmp = read (bytes);
    ASSERT_NE (bmp, nullptr);
    EXPECT_EQ (pixelOf (bmp.get(), 2, 0), (Rgb { 10, 20, 30 }));
    EXPECT_EQ (pixelOf (bmp.get(), 3, 0), (Rgb { 200, 100, 50 }));

    // Two palette entries: an index past them reads black.
    const std::size_t pixels = 54 + 2 * 4;
    // The picture has a single row, so this is the index of the pixel at x = 1. Only that pixel
    // turns black; the file is still accepted and its neighbour keeps its colour.
    bytes[pixels + 1] = 5;
    const auto damaged = read (bytes);
    ASSERT_NE (damaged, nullptr);
    EXPECT_EQ (pixelOf (damaged.get(), 1, 0), (Rgb {}));
    EXPECT_EQ (pixelOf (damaged.get(), 0, 0), (Rgb { 10, 20, 30 }));

    // A colour count of 0 means a full palette of 256.
    Layout full = l;
    // All 256 entries are really stored before the count is set to 0, so the pixel offset still
    // agrees with the palette size the reader has to assume.
    full.paletteEntries = 256;
    auto withFullPalette = bmpbytes::make (full, [] (int, int) { return Rgb { 1, 2, 3 }; });
    bmpbytes::put32 (withFullPalette, bmpbytes::fieldColoursUsed, 0);
    const auto bmpFull = read (withFullPalette);
    ASSERT_NE (bmpFull, nullptr);
    EXPECT_EQ (pixelOf (bmpFull.get(), 3, 0), (Rgb { 1, 2, 3 }));
}

TEST (BmpReader, EveryTruncatedFileIsRejected)
{
    for (int bits : { 8, 24, 32 })
    {
        Layout l;
        l.bitsPerPixel = bits;
        // Without this, a cut inside the last padding would still leave every pixel and decode. At
        // 24 bits a row is 21 bytes plus 3 of padding, so the file is 54 + 4 * 24 + 21 = 171 bytes
        // and losing even one byte loses part of a pixel.
        l.dropLastPadding = true;
        const auto whole = file (l);

        for (std::size_t size = 0; size < whole.size(); ++size)
        {
            const std::vector<uint8_t> cut (whole.begin(), whole.begin() + (std::ptrdiff_t) size);
            EXPECT_EQ (read (cut), nullptr) << bits << " bits cut to " << size << " of " << whole.size() << " bytes";
        }

        expectPicture (read (whole).get());

        // Bytes past the pixels are never looked at.
        auto longer = whole;
        longer.resize (whole.size() + 1000, 0xee);
        expectPicture (read (longer).get());
    }
}

TEST (BmpReader, RejectsHeaderFieldsItCannotRead)
{
    struct Case { const char* what; std::size_t at; int bytes; uint32_t value; int bits; };

    // Some values sit on arithmetic edges. The most negative height has no positive counterpart in
    // 32 bits, 60000 by 60000 is 3,600,000,000 pixels and overflows a signed 32-bit count, and an
    // offset of 0xfffffff0 wraps to 0 once 16 is added in 32 bits.
    for (const Case c : {
             Case { "magic", bmpbytes::fieldMagic, 2, 'M' | ('B' << 8), 24 },
             Case { "core header", bmpbytes::fieldInfoSize, 4, 12, 24 },
             Case { "OS/2 header", bmpbytes::fieldInfoSize, 4, 64, 24 },
             Case { "unknown header", bmpbytes::fieldInfoSize, 4, 200, 24 },
             Case { "width 0", bmpbytes::fieldWidth, 4, 0, 24 },
             Case { "negative width", bmpbytes::fieldWidth, 4, (uint32_t) -7, 24 },
             Case { "height 0", bmpbytes::fieldHeight, 4, 0, 24 },
             Case { "most negative height", bmpbytes::fieldHeight, 4, 0x80000000u, 24 },
             Case { "absurd width", bmpbytes::fieldWidth, 4, 70000, 24 },
             Case { "absurd height", bmpbytes::fieldHeight, 4, (uint32_t) -70000, 24 },
             Case { "absurd pixel count", bmpbytes::fieldWidth, 4, 60000, 24 },
             Case { "planes 0", bmpbytes::fieldPlanes, 2, 0, 24 },
             Case { "planes 2", bmpbytes::fieldPlanes, 2, 2, 24 },
             Case { "1 bit", bmpbytes::fieldBitsPerPixel, 2, 1, 24 },
             Case { "4 bits", bmpbytes::fieldBitsPerPixel, 2, 4, 24 },
             Case { "16 bits", bmpbytes::fieldBitsPerPixel, 2, 16, 24 },
             Case { "run-length 8", bmpbytes::fieldCompression, 4, 1, 8 },
             Case { "run-length 4", bmpbytes::fieldCompression, 4, 2, 24 },
             Case { "JPEG inside", bmpbytes::fieldCompression, 4, 4, 24 },
             Case { "bit fields at 24 bits", bmpbytes::fieldCompression, 4, 3, 24 },
             Case { "palette of 257", bmpbytes::fieldColoursUsed, 4, 257, 8 },
             Case { "palette past the pixels", bmpbytes::fieldColoursUsed, 4, 200, 8 },
             Case { "pixels inside the headers", bmpbytes::fieldPixelOffset, 4, 40, 24 },
             Case { "pixels past the end", bmpbytes::fieldPixelOffset, 4, 100000, 24 },
             Case { "pixels far past the end", bmpbytes::fieldPixelOffset, 4, 0xfffffff0u, 24 } })
    {
        Layout l;
        l.bitsPerPixel = c.bits;
        auto bytes = file (l);
        // Shows that the file decodes before the change, so the rejection below comes from the
        // patched field.
        ASSERT_NE (read (bytes), nullptr) << c.what;

        // The width matters: the bit depth directly follows the planes field, so a four-byte write
        // there would alter both.
        if (c.bytes == 2)
            bmpbytes::put16 (bytes, c.at, c.value);
        else
            bmpbytes::put32 (bytes, c.at, c.value);

        // This case needs both dimensions changed and is found by its label, so the text here must
        // match the table.
        if (std::string (c.what) == "absurd pixel count")
            bmpbytes::put32 (bytes, bmpbytes::fieldHeight, 60000);

        EXPECT_EQ (read (bytes), nullptr) << c.what;
    }
}

TEST (BmpReader, BitFieldsMustBeThePlainByteOrder)
{
    for (std::size_t mask = 0; mask < 3; ++mask)
    {
        Layout l;
        l.bitsPerPixel = 32;
        l.bitFields = true;
        auto bytes = file (l);
        ASSERT_NE (read (bytes), nullptr);

        // Each round spoils one mask in a fresh file. The value selects the fourth byte of a
        // pixel, which the plain order leaves unused.
        bmpbytes::put32 (bytes, bmpbytes::fieldMasks + 4 * mask, 0xff000000u);
        EXPECT_EQ (read (bytes), nullptr) << "mask " << mask;
    }
}

TEST (BmpReader, OutsideThePictureAndWithoutARecordReadsBlack)
{
    const auto bmp = read (file ({}));
    ASSERT_NE (bmp, nullptr);
    // One step past the right edge. A check on y * width + x alone would let this through and
    // return the pixel at (0, 1).
    EXPECT_EQ (pixelOf (bmp.get(), width, 0), (Rgb {}));
    EXPECT_EQ (pixelOf (bmp.get(), 0, height), (Rgb {}));
    // Adding 1 to these coordinates wraps to 0, so a bounds check written that way would accept
    // them.
    EXPECT_EQ (pixelOf (bmp.get(), 0xffffffffu, 0xffffffffu), (Rgb {}));
    EXPECT_EQ (pixelOf (nullptr, 0, 0), (Rgb {}));
    EXPECT_EQ (BMP_GetWidth (nullptr), 0u);
    EXPECT_EQ (BMP_GetHeight (nullptr), 0u);
    BMP_GetPixelRGB (bmp.get(), 0, 0, nullptr, nullptr, nullptr);
    BMP_Free (nullptr);
    EXPECT_EQ (BMP_ReadMemory (nullptr, 10), nullptr);
    EXPECT_EQ (BMP_ReadFile (nullptr), nullptr);
}

TEST (BmpReader, ReadsAFileByItsWidePath)
{
    // mkdtemp replaces the X characters in place, so this has to be a writable array.
    char pattern[] = "/tmp/kestrin-bmp-XXXXXX";
    ASSERT_NE (mkdtemp (pattern), nullptr);
    const std::string folder = pattern;
    const std::string name = folder + "/Bild \xc3\xa4\xe2\x82\xac.bmp";   // "Bild" a-umlaut euro sign

    const auto bytes = file ({});
    std::FILE* f = std::fopen (name.c_str(), "wb");
    ASSERT_NE (f, nullptr);
    std::fwrite (bytes.data(), 1, bytes.size(), f);
    // Closing flushes the buffered bytes to disk, which must happen before the reader opens the
    // file.
    std::fclose (f);

    // Widening the folder character by character works because its name is plain ASCII. The
    // accented part is spelled out as code points that match the UTF-8 bytes used to create the
    // file.
    const std::wstring widePath = std::wstring (folder.begin(), folder.end()) + L"/Bild \u00e4\u20ac.bmp";
    const Record bmp (BMP_ReadFile (widePath.c_str()));
    expectPicture (bmp.get());

    EXPECT_EQ (BMP_ReadFile ((std::wstring (folder.begin(), folder.end()) + L"/none.bmp").c_str()), nullptr);
    // On Linux a folder can be opened for reading and only the read itself fails, so a successful
    // open is not enough.
    EXPECT_EQ (BMP_ReadFile (std::wstring (folder.begin(), folder.end()).c_str()), nullptr);   // a folder

    // The file goes first, since rmdir removes only an empty folder.
    std::remove (name.c_str());
    rmdir (folder.c_str());
}
