// Kestrin::importFile on arbitrary files: the first input byte picks the
// extension, the second the transform size (1,024 or 2,048 points), the
// window, the group link and the selected group; the rest is the file. Every import must leave a
// program whose tracks are in range, whatever the file held.
#include "FuzzTarget.h"

#include "AudioHeaderBytes.h"
#include "BmpBytes.h"
#include "Kestrin.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace
{
    const char* const extensions[] = { ".wav", ".aiff", ".ogg", ".flac", ".png", ".jpg", ".bmp", ".AIF" };

    juce::ScopedJuceInitialiser_GUI* framework = nullptr;
    Kestrin* processor = nullptr;
    juce::File folder;

    void check (bool condition)
    {
        if (! condition)
            std::abort();
    }

    void checkProgram (const ProgramData& program)
    {
        for (int g = 0; g < 2; ++g)
        {
            check (program.partialCount[g] >= 0 && program.partialCount[g] <= numPartials);

            for (int k = 0; k < numPartials; ++k)
            {
                const Partial& p = program.partials[k];
                check (std::isfinite (p.ratio[g]) && std::isfinite (p.amplitude[g]));

                for (int f = 0; f < numFrames; ++f)
                    check (p.frameAmplitude[f][g] >= 0.0f && p.frameAmplitude[f][g] <= 1.0f
                           && p.frameDeviation[f][g] >= -1.0f && p.frameDeviation[f][g] <= 1.0f);
            }
        }
    }

    std::vector<uint8_t> seed (int extension, uint8_t settings, const void* data, std::size_t size)
    {
        std::vector<uint8_t> bytes (size + 2);
        bytes[0] = (uint8_t) extension;
        bytes[1] = settings;
        if (size > 0)
            std::memcpy (bytes.data() + 2, data, size);
        return bytes;
    }

    std::vector<uint8_t> sound (juce::AudioFormat& format, int bits, int quality)
    {
        juce::AudioBuffer<float> buffer (1, 4410);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (0, i, 0.5f * std::sin (0.0627f * (float) i));

        // The writer owns its stream and finishes the file when it goes.
        juce::MemoryBlock block;
        auto out = std::make_unique<juce::MemoryOutputStream> (block, false);
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (out.get(), 44100.0, 1, bits, {}, quality));
        if (writer == nullptr)
            return {};
        out.release();
        writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
        writer.reset();

        const auto* bytes = static_cast<const uint8_t*> (block.getData());
        return { bytes, bytes + block.getSize() };
    }
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // The processor writes its log under HOME: keep it in a folder of its own.
    char pattern[] = "/tmp/kestrin-fuzz-home-XXXXXX";
    if (const char* home = mkdtemp (pattern))
        setenv ("HOME", home, 1);
    unsetenv ("XDG_DOCUMENTS_DIR");

    // The processor and the framework stay to the end; the folder goes then.
    std::atexit ([] { juce::File (juce::String (std::getenv ("HOME"))).deleteRecursively(); });

    framework = new juce::ScopedJuceInitialiser_GUI();
    writeSeedsIfAsked();

    processor = new Kestrin();
    folder = juce::File (juce::String (std::getenv ("HOME"))).getChildFile ("fuzz-input");
    folder.createDirectory();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;

    // The two shorter transforms only: the longer ones cost more time than
    // they add paths.
    const uint8_t settings = data[1];
    processor->fftSize = settings & 1;
    processor->fftWindow = (settings >> 2) & 3;
    processor->groupLink = (settings >> 4) & 1;
    processor->selectedGroup = (settings >> 5) & 1;

    const auto file = folder.getChildFile (juce::String ("input") + extensions[data[0] % 8]);
    file.replaceWithData (data + 2, size - 2);

    processor->importFile (file);
    checkProgram (processor->program);

    file.deleteFile();
    return 0;
}

std::vector<std::vector<uint8_t>> fuzzSeeds()
{
    std::vector<std::vector<uint8_t>> seeds;

    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::OggVorbisAudioFormat ogg;
    juce::FlacAudioFormat flac;

    for (auto [format, index, bits] : { std::tuple<juce::AudioFormat*, int, int> { &wav, 0, 16 }, { &wav, 0, 32 },
                                        { &aiff, 1, 24 }, { &ogg, 2, 16 }, { &flac, 3, 16 } })
    {
        const auto bytes = sound (*format, bits, 0);
        if (! bytes.empty())
            seeds.push_back (seed (index, 0, bytes.data(), bytes.size()));
    }

    // Headers that once held the import for ever: frames larger than the
    // WAV and AIFF readers' buffer.
    const auto wideWav = audiobytes::wavWith2000ChannelsOf32Bits();
    const auto hugeSamplesAiff = audiobytes::aiffWithSamplesOf0xF718Bits();
    seeds.push_back (seed (0, 0, wideWav.data(), wideWav.size()));
    seeds.push_back (seed (1, 0, hugeSamplesAiff.data(), hugeSamplesAiff.size()));

    juce::Image picture (juce::Image::RGB, 8, 4, true);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            picture.setPixelAt (x, y, juce::Colour ((juce::uint8) (x * 30), (juce::uint8) (y * 60), 90));

    juce::PNGImageFormat png;
    juce::JPEGImageFormat jpeg;
    for (auto [format, index] : { std::pair<juce::ImageFileFormat*, int> { &png, 4 }, { &jpeg, 5 } })
    {
        juce::MemoryOutputStream out;
        format->writeImageToStream (picture, out);
        seeds.push_back (seed (index, 0x10, out.getData(), out.getDataSize()));
    }

    bmpbytes::Layout l;
    l.width = 4;
    l.height = 2;
    l.bitsPerPixel = 8;
    const auto bmp = bmpbytes::make (l, [] (int x, int y) { return bmpbytes::Rgb { (uint8_t) (x * 60), (uint8_t) (y * 99), 3 }; });
    seeds.push_back (seed (6, 0x20, bmp.data(), bmp.size()));
    return seeds;
}
