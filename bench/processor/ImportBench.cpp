// Kestrin::importFile as the editor calls it: reading and decoding the file,
// the analysis, the hand-over into the program and the spectrum picture.
// Audio: 10 and 60 s mono 16-bit WAV at 44.1 kHz at every transform size;
// pictures: 1024 x 1024 PNG, JPEG and 24-bit BMP.
#include "Analysis.h"
#include "Kestrin.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <numbers>

namespace
{
    // Fixture files live under the benchmark's temporary HOME.
    juce::File benchFolder()
    {
        // HOME is read on the first call, when main has already pointed it at the temporary
        // folder. A variable at namespace scope would be set before main runs and would get the
        // user's real home.
        static const juce::File folder = []
        {
            auto f = juce::File (juce::String (std::getenv ("HOME"))).getChildFile ("bench-files");
            f.createDirectory();
            return f;
        }();
        return folder;
    }

    juce::File writeSound (int seconds)
    {
        const int length = seconds * 44100;
        juce::AudioBuffer<float> buffer (1, length);

        for (int i = 0; i < length; ++i)
        {
            double v = 0.0;
            for (int k = 1; k <= 100; ++k)
                v += std::sin (2.0 * std::numbers::pi * 110.0 * k * i / 44100.0) / k;
            // The harmonics add up to about 1.85 at most, so the scaled peak of 0.56 fits into 16
            // bits without clipping.
            buffer.setSample (0, i, (float) (0.3 * v));
        }

        auto file = benchFolder().getChildFile ("sound-" + juce::String (seconds) + ".wav");
        // A FileOutputStream appends to a file that exists, so an old one has to go first.
        file.deleteFile();
        juce::WavAudioFormat wav;
        auto stream = std::make_unique<juce::FileOutputStream> (file);
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), 44100.0, 1, 16, {}, 0));
        // The writer now owns the stream and deletes it; without the release it would be deleted
        // twice. The writer completes the WAV header when it is destroyed, which happens on
        // return, before the caller can use the file.
        stream.release();
        writer->writeFromAudioSampleBuffer (buffer, 0, length);
        return file;
    }

    juce::Image picture()
    {
        // The image is not cleared on creation, as the loops below set every pixel.
        juce::Image image (juce::Image::RGB, 1024, 1024, false);
        for (int y = 0; y < 1024; ++y)
            for (int x = 0; x < 1024; ++x)
                image.setPixelAt (x, y, juce::Colour ((juce::uint8) x, (juce::uint8) y, (juce::uint8) (x ^ y)));
        return image;
    }

    juce::File writePicture (const juce::String& name, juce::ImageFileFormat& format)
    {
        auto file = benchFolder().getChildFile (name);
        file.deleteFile();
        // The stream writes out what it still buffers when it is destroyed at the return, so the
        // file is complete for the caller.
        juce::FileOutputStream out (file);
        format.writeImageToStream (picture(), out);
        return file;
    }

    juce::File writeBmp()
    {
        const int size = 1024;
        juce::MemoryOutputStream out;
        const auto u16 = [&] (int v) { out.writeShort ((short) v); };
        const auto u32 = [&] (juce::uint32 v) { out.writeInt ((int) v); };
        out.write ("BM", 2);
        // The file size: 14 bytes of file header, 40 of picture header and 3 per pixel, 3,145,782
        // in all. The stream writes its numbers low byte first, as BMP needs.
        u32 (54 + size * size * 3);
        u32 (0);
        u32 (54);
        u32 (40);
        u32 (size);
        u32 (size);
        u16 (1);
        u16 (24);
        for (int i = 0; i < 6; ++i)
            u32 (0);
        // A positive height in the header means that the bottom row comes first, so y counts down.
        // A row is 3,072 bytes, already a multiple of 4; a width that is not a multiple of 4 would
        // need padding after each row.
        for (int y = size - 1; y >= 0; --y)
            for (int x = 0; x < size; ++x)
            {
                // BMP stores blue, green, red, so these are the same colours as in picture().
                out.writeByte ((char) (x ^ y));
                out.writeByte ((char) y);
                out.writeByte ((char) x);
            }

        auto file = benchFolder().getChildFile ("picture.bmp");
        file.replaceWithData (out.getData(), out.getDataSize());
        return file;
    }
}

static void importSound (benchmark::State& state)
{
    // Both files are written on the first call, outside the timed loop, and serve all the later
    // cases.
    static const juce::File files[2] = { writeSound (10), writeSound (60) };
    const int seconds = (int) state.range (0);
    auto processor = std::make_unique<Kestrin>();   // several megabytes: never on the stack
    Kestrin& k = *processor;
    // Set before the first import, so that every timed run uses this transform size.
    k.fftSize = (uint8_t) state.range (1);

    for (auto _ : state)
        k.importFile (files[seconds == 10 ? 0 : 1]);

    state.counters["partials"] = k.program.partialCount[groupA];
    state.SetLabel (std::to_string (seconds) + " s, " + std::to_string (analysisFftLength (k.fftSize)) + " points");
}
BENCHMARK (importSound)->ArgsProduct ({ { 10, 60 }, { fftSize1024, fftSize2048, fftSize4096, fftSize8192 } })
                       ->Unit (benchmark::kMillisecond);

static void importPicture (benchmark::State& state)
{
    // The two formats come before the files, whose initialiser already uses them to write.
    static juce::PNGImageFormat png;
    static juce::JPEGImageFormat jpeg;
    static const juce::File files[3] = { writePicture ("picture.png", png), writePicture ("picture.jpg", jpeg), writeBmp() };
    // The argument picks PNG, JPEG or BMP in the order of the array, so DenseRange below has to
    // cover exactly its indices, 0 to 2.
    const auto& file = files[state.range (0)];
    auto processor = std::make_unique<Kestrin>();   // several megabytes: never on the stack
    Kestrin& k = *processor;

    for (auto _ : state)
        k.importFile (file);

    state.SetLabel (file.getFileName().toStdString());
}
BENCHMARK (importPicture)->DenseRange (0, 2)->Unit (benchmark::kMillisecond);
