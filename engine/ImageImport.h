// A picture read as a spectrogram: its rows are the 256 partials (partial 255
// at the top row), its columns the 512 frames. A pixel's brightness gives the
// frame amplitude, falling as 1 / (partial number + 1), and its balance of
// red against green the frame's frequency deviation. The partials become the
// harmonic series with ratio M + 1.
#pragma once

#include "ProgramData.h"

#include <cstdint>
#include <functional>

struct RgbPixel
{
    uint8_t r = 0, g = 0, b = 0;
};

// Pictures larger than this, in either direction or in all, are not
// imported: decoding them would take more memory than an import may.
inline constexpr int64_t maxImportImageSide = 65536;
inline constexpr int64_t maxImportImagePixels = int64_t { 1 } << 25;

// True for a size of at least 1 x 1 and within the limits above.
bool isImportableImageSize (int64_t width, int64_t height) noexcept;

// (0.3 R + 0.59 G + 0.11 B) / 256, and (R - G) / 256.
float pixelBrightness (RgbPixel pixel) noexcept;
float pixelDeviation (RgbPixel pixel) noexcept;

// Reads the pixel at column x and row y (row 0 at the top).
using PixelSource = std::function<RgbPixel (int x, int y)>;

// Writes the picture into every partial of one group (both groups when
// linked): the frame tracks by bilinear sampling, pan = pans[M], amplitude 1,
// ratio M + 1, and a partial count of 256. Phases, the frame length and the
// loop points are not written. The picture must have an importable size.
void imageToPartials (ProgramData& program, int group, bool linked, int width, int height,
                      const PixelSource& pixelAt, const float pans[numPartials]);
