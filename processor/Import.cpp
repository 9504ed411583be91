// Import of audio files and pictures into the working program: reading and
// decoding here, the analysis itself in Analysis.cpp and ImageImport.cpp.
#include "Kestrin.h"

#include "Analysis.h"
#include "BmpReader.h"
#include "ImageImport.h"
#include "Log.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include <jpeglib.h>
#include <png.h>

#include <sys/stat.h>

namespace
{
    void log (const juce::String& text)
    {
        logMessage (juce::String (logPrefix) + text);
    }

    // Compressed pictures larger than this are not read.
    constexpr juce::int64 maxImageFileBytes = juce::int64 { 256 } << 20;

    //==========================================================================
    // Audio

    struct FirstChannel
    {
        std::vector<float> samples;   // the analysed length, zero-padded
        double sampleRate = 0.0;
    };

    // What the framework's readers can read (JUCE 7.0.5, juce_audio_formats/codecs):
    // - The WAV and AIFF readers copy the sound through a buffer of 5,760 bytes
    //   (`tempBufSize`), as many whole frames per turn as fit in it, until the
    //   frames asked for are done: a frame larger than the buffer is taken 0
    //   frames per turn, for ever, and an AIFF frame of 0 bytes divides by zero
    //   (only the WAV reader refuses one). They convert samples of 8, 16, 24 and
    //   32 bits and leave every other size unwritten; floating point only at 32
    //   bits (other sizes come out as integers while the reader says floats).
    //   Both read the channel count and the sample size as signed 16-bit fields,
    //   so values from 0x8000 arrive as numbers near 2^32. A WAV header whose
    //   sample size field is above 64 gets its frame size from the byte rate
    //   instead, which the reader does not report: the guarded stream below
    //   ends a read that such a frame stalls.
    // - FLAC streams hold 1 to 8 channels of 4 to 32 bits, Ogg Vorbis streams
    //   1 to 255 channels (the formats' limits; the readers report what the
    //   stream header says). Their readers end a read when a decoding step
    //   yields no samples, so their loops end with the file.
    constexpr juce::int64 pcmReaderBufferBytes = 480 * 3 * 4;

    bool isPcmReader (const juce::AudioFormatReader& reader)
    {
        return reader.getFormatName() == juce::WavAudioFormat().getFormatName()
            || reader.getFormatName() == juce::AiffAudioFormat().getFormatName();
    }

    // Why the reader cannot read its samples, or nothing when it can.
    juce::String unreadableSamples (const juce::AudioFormatReader& reader)
    {
        const juce::int64 channels = reader.numChannels, bits = reader.bitsPerSample;
        const juce::String format = reader.getFormatName();

        if (isPcmReader (reader))
        {
            if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
                return "samples of " + juce::String (bits) + " bits";

            if (reader.usesFloatingPointData && bits != 32)
                return "floating-point samples of " + juce::String (bits) + " bits";

            const juce::int64 frameBytes = channels * bits / 8;

            if (frameBytes > pcmReaderBufferBytes)
                return juce::String (channels) + " channels of " + juce::String (bits) + " bits make frames of "
                       + juce::String (frameBytes) + " bytes, more than " + juce::String (pcmReaderBufferBytes);

            return {};
        }

        if (format == juce::FlacAudioFormat().getFormatName())
        {
            if (channels < 1 || channels > 8)
                return juce::String (channels) + " channels";

            if (bits < 4 || bits > 32)
                return "samples of " + juce::String (bits) + " bits";

            return {};
        }

        if (channels < 1 || channels > 255)
            return juce::String (channels) + " channels";

        return {};
    }

    // Thrown out of a WAV or AIFF reader that has stopped making progress.
    struct ReadStalled {};

    // The file as the readers see it. Once armed for the sample read, a WAV or
    // AIFF reader that asks again and again for no bytes is in a copy loop that
    // takes 0 frames per turn (whatever made its frames larger than its buffer)
    // and would never end: the read ends with `ReadStalled`, thrown through the
    // framework's reader code, plain C++ with nothing to release in that loop.
    // Never armed for the FLAC and Ogg Vorbis readers, which call their stream
    // from C libraries that no exception may cross.
    class GuardedFileStream final : public juce::FileInputStream
    {
    public:
        using juce::FileInputStream::FileInputStream;

