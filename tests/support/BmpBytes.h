// Hand-made Windows bitmap files for the tests: every header field written
// out byte by byte, so that a test can also damage any one of them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace bmpbytes
{
    // Builds a complete bitmap file in memory from a layout and a pixel function. At 8 bits make
    // gathers the colours first, because the palette's length decides where the pixels start; then
    // it sizes the buffer once and fills header, masks, palette and rows at the Field offsets
    // through put16, put32 and direct writes. The buffer starts zeroed, so a byte nobody writes
    // stays 0. At 8 bits the pixel function is called twice for each pixel and must give the same
    // colour both times.
    struct Rgb
    {
        uint8_t r = 0, g = 0, b = 0;
        bool operator== (const Rgb&) const = default;
    };

    struct Layout
    {
        int width = 1;
        int height = 1;
        int bitsPerPixel = 24;            // 8, 24 or 32
        bool topDown = false;
        uint32_t infoSize = 40;           // 40, 52, 56, 108 or 124
        bool bitFields = false;           // 32-bit with BGR masks
        bool dropLastPadding = false;     // the last row without its padding
        uint8_t fourthByte = 0;           // of 32-bit pixels
        uint32_t paletteEntries = 0;      // 8-bit: 0 writes one entry per colour used
    };

    // Offsets of the header fields.
    enum Field : std::size_t
    {
        fieldMagic = 0, fieldFileSize = 2, fieldPixelOffset = 10, fieldInfoSize = 14, fieldWidth = 18,
        fieldHeight = 22, fieldPlanes = 26, fieldBitsPerPixel = 28, fieldCompression = 30,
        fieldColoursUsed = 46, fieldMasks = 54
    };

    inline void put16 (std::vector<uint8_t>& b, std::size_t at, uint32_t v)
    {
        b[at] = (uint8_t) v;
        b[at + 1] = (uint8_t) (v >> 8);
    }

    // Lowest byte first: 0x00ff0000 is stored as 00 00 ff 00. The vector must already reach at +
    // 4, as nothing here grows it.
    inline void put32 (std::vector<uint8_t>& b, std::size_t at, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            b[at + (std::size_t) i] = (uint8_t) (v >> (8 * i));
    }

    // The file of a picture; pixel (x, y) counts rows from the top.
    inline std::vector<uint8_t> make (const Layout& l, const std::function<Rgb (int x, int y)>& pixel)
    {
        std::vector<Rgb> palette;
        std::map<uint32_t, uint8_t> index;

        if (l.bitsPerPixel == 8)
        {
            for (int y = 0; y < l.height; ++y)
                for (int x = 0; x < l.width; ++x)
                {
                    const Rgb c = pixel (x, y);
                    const uint32_t key = (uint32_t) c.r << 16 | (uint32_t) c.g << 8 | c.b;
                    if (index.count (key) == 0)
                    {
                        // The size before the push is the new colour's position. It is kept in one
                        // byte, so a picture may use at most 256 colours.
                        index[key] = (uint8_t) palette.size();
                        palette.push_back (c);
                    }
                }

            // Only lengthens the palette: 3 colours with 256 entries asked for get 253 black ones
            // behind them, while a request for 2 still writes all 3.
            if (l.paletteEntries > palette.size())
                palette.resize (l.paletteEntries);
        }

        const bool masksAfterHeader = l.bitFields && l.infoSize == 40;
        // With a 40-byte header the masks follow it, so the palette moves from 54 to 66. In the
        // longer headers the same offset 54 lies inside the header, and nothing is added.
        const std::size_t paletteAt = 14 + l.infoSize + (masksAfterHeader ? 12 : 0);
        const std::size_t pixelsAt = paletteAt + 4 * palette.size();
        const std::size_t bytesPerPixel = (std::size_t) l.bitsPerPixel / 8;
        // Rows are padded to a multiple of 4 bytes: 3 pixels of 24 bits take 9 bytes and get a
        // stride of 12.
        const std::size_t stride = ((std::size_t) l.width * bytesPerPixel + 3) / 4 * 4;
        std::size_t size = pixelsAt + stride * (std::size_t) l.height;
        if (l.dropLastPadding)
            size -= stride - (std::size_t) l.width * bytesPerPixel;

        std::vector<uint8_t> b (size);
        b[0] = 'B';
        b[1] = 'M';
        put32 (b, fieldFileSize, (uint32_t) size);
        put32 (b, fieldPixelOffset, (uint32_t) pixelsAt);
        put32 (b, fieldInfoSize, l.infoSize);
        put32 (b, fieldWidth, (uint32_t) l.width);
        // A negative height marks rows stored from the top; the cast keeps its two's complement
        // bits, so -2 becomes 0xfffffffe.
        put32 (b, fieldHeight, (uint32_t) (l.topDown ? -l.height : l.height));
        put16 (b, fieldPlanes, 1);
        put16 (b, fieldBitsPerPixel, (uint32_t) l.bitsPerPixel);
        put32 (b, fieldCompression, l.bitFields ? 3 : 0);
        put32 (b, 38, 2835);
        put32 (b, 42, 2835);
        put32 (b, fieldColoursUsed, (uint32_t) palette.size());

        if (l.bitFields)
        {
            put32 (b, fieldMasks, 0x00ff0000);
            put32 (b, fieldMasks + 4, 0x0000ff00);
            put32 (b, fieldMasks + 8, 0x000000ff);
        }

        for (std::size_t i = 0; i < palette.size(); ++i)
        {
            b[paletteAt + 4 * i] = palette[i].b;
            b[paletteAt + 4 * i + 1] = palette[i].g;
            b[paletteAt + 4 * i + 2] = palette[i].r;
        }

        for (int y = 0; y < l.height; ++y)
        {
            // Bottom-up files start with the lowest row: of 3 rows, picture row 0 goes to stored
            // row 2.
            const int stored = l.topDown ? y : l.height - 1 - y;
            for (int x = 0; x < l.width; ++x)
            {
                const Rgb c = pixel (x, y);
                uint8_t* p = b.data() + pixelsAt + (std::size_t) stored * stride + (std::size_t) x * bytesPerPixel;

                if (l.bitsPerPixel == 8)
                {
                    p[0] = index[(uint32_t) c.r << 16 | (uint32_t) c.g << 8 | c.b];
                }
                else
                {
                    p[0] = c.b;
                    p[1] = c.g;
                    p[2] = c.r;
                    if (l.bitsPerPixel == 32)
                        p[3] = l.fourthByte;
                }
            }
        }

        return b;
    }
}
