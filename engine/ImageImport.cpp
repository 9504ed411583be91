/*
 * Resamples a picture to one cell per partial and frame, then writes each cell into the program as
 * an amplitude and a deviation. Column positions are worked out once, since they are the same for
 * every partial; each partial then finds its two rows and blends four pixels per frame. The size
 * check is separate and is not called here, so callers run it first: a zero width or height would
 * divide by zero in the wrap-around.
 */
#include "ImageImport.h"

#include <algorithm>
#include <cmath>

bool isImportableImageSize (int64_t width, int64_t height) noexcept
{
    // The side limits are tested first, so the product is at most 65536 * 65536 = 2^32 and cannot
    // overflow.
    return width >= 1 && height >= 1 && width <= maxImportImageSide && height <= maxImportImageSide
        && width * height <= maxImportImagePixels;
}

float pixelBrightness (RgbPixel pixel) noexcept
{
    return (0.3f * (float) pixel.r + 0.59f * (float) pixel.g + 0.11f * (float) pixel.b) / 256.0f;
}

float pixelDeviation (RgbPixel pixel) noexcept
{
    // Signed: grey gives 0, pure red 255/256, pure green -255/256.
    return (float) ((int) pixel.r - (int) pixel.g) / 256.0f;
}

void imageToPartials (ProgramData& program, int group, bool linked, int width, int height,
                      const PixelSource& pixelAt, const float pans[numPartials])
{
    // Where each frame samples the picture: the two columns and the weight.
    int column0[numFrames], column1[numFrames];
    float columnWeight[numFrames];

    for (int f = 0; f < numFrames; ++f)
    {
        // With 512 frames and width 256, frame 3 gives x = 1.5: columns 1 and 2, weight 0.5.
        const float x = ((float) f * (1.0f / (float) numFrames)) * (float) width;
        column0[f] = std::min ((int) x, width - 1);
        // The last column blends towards column 0; a one-pixel width uses column 0 twice.
        column1[f] = (column0[f] + 1) % width;
        columnWeight[f] = x - std::floor (x);
    }

    for (int s = 0; s < numPartials; ++s)
    {
        const int m = numPartials - 1 - s;
        const float y = ((float) s * (1.0f / (float) numPartials)) * (float) height;
        const int row0 = std::min ((int) y, height - 1);
        const int row1 = (row0 + 1) % height;
        const float fy = y - std::floor (y);
        const float falloff = (float) (m + 1);

        Partial& partial = program.partials[m];

        for (int f = 0; f < numFrames; ++f)
        {
            const RgbPixel p00 = pixelAt (column0[f], row0);
            const RgbPixel p10 = pixelAt (column1[f], row0);
            const RgbPixel p01 = pixelAt (column0[f], row1);
            const RgbPixel p11 = pixelAt (column1[f], row1);
            const float fx = columnWeight[f];

            // Blends along x within each row, then along y between the rows.
            const auto blend = [fx, fy] (float c00, float c10, float c01, float c11)
            {
                const float top = c00 + (c10 - c00) * fx;
                const float bottom = c01 + (c11 - c01) * fx;
                return top + (bottom - top) * fy;
            };

            const float brightness = blend (pixelBrightness (p00), pixelBrightness (p10),
                                            pixelBrightness (p01), pixelBrightness (p11));
            const float deviation = blend (pixelDeviation (p00), pixelDeviation (p10),
                                           pixelDeviation (p01), pixelDeviation (p11));

            // Only the amplitude is divided by the harmonic number; the deviation is stored as
            // blended.
            partial.frameAmplitude[f][group] = brightness / falloff;
            partial.frameDeviation[f][group] = deviation;

            if (linked)
            {
                partial.frameAmplitude[f][1 - group] = brightness / falloff;
                partial.frameDeviation[f][1 - group] = deviation;
            }
        }

        for (int g = 0; g < 2; ++g)
        {
            // Unlinked, the other group keeps its values.
            if (g != group && ! linked)
                continue;

            partial.pan[g] = pans[m];
            partial.amplitude[g] = 1.0f;
            partial.ratio[g] = (float) (m + 1);
        }
    }

    program.partialCount[group] = numPartials;
    if (linked)
        program.partialCount[1 - group] = numPartials;
}