        void arm() noexcept { armed = true; }

        int read (void* destination, int bytes) override
        {
            if (armed && bytes <= 0 && ++emptyRequests > maxEmptyRequests)
                throw ReadStalled {};

            return juce::FileInputStream::read (destination, bytes);
        }

    private:
        static constexpr int maxEmptyRequests = 16;
        bool armed = false;
        int emptyRequests = 0;
    };

    struct OpenedReader
    {
        std::unique_ptr<juce::AudioFormatReader> reader;
        GuardedFileStream* stream = nullptr;   // owned by the reader
    };

    // A reader from the first of the four formats whose extensions hold the
    // file's (lower-cased) extension, or none.
    OpenedReader createReader (const juce::File& file, const juce::String& extension)
    {
        juce::WavAudioFormat wav;
        juce::AiffAudioFormat aiff;
        juce::OggVorbisAudioFormat ogg;
        juce::FlacAudioFormat flac;
        juce::AudioFormat* const formats[] = { &wav, &aiff, &ogg, &flac };

        for (auto* format : formats)
        {
            if (! format->getFileExtensions().contains (extension))
                continue;

            auto stream = std::make_unique<GuardedFileStream> (file);

            if (stream->failedToOpen())
                return {};

            // The reader owns the stream; a format that does not accept the
            // file deletes it.
            auto* const guarded = stream.get();
            std::unique_ptr<juce::AudioFormatReader> reader (format->createReaderFor (stream.release(), true));

            if (reader == nullptr)
                return {};

            // What each format accepts, checked here as well so that no
            // reader version can hand the analysis a header without a rate
            // (a bin width of 0 would zero every frame of the group) or
            // without a frame size: every format needs a rate above 0, WAV
            // and AIFF a channel, WAV a frame of at least one byte.
            const bool isWav = format == &wav, isAiff = format == &aiff;
            const bool hasRate = std::isfinite (reader->sampleRate) && reader->sampleRate > 0.0;
            const bool hasChannel = reader->numChannels >= 1;
            const bool hasFrameBytes = reader->numChannels * reader->bitsPerSample / 8 != 0;

            if (! hasRate || ((isWav || isAiff) && ! hasChannel) || (isWav && ! hasFrameBytes))
                return {};

            return { std::move (reader), guarded };
        }

        return {};
    }

    // The first channel from sample 0, as floats at full scale 1; false when
    // the file cannot be read.
    bool readFirstChannel (const OpenedReader& opened, FirstChannel& out)
    {
        auto& reader = *opened.reader;

        if (const auto reason = unreadableSamples (reader); reason.isNotEmpty())
        {
            log ("Plugin: Cannot read the file's samples: " + reason + "; program left as it was");
            return false;
        }

        const juce::int64 fileLength = juce::jmax (juce::int64 { 0 }, reader.lengthInSamples);
        const juce::int64 toRead = juce::jmin (fileLength, (juce::int64) longestAnalysedLength);

        if (fileLength > toRead)
            log ("Plugin: File too long (" + juce::String (fileLength) + " samples), analysing its first "
                 + juce::String (toRead) + " samples");

        out.samples.assign (analysedLengthFor (fileLength), 0.0f);
        out.sampleRate = reader.sampleRate;

        // Integer formats deliver 32-bit integers, floating-point formats
        // the bits of their floats, in the same storage.
        int* const destination[] = { reinterpret_cast<int*> (out.samples.data()) };

        if (isPcmReader (reader))
            opened.stream->arm();

        try
        {
            if (toRead > 0 && ! reader.read (destination, 1, 0, (int) toRead, false))
                return false;
        }
        catch (const ReadStalled&)
        {
            log ("Plugin: Cannot read the file's samples: the reader makes no progress; program left as it was");
            return false;
        }

        if (! reader.usesFloatingPointData)
        {
            constexpr float integerScale = 1.0f / 2147483648.0f;   // 2^-31

            for (auto& sample : out.samples)
            {
                int32_t value;
                std::memcpy (&value, &sample, sizeof (value));
                sample = (float) value * integerScale;
            }
        }

        return true;
    }

