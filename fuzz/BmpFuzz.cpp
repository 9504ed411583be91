// The BMP reader on arbitrary bytes, and the picture mapping on whatever it
// accepts.
#include "FuzzTarget.h"

#include "BmpReader.h"
#include "ImageImport.h"

#include "BmpBytes.h"

#include <cmath>
#include <cstdlib>
#include <memory>

namespace
{
    std::unique_ptr<ProgramData> program;

    // Aborts instead of asserting, so a broken rule ends the process in builds with NDEBUG as
    // well.
    void check (bool condition)
    {
        if (! condition)
            std::abort();
    }
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    writeSeedsIfAsked();
    // One program serves all inputs and is not reset between them, so a picture is mapped over
    // what earlier ones left.
    program = std::make_unique<ProgramData>();
    resetProgramData (*program);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, std::size_t size)
{
    BMP* const bmp = BMP_ReadMemory (data, size);

    if (bmp == nullptr)
        return 0;

    const unsigned int width = BMP_GetWidth (bmp);
    const unsigned int height = BMP_GetHeight (bmp);
    check (isImportableImageSize (width, height));

    // The reader never accepts more pixels than the bytes can hold.
    check ((std::size_t) width * height <= size);

    // Touches each pixel once, so a read outside the bitmap shows up under a sanitizer. The sum
    // also picks the import's arguments further down.
    unsigned int sum = 0;
    for (unsigned int y = 0; y < height; ++y)
        for (unsigned int x = 0; x < width; ++x)
        {
            unsigned char r, g, b;
            BMP_GetPixelRGB (bmp, x, y, &r, &g, &b);
            sum += r + g + b;
        }

    // Starting from 1 proves that the reader itself writes the zeros for a position just past both
    // edges.
    unsigned char r = 1, g = 1, b = 1;
    BMP_GetPixelRGB (bmp, width, height, &r, &g, &b);
    check (r == 0 && g == 0 && b == 0);

    // The mapping costs far more than the reading: take one input in eight
    // through it.
    if ((data[size - 1] & 7) != 0)
    {
        BMP_Free (bmp);
        return 0;
    }

    float pans[numPartials] {};
    const PixelSource source = [bmp] (int x, int y)
    {
        RgbPixel p;
        BMP_GetPixelRGB (bmp, (unsigned int) x, (unsigned int) y, &p.r, &p.g, &p.b);
        return p;
    };
    // The two low bits of the sum vary the call with the picture: a sum of 6 passes 0 and true.
    imageToPartials (*program, (int) (sum & 1), (sum & 2) != 0, (int) width, (int) height, source, pans);

    // Every 37th frame keeps the check cheap. A NaN fails these comparisons too.
    for (const Partial& p : program->partials)
        for (int f = 0; f < numFrames; f += 37)
            for (int g2 = 0; g2 < 2; ++g2)
                check (p.frameAmplitude[f][g2] >= 0.0f && p.frameAmplitude[f][g2] < 1.0f
                       && std::abs (p.frameDeviation[f][g2]) < 1.0f);

    BMP_Free (bmp);
    return 0;
}

std::vector<std::vector<uint8_t>> fuzzSeeds()
{
    std::vector<std::vector<uint8_t>> seeds;
    const auto picture = [] (int x, int y) { return bmpbytes::Rgb { (uint8_t) (x * 40), (uint8_t) (y * 60), 7 }; };

    // Six seeds. Three pixels make rows of 3, 9 and 12 bytes, so the first two depths also
    // exercise the padding to four bytes.
    for (int bits : { 8, 24, 32 })
        for (bool topDown : { false, true })
        {
            bmpbytes::Layout l;
            l.width = 3;
            l.height = 2;
            l.bitsPerPixel = bits;
            l.topDown = topDown;
            seeds.push_back (bmpbytes::make (l, picture));
        }

    // The seventh seed has the 124-byte V5 header and bit-field masks.
    bmpbytes::Layout v5;
    v5.width = 2;
    v5.height = 2;
    v5.bitsPerPixel = 32;
    v5.infoSize = 124;
    v5.bitFields = true;
    seeds.push_back (bmpbytes::make (v5, picture));
    return seeds;
}