    //==========================================================================
    // Pictures. The two decoders use libpng and libjpeg directly with their
    // documented error recovery (a long jump back into the decoder), so that
    // a damaged file ends the decoding instead of the process. Nothing with a
    // destructor lives in their frames between the jump target and the jump.

    juce::Image rgbImageFrom (const unsigned char* pixels, int width, int height, int bytesPerPixel)
    {
        juce::Image image (juce::Image::RGB, width, height, false);
        const juce::Image::BitmapData bitmap (image, juce::Image::BitmapData::writeOnly);

        for (int y = 0; y < height; ++y)
        {
            const unsigned char* source = pixels + (std::size_t) y * (std::size_t) width * (std::size_t) bytesPerPixel;

            for (int x = 0; x < width; ++x, source += bytesPerPixel)
                bitmap.setPixelColour (x, y, juce::Colour (source[0], source[1], source[2]));
        }

        return image;
    }

    struct PngSource
    {
        const unsigned char* data;
        std::size_t size;
        std::size_t position;
    };

    void pngRead (png_structp png, png_bytep out, png_size_t count)
    {
        auto* source = static_cast<PngSource*> (png_get_io_ptr (png));

        if (count > source->size - source->position)
            png_error (png, "truncated");

        std::memcpy (out, source->data + source->position, count);
        source->position += count;
    }

    void pngError (png_structp png, png_const_charp)
    {
        png_longjmp (png, 1);
    }

    void pngWarning (png_structp, png_const_charp) {}

    // The picture's colour bytes, alpha not used.
    juce::Image decodePng (const unsigned char* data, std::size_t size)
    {
        png_structp png = png_create_read_struct (PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);

        if (png == nullptr)
            return {};

        png_infop info = png_create_info_struct (png);

        if (info == nullptr)
        {
            png_destroy_read_struct (&png, nullptr, nullptr);
            return {};
        }

        PngSource source { data, size, 0 };
        unsigned char* volatile pixels = nullptr;
        png_bytep* volatile rows = nullptr;

        if (setjmp (png_jmpbuf (png)) != 0)
        {
            std::free (pixels);
            std::free (rows);
            png_destroy_read_struct (&png, &info, nullptr);
            return {};
        }

        png_set_read_fn (png, &source, pngRead);
        png_read_info (png, info);

        const png_uint_32 width = png_get_image_width (png, info);
        const png_uint_32 height = png_get_image_height (png, info);

        if (! isImportableImageSize (width, height))
            png_error (png, "too large");

        // Whatever the file holds becomes 8-bit RGBA.
        const int colourType = png_get_color_type (png, info);
        png_set_strip_16 (png);
        png_set_packing (png);
        if (colourType == PNG_COLOR_TYPE_PALETTE)
            png_set_palette_to_rgb (png);
        if (colourType == PNG_COLOR_TYPE_GRAY && png_get_bit_depth (png, info) < 8)
            png_set_expand_gray_1_2_4_to_8 (png);
        if (png_get_valid (png, info, PNG_INFO_tRNS) != 0)
            png_set_tRNS_to_alpha (png);
        if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA)
            png_set_gray_to_rgb (png);
        png_set_filler (png, 0xff, PNG_FILLER_AFTER);
        png_set_interlace_handling (png);
        png_read_update_info (png, info);

        if (png_get_rowbytes (png, info) != (png_size_t) width * 4)
            png_error (png, "unexpected layout");

        pixels = static_cast<unsigned char*> (std::malloc ((std::size_t) width * height * 4));
        rows = static_cast<png_bytep*> (std::malloc (sizeof (png_bytep) * height));

        if (pixels == nullptr || rows == nullptr)
            png_error (png, "out of memory");

        for (png_uint_32 y = 0; y < height; ++y)
            rows[y] = pixels + (std::size_t) y * width * 4;

        png_read_image (png, rows);

        // The pixels are all there; trailing chunks are not needed.
        png_destroy_read_struct (&png, &info, nullptr);
        std::free (rows);

        juce::Image image;

        try
        {
            image = rgbImageFrom (pixels, (int) width, (int) height, 4);
        }
        catch (...)
        {
            std::free (pixels);
            throw;
        }

        std::free (pixels);
        return image;
    }

    struct JpegErrors
    {
        jpeg_error_mgr manager;
        std::jmp_buf jump;
    };

    void jpegErrorExit (j_common_ptr decoder)
    {
        std::longjmp (reinterpret_cast<JpegErrors*> (decoder->err)->jump, 1);
    }

    void jpegOutputMessage (j_common_ptr) {}

    juce::Image decodeJpeg (const unsigned char* data, std::size_t size)
    {
        jpeg_decompress_struct decoder;
        std::memset (&decoder, 0, sizeof (decoder));
        JpegErrors errors;
        decoder.err = jpeg_std_error (&errors.manager);
        errors.manager.error_exit = jpegErrorExit;
        errors.manager.output_message = jpegOutputMessage;
        unsigned char* volatile pixels = nullptr;

        if (setjmp (errors.jump) != 0)
        {
            jpeg_destroy_decompress (&decoder);
            std::free (pixels);
            return {};
        }

        jpeg_create_decompress (&decoder);
        jpeg_mem_src (&decoder, data, (unsigned long) size);
        jpeg_read_header (&decoder, TRUE);

        if (! isImportableImageSize (decoder.image_width, decoder.image_height))
        {
            jpeg_destroy_decompress (&decoder);
            return {};
        }

        decoder.out_color_space = JCS_RGB;
        jpeg_start_decompress (&decoder);

        const JDIMENSION width = decoder.output_width;
        const JDIMENSION height = decoder.output_height;

        if (decoder.output_components != 3 || ! isImportableImageSize (width, height))
        {
            jpeg_destroy_decompress (&decoder);
            return {};
        }

        pixels = static_cast<unsigned char*> (std::malloc ((std::size_t) width * height * 3));

        if (pixels == nullptr)
        {
            jpeg_destroy_decompress (&decoder);
            return {};
        }

        // Damaged data past the headers is reported as warnings and decoded
        // as far as it goes.
        while (decoder.output_scanline < height)
        {
            JSAMPROW row = pixels + (std::size_t) decoder.output_scanline * width * 3;

            if (jpeg_read_scanlines (&decoder, &row, 1) != 1)
                break;
        }

        jpeg_destroy_decompress (&decoder);

        juce::Image image;

        try
        {
            image = rgbImageFrom (pixels, (int) width, (int) height, 3);
        }
        catch (...)
        {
            std::free (pixels);
            throw;
        }

        std::free (pixels);
        return image;
    }

    // A PNG or JPEG picture, told apart by its first bytes as the framework's
    // loader does (a JPEG named ".png" still decodes).
    juce::Image loadCompressedImage (const juce::File& file)
    {
        const juce::int64 size = file.getSize();

        if (size <= 0 || size > maxImageFileBytes)
            return {};

        juce::MemoryBlock bytes;

        if (! file.loadFileAsData (bytes) || bytes.getSize() < 8)
            return {};

        const auto* data = static_cast<const unsigned char*> (bytes.getData());
        static const unsigned char pngSignature[8] = { 0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a };

        if (std::memcmp (data, pngSignature, sizeof (pngSignature)) == 0)
            return decodePng (data, bytes.getSize());

        if (data[0] == 0xff && data[1] == 0xd8 && data[2] == 0xff)
            return decodeJpeg (data, bytes.getSize());

        return {};
    }

    bool isImageExtension (const juce::String& extension)
    {
        return extension == ".png" || extension == ".jpg" || extension == ".bmp";
    }

    // A FIFO, a device or a socket under a sound's or a picture's name:
    // opening one to read can wait for ever (a FIFO waits for a writer) or
    // read without end, on the message thread.
    bool isSpecialFile (const juce::File& file)
    {
        struct stat info {};

        if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
            return false;

        return S_ISFIFO (info.st_mode) || S_ISCHR (info.st_mode) || S_ISBLK (info.st_mode) || S_ISSOCK (info.st_mode);
    }
}

//==============================================================================
void Kestrin::importFile (const juce::File& file)
{
    log ("Plugin: Scanning file " + file.getFullPathName() + "...");

    try
    {
        const bool linked = groupLink != 0;
        const auto extension = file.getFileExtension().toLowerCase();

        if (isSpecialFile (file))
        {
            log ("Plugin: Not a regular file, program left as it was");
            return;
        }

        if (isImageExtension (extension))
        {
            importImage (file);
            return;
        }

        FirstChannel channel;

        {
            const auto opened = createReader (file, extension);

            if (opened.reader == nullptr || ! readFirstChannel (opened, channel))
                return;
        }

        const int group = selectedGroup != 0 ? groupB : groupA;
        const uint8_t window = fftWindow;
        const uint8_t size = fftSize;

        // The analysis normalises the samples it is given: each attempt gets
        // them as read (a program change during the analysis has it run
        // again, on the program that the change brought).
        std::vector<float> samples;

        const bool imported = replaceProgram ([&] (ProgramData& scratch)
        {
            samples.assign (channel.samples.begin(), channel.samples.end());
            analyseAudioIntoGroup (scratch, group, linked, samples.data(), samples.size(),
                                   channel.sampleRate, window, size);
            return true;
        });

        if (! imported)
        {
            log ("Plugin: Program changes kept landing during the import, program left as it was");
            return;
        }

        selectedPartial = 0;
        envelopeScroll = 0.0f;
        rebuildSpectrumImage();
        announceParameterValues();   // the partial counts changed
    }
    catch (const std::bad_alloc&)
    {
        log ("Plugin: Not enough memory to import the file, program left as it was");
    }
}

void Kestrin::importImage (const juce::File& file)
{
    const bool linked = groupLink != 0;
    const auto extension = file.getFileExtension().toLowerCase();
    const juce::Image image = extension == ".bmp" ? loadBmpImage (file) : loadCompressedImage (file);

    if (! image.isValid() || ! isImportableImageSize (image.getWidth(), image.getHeight()))
        return;

    // One pan per partial, drawn from the top row down; the C library's
    // generator reduced to 0..32767 (glibc's runs up to 2^31 - 1).
    float pans[numPartials];
    for (int m = numPartials - 1; m >= 0; --m)
        pans[m] = (float) ((double) (std::rand() % 32768) / 32767.0);

    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    const PixelSource pixelAt = [&pixels] (int x, int y)
    {
        const juce::Colour c = pixels.getPixelColour (x, y);
        return RgbPixel { c.getRed(), c.getGreen(), c.getBlue() };
    };

    const int group = selectedGroup != 0 ? groupB : groupA;
    const int width = image.getWidth(), height = image.getHeight();

    if (! replaceProgram ([&] (ProgramData& scratch)
    {
        imageToPartials (scratch, group, linked, width, height, pixelAt, pans);
        return true;
    }))
    {
        log ("Plugin: Program changes kept landing during the import, program left as it was");
        return;
    }

    rebuildSpectrumImage();
    announceParameterValues();   // the partial counts changed
}

void Kestrin::sortPartialsByRatio()
{
    const int group = selectedGroup != 0 ? groupB : groupA;

    replaceProgram ([group] (ProgramData& scratch)
    {
        sortGroupByRatio (scratch, group);
        return true;
    });
}

juce::Image Kestrin::loadBmpImage (const juce::File& file)
{
    BMP* const bmp = BMP_ReadFile (file.getFullPathName().toWideCharPointer());

    if (bmp == nullptr)
        return {};

    const unsigned int width = BMP_GetWidth (bmp);
    const unsigned int height = BMP_GetHeight (bmp);
    juce::Image image;

    try
    {
        if (isImportableImageSize (width, height))
        {
            image = juce::Image (juce::Image::RGB, (int) width, (int) height, true);
            const juce::Image::BitmapData bitmap (image, juce::Image::BitmapData::writeOnly);

            for (unsigned int x = 0; x < width; ++x)
                for (unsigned int y = 0; y < height; ++y)
                {
                    unsigned char r, g, b;
                    BMP_GetPixelRGB (bmp, x, y, &r, &g, &b);
                    bitmap.setPixelColour ((int) x, (int) y, juce::Colour (r, g, b));
                }
        }
    }
    catch (...)
    {
        BMP_Free (bmp);
        throw;
    }

    BMP_Free (bmp);
    return image;
}
