/*
 * Builds small sound and picture files on the spot, feeds them to Kestrin's importFile and
 * compares the program, the selection, the spectrum picture and the log with what they were
 * before. The helpers in the unnamed namespace write into one folder under the temporary home and
 * delete any older file of the same name first, so a fixture does not depend on an earlier run. A
 * typical test plants telltale values in a fresh processor, notes the length of the log, imports
 * and then reads the result. Sounds are expected to become one partial per tone, pictures to fill
 * 256 partials from their rows and the frames from their columns. Files that must be refused have
 * to leave the whole program byte for byte as it was.
 */
#include "Analysis.h"
#include "ImageImport.h"
#include "Kestrin.h"
#include "TestSupport.h"

#include "AudioHeaderBytes.h"
#include "BmpBytes.h"
#include "Watchdog.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numbers>
#include <zlib.h>

#include <sys/stat.h>

namespace
{
    constexpr double twoPi = 2.0 * std::numbers::pi;

    juce::File fixtureFolder()
    {
        // Called for every fixture; creating a folder that already exists does no harm.
        auto folder = testsupport::temporaryHome().getChildFile ("import-fixtures");
        folder.createDirectory();
        return folder;
    }

    // Gives a path at which no file exists. A test for a missing file uses the path as it is; the
    // writers need the deletion because a juce::FileOutputStream opened on an existing file
    // appends to it.
    juce::File fixture (const juce::String& name)
    {
        auto file = fixtureFolder().getChildFile (name);
        file.deleteFile();
        return file;
    }

    // Compares raw bytes, which is stricter than comparing the floats: 0.0f and -0.0f count as
    // different, and a NaN equals a copy with the same bits. Every field takes part, the pans of
    // both groups included.
    bool sameProgram (const ProgramData& a, const ProgramData& b)
    {
        return std::memcmp (&a, &b, sizeof (ProgramData)) == 0;
    }

    //==========================================================================
    // Audio fixtures, written with the framework's own writers.

    struct Tone
    {
        // In Hz; the amplitude below is a fraction of full scale, so 1.0 peaks at the largest
        // sample value.
        double frequency;
        double amplitude;
        std::size_t start = 0;           // sample where it fades in
        std::size_t length = 0;          // 0: to the end
    };

    // Sines with raised-cosine fades of `fade` samples at both ends of each.
    juce::AudioBuffer<float> sound (int length, double rate, const std::vector<Tone>& parts, int fade = 8192)
    {
        juce::AudioBuffer<float> buffer (1, length);
        buffer.clear();

        for (const auto& t : parts)
        {
            // One past the tone's last sample. It has to stay within `length`, as nothing below
            // clips the index: { 500.0, 0.4, 131072, 131072 } ends at 262144, which just fits a
            // buffer of 262,144 samples.
            const std::size_t end = t.length == 0 ? (std::size_t) length : t.start + t.length;
            // The angle the phasor turns per sample, about 0.0627 radians for 440 Hz at 44,100 Hz.
            // Multiplying by this step replaces a sine call per sample, and each tone starts at
            // phase 0 wherever its start lies.
            const std::complex<double> step = std::polar (1.0, twoPi * t.frequency / rate);
            std::complex<double> phasor (1.0, 0.0);

            for (std::size_t i = t.start; i < end; ++i, phasor *= step)
            {
                // Distance to the nearer end of the tone, 0 on its first and its last sample. The
                // loop condition keeps i below end, so the unsigned subtraction cannot wrap.
                const std::size_t edge = std::min (i - t.start, end - 1 - i);
                double v = t.amplitude * phasor.imag();
                // The gain rises from 0 at the edge through 0.5 half way (edge 4096 of 8192) to
                // nearly 1 at the last faded sample. A tone shorter than twice the fade does not
                // reach its full amplitude, so short sounds need a smaller fade.
                if (edge < (std::size_t) fade)
                    v *= 0.5 - 0.5 * std::cos (std::numbers::pi * (double) edge / fade);
                // Adds to what is there, so tones that overlap in time are mixed.
                buffer.addSample (0, (int) i, (float) v);
            }
        }

        return buffer;
    }

    enum class Format { wav, aiff, flac, ogg };

    // Writes the buffer at the given rate and depth and returns the finished file. The writer is
    // destroyed on return, which completes the header and closes the stream before the caller can
    // open the file. A failed creation is reported as a test failure, yet the path is still
    // returned.
    juce::File writeAudio (const juce::String& name, Format format, const juce::AudioBuffer<float>& buffer,
                           double rate = 44100.0, int bits = 24)
    {
        auto file = fixture (name);
        std::unique_ptr<juce::AudioFormat> audioFormat;
        int quality = 0;

        switch (format)
        {
            case Format::wav:  audioFormat = std::make_unique<juce::WavAudioFormat>(); break;
            case Format::aiff: audioFormat = std::make_unique<juce::AiffAudioFormat>(); break;
            case Format::flac: audioFormat = std::make_unique<juce::FlacAudioFormat>(); break;
            case Format::ogg:
                audioFormat = std::make_unique<juce::OggVorbisAudioFormat>();
                // The last entry of the list is the highest bit rate, which keeps the codec's own
                // traces low.
                quality = audioFormat->getQualityOptions().size() - 1;
                // Replaces whatever depth the caller asked for; for this format the argument has
                // no effect.
                bits = 16;
                break;
        }

        auto stream = std::make_unique<juce::FileOutputStream> (file);
        EXPECT_TRUE (stream->openedOk());
        std::unique_ptr<juce::AudioFormatWriter> writer (
            audioFormat->createWriterFor (stream.get(), rate, (unsigned int) buffer.getNumChannels(), bits, {}, quality));
        EXPECT_NE (writer, nullptr) << name;

        if (writer != nullptr)
        {
            // A writer that was created owns the stream and deletes it, so the unique_ptr has to
            // let go. After a failure the ownership stays here, which is why the release waits for
            // the null check.
            stream.release();
            writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
        }

        return file;
    }

    // Puts the given bytes in the file as they are, with nothing checked, so that damaged and
    // invented headers can be tested.
    juce::File writeBytes (const juce::String& name, const void* data, std::size_t size)
    {
        auto file = fixture (name);
        file.replaceWithData (data, size);
        return file;
    }

    juce::File writeBytes (const juce::String& name, const std::vector<uint8_t>& bytes)
    {
        return writeBytes (name, bytes.data(), bytes.size());
    }

    // A frequency in the unit in which the program stores partials, as a multiple of the reference
    // frequency.
    float ratioOf (double frequency) { return (float) (frequency / referenceFrequency); }

    // The log written since `before` (a length of the whole log).
    juce::String logSince (int before)
    {
        // Counts in characters of the log as read into a String, so `before` has to come from the
        // length of such a string, not from the size of the file in bytes.
        return testsupport::readLog().substring (before);
    }

    // Marks the spectrum picture, so that a test can tell whether it was
    // redrawn.
    void markPicture (Kestrin& k)
    {
        // One opaque pixel is enough, since a redraw replaces it. With full alpha the colour reads
        // back exactly; a translucent one could be rounded when stored with premultiplied alpha.
        k.spectrumImage.setPixelAt (3, 4, juce::Colour (0xff123456));
    }

    bool pictureIsMarked (const Kestrin& k)
    {
        return k.spectrumImage.getPixelAt (3, 4).getARGB() == 0xff123456;
    }

    // An import of `file` that must not happen: the program, the selected
    // partial, the envelope scroll and the picture stay as they were, and the
    // log holds only the import's own line and `logLine` (without the prefix)
    // when one is given.
    void expectNotImported (const juce::File& file, const juce::String& logLine = {})
    {
        auto processor = std::make_unique<Kestrin>();   // several megabytes: never on the stack

        Kestrin& k = *processor;
        // Neither value is 0, the value that an imported sound gives both of them, so a reset
        // would show in the checks below.
        k.selectedPartial = 9;
        k.envelopeScroll = 2.0f;
        markPicture (k);
        // A copy on the heap, taken right before the import, against which the whole program is
        // compared afterwards.
        const auto before = std::make_unique<ProgramData> (k.program);
        const int logBefore = testsupport::readLog().length();

        {
            // The inner block ends the watchdog together with the import, so the comparisons that
            // follow are not timed.
            const testsupport::Watchdog watchdog ("the import of " + file.getFileName());
            k.importFile (file);
        }

        // Compares everything at once: a refusal that comes after part of the program was written
        // would fail here, whichever field was touched.
        EXPECT_TRUE (sameProgram (k.program, *before));
        EXPECT_EQ (k.selectedPartial, 9);
        EXPECT_EQ (k.envelopeScroll, 2.0f);
        EXPECT_TRUE (pictureIsMarked (k));
        // Compares the complete new text of the log, so an extra line fails as surely as a missing
        // one. Without `logLine` the import has to stay silent after its scanning line.
        EXPECT_EQ (logSince (logBefore), "Kestrin> Plugin: Scanning file " + file.getFullPathName() + "...\r\n"
                                             + (logLine.isEmpty() ? juce::String() : "Kestrin> " + logLine + "\r\n"));
    }

    //==========================================================================
    // Picture fixtures.

    juce::File writeImage (const juce::String& name, juce::ImageFileFormat& format, const juce::Image& image)
    {
        auto file = fixture (name);
        // Closed when the function returns, so the caller gets a file that is fully written.
        juce::FileOutputStream out (file);
        EXPECT_TRUE (format.writeImageToStream (image, out));
        return file;
    }

    juce::Image gradient (int width, int height)
    {
        // Red follows the column, green the row and blue both, so that a swapped or shifted axis
        // shows. Columns 251 apart share their red, but their blue differs by 7 * 251 = 1757,
        // which is 221 modulo 256. Green holds the row as a byte and repeats in pictures of more
        // than 256 rows.
        juce::Image image (juce::Image::RGB, width, height, true);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                image.setPixelAt (x, y, juce::Colour ((juce::uint8) (x % 251), (juce::uint8) y, (juce::uint8) ((x * 7 + y * 3) % 256)));
        return image;
    }

    // A 512 x 256 picture of at most 256 colours, so that an 8-bit file can hold it.
    bmpbytes::Rgb paletted (int x, int y)
    {
        // All three channels derive from this one number between 0 and 255, which is what limits
        // the picture to 256 colours. Three neighbouring columns share a value, and each row
        // shifts it by 5.
        const int i = (x / 3 + y * 5) % 256;
        return { (uint8_t) i, (uint8_t) (255 - i), (uint8_t) ((i * 37) % 256) };
    }
}

//==============================================================================
TEST (AudioFileImport, EachFormatTurnsASineIntoOnePartial)
{
    struct Case { Format format; const char* extension; int bits; };
    // Two seconds of sound, long enough to leave a steady middle between the two fades of 8,192
    // samples.
    const auto sine = sound (88200, 44100.0, { { 440.0, 0.6 } });

    for (const Case c : { Case { Format::wav, ".wav", 16 }, Case { Format::wav, ".wav", 24 }, Case { Format::wav, ".wav", 32 },
                          Case { Format::wav, ".bwf", 24 }, Case { Format::wav, ".WAV", 16 },
                          Case { Format::aiff, ".aiff", 16 }, Case { Format::aiff, ".aif", 24 }, Case { Format::aiff, ".AIFF", 24 },
                          Case { Format::flac, ".flac", 16 }, Case { Format::flac, ".Flac", 24 },
                          Case { Format::ogg, ".ogg", 16 }, Case { Format::ogg, ".OGG", 16 } })
    {
        SCOPED_TRACE (testing::Message() << c.extension << " at " << c.bits << " bits");
        // The extension goes into the name as spelled in the case, so upper and mixed case have to
        // be recognised too.
        const auto file = writeAudio (juce::String ("sine-") + juce::String (c.bits) + c.extension, c.format, sine, 44100.0, c.bits);

        auto processor = std::make_unique<Kestrin>();   // several megabytes: never on the stack

        Kestrin& k = *processor;
        // The values that an imported sound must reset: the partial and the scroll go to 0, and
        // the marked pixel disappears with the redraw.
        k.selectedPartial = 17;
        k.envelopeScroll = 3.5f;
        markPicture (k);
        const int logBefore = testsupport::readLog().length();

        k.importFile (file);

        EXPECT_EQ (logSince (logBefore), "Kestrin> Plugin: Scanning file " + file.getFullPathName() + "...\r\n");
        // The division drops its fraction: 172.27 becomes 172.
        EXPECT_EQ (k.program.frameLength[groupA], 172);   // 88,200 / 512
        EXPECT_EQ (k.selectedPartial, 0);
        EXPECT_EQ (k.envelopeScroll, 0.0f);
        EXPECT_FALSE (pictureIsMarked (k));

        // The lossy codec leaves faint traces of its own around the tone
        // (some 60 dB down), which the analysis finds too.
        const int count = k.program.partialCount[groupA];
        ASSERT_GE (count, 1);
        // The lossless formats must give exactly the one tone; for Ogg further partials are
        // allowed, but they have to be faint, as the loop below checks.
        if (c.format != Format::ogg)
        {
            ASSERT_EQ (count, 1);
        }

        // Index of the loud partial, -1 until one is found. The search does not assume index 0,
        // because a faint trace at a lower frequency is sorted ahead of the tone.
        int tone = -1;
        for (int p = 0; p < count; ++p)
        {
            float loudest = 0.0f;
            // The peak over all frames, so a partial that sounds for a short time only is judged
            // by its loudest moment.
            for (int f = 0; f < numFrames; ++f)
                loudest = std::max (loudest, k.program.partials[p].frameAmplitude[f][groupA]);

            if (loudest > 0.1f)
            {
                // Fails when an earlier partial was already loud, since `tone` then holds its
                // index instead of -1.
                EXPECT_EQ (tone, -1) << "a second loud partial";
                tone = p;
            }
            else
            {
                // Nothing may lie between the two limits: a partial is either above 0.1 or below
                // 0.001, some 52 dB under the expected 0.42 of the tone.
                EXPECT_LT (loudest, 0.001f);
            }
        }

        // Guards the indexing below; with no loud partial, `tone` would still be -1.
        ASSERT_GE (tone, 0);
        EXPECT_NEAR (k.program.partials[tone].ratio[groupA], ratioOf (440.0), 0.005f);

        // Blackman's coherent gain on a normalised sine.
        EXPECT_NEAR (k.program.partials[tone].frameAmplitude[256][groupA], 0.42f, 0.02f);
    }
}

// Names, contents and lengths that must all be refused in silence. The first group holds a real
// WAV under names that do not announce one, the second holds junk under the names of sounds.
TEST (AudioFileImport, FilesThatAreNotReadLeaveEverythingAsItWas)
{
    const auto sine = sound (70000, 44100.0, { { 440.0, 0.6 } });
    const auto wav = writeAudio ("real.wav", Format::wav, sine);
    juce::MemoryBlock wavBytes;
    ASSERT_TRUE (wav.loadFileAsData (wavBytes));
    // Starts like a WAV file, with a RIFF size of 16 and the WAVE tag, but has no format chunk.
    // The size used below includes the terminating zero of the literal.
    const char junk[] = "RIFF\x10\0\0\0WAVEnot really a wave file at all";

    // A null `data` stands for a file that is not written at all. "cut.wav" keeps 30 bytes, fewer
    // than the 44 that even the shortest WAV header with its format and data chunks takes.
    struct Case { const char* name; const void* data; std::size_t size; };

    for (const Case c : { Case { "sound.mp3", wavBytes.getData(), wavBytes.getSize() },
                          Case { "sound.jpeg", wavBytes.getData(), wavBytes.getSize() },
                          Case { "sound.tif", wavBytes.getData(), wavBytes.getSize() },
                          Case { "sound", wavBytes.getData(), wavBytes.getSize() },
                          Case { "sound.flac", wavBytes.getData(), wavBytes.getSize() },   // the content is not examined
                          Case { "junk.wav", junk, sizeof (junk) },
                          Case { "junk.aif", junk, sizeof (junk) },
                          Case { "junk.ogg", junk, sizeof (junk) },
                          Case { "junk.flac", junk, sizeof (junk) },
                          Case { "empty.wav", "", 0 },
                          Case { "cut.wav", wavBytes.getData(), 30 },
                          Case { "missing.wav", nullptr, 0 } })
    {
        SCOPED_TRACE (c.name);
        auto file = fixture (c.name);
        // fixture() has deleted any older file, so skipping the write leaves a path to nothing.
        if (c.data != nullptr)
            file.replaceWithData (c.data, c.size);

        expectNotImported (file);
    }
}

// Finding nothing counts as a successful import: the group is emptied, its frame length and loop
// are set and the view is reset, in contrast to a refused file, which changes nothing.
TEST (AudioFileImport, SilenceFindsNoPartialsButStillWritesTheGroup)
{
    juce::AudioBuffer<float> silence (1, 1000);
    silence.clear();
    const auto file = writeAudio ("silence.wav", Format::wav, silence);

    auto processor = std::make_unique<Kestrin>();   // several megabytes: never on the stack

    Kestrin& k = *processor;
    k.selectedPartial = 4;
    markPicture (k);
    k.importFile (file);

    EXPECT_EQ (k.program.partialCount[groupA], 0);
    // 1,000 / 512 would give 1; the frame length does not go below 128.
    EXPECT_EQ (k.program.frameLength[groupA], 128);
    EXPECT_EQ (k.program.frameLoopStart[groupA], 0);
    EXPECT_EQ (k.program.frameLoopEnd[groupA], 511);
    EXPECT_EQ (k.selectedPartial, 0);
    EXPECT_FALSE (pictureIsMarked (k));

    // Looks at every partial, although the count is 0: the frames behind an empty count have to be
    // zeroed as well, not just hidden by it.
    for (int p = 0; p < numPartials; ++p)
        for (int f : { 0, 300, 511 })
            EXPECT_EQ (k.program.partials[p].frameAmplitude[f][groupA], 0.0f);
}

// The frame length is the number of samples divided by 512, rounded down and at least 128. 1,000
// samples give 1 and are raised to 128, 65,536 give exactly 128, and 441,000 give 861.3, so 861.
TEST (AudioFileImport, TheFrameLengthFollowsTheFileLength)
{
    struct Case { int length; int frameLength; };

    for (const Case c : { Case { 1000, 128 }, Case { 65536, 128 }, Case { 441000, 861 } })
    {
        // The fade shrinks with the sound: 250 samples at each end for 1,000, so that the tone
        // still has a steady part, and 8,192 for the two longer ones.
        const auto file = writeAudio ("length-" + juce::String (c.length) + ".wav", Format::wav,
                                      sound (c.length, 44100.0, { { 1000.0, 0.5 } }, std::min (c.length / 4, 8192)));
        auto processor = std::make_unique<Kestrin>();   // several megabytes: never on the stack
        Kestrin& k = *processor;
        k.importFile (file);
        EXPECT_EQ (k.program.frameLength[groupA], c.frameLength) << c.length << " samples";
    }
}

TEST (AudioFileImport, AQuietFileIsLiftedByTheNormalisationFloorOnly)
{
    // Peaks of 0.005 and 0.5 of full scale: the quiet file is multiplied
    // by 100 and so ends at half the level of the loud one.
    float level[2] {};
    int i = 0;

    for (double peak : { 0.005, 0.5 })
    {
        // At 16 bits a peak of 0.005 would span only about 164 steps; 32 bits keep the quiet
        // sine's shape, so the two levels differ by their gain alone.
        const auto file = writeAudio ("peak-" + juce::String (peak) + ".wav", Format::wav,
                                      sound (88200, 44100.0, { { 440.0, peak } }), 44100.0, 32);
        auto processor = std::make_unique<Kestrin>();   // several megabytes: never on the stack
        Kestrin& k = *processor;
        k.importFile (file);
        // Has to stop the test on failure, since the next line reads partial 0 as the tone.
        ASSERT_EQ (k.program.partialCount[groupA], 1);
        level[i++] = k.program.partials[0].frameAmplitude[256][groupA];
    }

    // The gain is limited to 100: 0.005 * 100 reaches 0.5, while 0.5 * 2 reaches 1.0, so the ratio
    // is 0.5. Without that limit both files would end at the same level and the ratio would be 1.
    EXPECT_NEAR (level[0] / level[1], 0.5f, 0.01f);
}

// The second channel holds another frequency and is much louder. If the channels were mixed there
// would be two partials, and if the wrong one were read the ratio would be that of 3,000 Hz.
TEST (AudioFileImport, AStereoFileIsAnalysedFromItsFirstChannel)
{
    const auto left = sound (88200, 44100.0, { { 440.0, 0.2 } });
    const auto right = sound (88200, 44100.0, { { 3000.0, 0.9 } });
    juce::AudioBuffer<float> stereo (2, 88200);
    stereo.copyFrom (0, 0, left, 0, 0, 88200);
    stereo.copyFrom (1, 0, right, 0, 0, 88200);

    auto processor = std::make_unique<Kestrin>();   // several megabytes: never on the stack

    Kestrin& k = *processor;
    k.importFile (writeAudio ("stereo.wav", Format::wav, stereo));

    ASSERT_EQ (k.program.partialCount[groupA], 1);
    EXPECT_NEAR (k.program.partials[0].ratio[groupA], ratioOf (440.0), 0.005f);
}

TEST (AudioFileImport, LinkedGroupsGetTheSameDataAndKeepTheirOwnPans)
{
    // 1,500 Hz from the start, 500 Hz later: found in that order, swapped by
    // the sort, each group's pans going with its partials.
    const auto file = writeAudio ("two-tones.flac", Format::flac,
                                  sound (262144, 44100.0, { { 1500.0, 0.4 }, { 500.0, 0.4, 131072, 131072 } }));
    auto processor = std::make_unique<Kestrin>();   // several megabytes: never on the stack
    Kestrin& k = *processor;
    // With the link on, the import writes both groups, whichever one is selected.
    k.groupLink = 1;
    k.selectedGroup = groupB;
    // Gives every partial a pan of its own in each group, so that a moved pan can be traced to
    // where it came from. Multiples of 1/512 are exact in a float, hence the checks for equality
    // further down.
    for (int p = 0; p < numPartials; ++p)
    {
        k.program.partials[p].pan[groupA] = (float) p / 512.0f;
        k.program.partials[p].pan[groupB] = 1.0f - (float) p / 512.0f;
    }

    k.importFile (file);

    for (int g : { groupA, groupB })
    {
        ASSERT_EQ (k.program.partialCount[g], 2);
        EXPECT_NEAR (k.program.partials[0].ratio[g], ratioOf (500.0), 0.005f);
        EXPECT_NEAR (k.program.partials[1].ratio[g], ratioOf (1500.0), 0.005f);
        // 262,144 / 512, without a remainder.
        EXPECT_EQ (k.program.frameLength[g], 512);
        EXPECT_EQ (k.program.frameLoopEnd[g], 511);
    }

    // The 500 Hz tone was found second, as partial 1, and is now partial 0, so it brings along the
    // pan 1/512 of group A and 1 - 1/512 of group B. The 1,500 Hz tone takes the pans of the old
    // partial 0 to place 1.
    EXPECT_EQ (k.program.partials[0].pan[groupA], 1.0f / 512.0f);
    EXPECT_EQ (k.program.partials[1].pan[groupA], 0.0f);
    EXPECT_EQ (k.program.partials[0].pan[groupB], 1.0f - 1.0f / 512.0f);
    EXPECT_EQ (k.program.partials[1].pan[groupB], 1.0f);

    // Amplitudes and deviations must agree in every frame, beyond the two partials in use as well.
    for (int p = 0; p < numPartials; ++p)
        for (int f = 0; f < numFrames; ++f)
        {
            ASSERT_EQ (k.program.partials[p].frameAmplitude[f][groupA], k.program.partials[p].frameAmplitude[f][groupB]);
            ASSERT_EQ (k.program.partials[p].frameDeviation[f][groupA], k.program.partials[p].frameDeviation[f][groupB]);
        }

    // Writing both groups must not move the selection to the other one.
    EXPECT_EQ (k.selectedGroup, groupB);
}

// The link is left as a fresh processor has it. Group B is selected, so group A must come through
// with its count, frame length, ratios and sampled amplitudes untouched.
TEST (AudioFileImport, AnUnlinkedImportWritesTheSelectedGroupOnly)
{
    const auto file = writeAudio ("one-group.aiff", Format::aiff, sound (88200, 44100.0, { { 880.0, 0.5 } }));
    auto processor = std::make_unique<Kestrin>();   // several megabytes: never on the stack
    Kestrin& k = *processor;
    k.selectedGroup = groupB;
    const auto before = std::make_unique<ProgramData> (k.program);

    k.importFile (file);

    EXPECT_EQ (k.program.partialCount[groupB], 1);
    EXPECT_EQ (k.program.partialCount[groupA], before->partialCount[groupA]);
    EXPECT_EQ (k.program.frameLength[groupA], before->frameLength[groupA]);

    for (int p = 0; p < numPartials; ++p)
    {
        EXPECT_EQ (k.program.partials[p].ratio[groupA], before->partials[p].ratio[groupA]);
        EXPECT_EQ (k.program.partials[p].frameAmplitude[100][groupA], before->partials[p].frameAmplitude[100][groupA]);
    }
}

// The length comes from the header alone, so the import has to limit what it holds by that claim
// and not by the size of the file, which is 108 bytes here.
TEST (AudioFileImport, AFileTooLongToHoldIsAnalysedFromItsStartUpToTheLimit)
{
    // A wave header that claims 2^31 - 8 samples, in a file of a few bytes.
    std::vector<uint8_t> bytes (44 + 64, 0);
    // RIFF files store their numbers with the lowest byte first; both lambdas write at a byte
    // offset inside the vector.
    const auto put32 = [&] (std::size_t at, uint32_t v) { for (int i = 0; i < 4; ++i) bytes[at + (std::size_t) i] = (uint8_t) (v >> (8 * i)); };
    const auto put16 = [&] (std::size_t at, uint32_t v) { bytes[at] = (uint8_t) v; bytes[at + 1] = (uint8_t) (v >> 8); };
    std::memcpy (bytes.data(), "RIFF", 4);
    put32 (4, 0xfffffff8u);
    std::memcpy (bytes.data() + 8, "WAVEfmt ", 8);
    put32 (16, 16);
    put16 (20, 1);        // PCM
    put16 (22, 1);        // mono
    put32 (24, 44100);
    // The byte rate, 44,100 frames of 2 bytes each; the frame size of 2 and the depth of 16 bits
    // in the next fields have to agree with it.
    put32 (28, 88200);
    put16 (32, 2);
    put16 (34, 16);
    std::memcpy (bytes.data() + 36, "data", 4);
    // 4294967280 bytes at 2 bytes per sample make the 2147483640 samples that the log line names.
    put32 (40, 0xfffffff0u);

    const auto file = writeBytes ("claims-too-much.wav", bytes);
    auto processor = std::make_unique<Kestrin>();   // several megabytes: never on the stack
    Kestrin& k = *processor;
    const int logBefore = testsupport::readLog().length();

    k.importFile (file);

    EXPECT_EQ (logSince (logBefore),
               "Kestrin> Plugin: Scanning file " + file.getFullPathName() + "...\r\n"
               "Kestrin> Plugin: File too long (2147483640 samples), analysing its first 33554432 samples\r\n");
    // 33554432 / 512 = 65536 samples per frame. The 64 bytes of sound that the file does hold are
    // zeros, so no partial is found.
    EXPECT_EQ (k.program.frameLength[groupA], longestAnalysedLength / 512);
    EXPECT_EQ (k.program.partialCount[groupA], 0);
}

// Calls the sort directly, without an import. The order 3.0, 1.5, 2.0 has to become 1.5, 2.0, 3.0.
TEST (AudioFileImport, SortPartialsByRatioSortsTheSelectedGroup)
{
    auto processor = std::make_unique<Kestrin>();   // several megabytes: never on the stack
    Kestrin& k = *processor;
    k.selectedGroup = groupB;
    k.program.partialCount[groupB] = 3;
    k.program.partials[0].ratio[groupB] = 3.0f;
    k.program.partials[1].ratio[groupB] = 1.5f;
    k.program.partials[2].ratio[groupB] = 2.0f;
    // Marks the partial with the lowest ratio, which has to carry this pan from place 1 to place
    // 0.
    k.program.partials[1].pan[groupB] = 0.1f;

    k.sortPartialsByRatio();

    EXPECT_EQ (k.program.partials[0].ratio[groupB], 1.5f);
    EXPECT_EQ (k.program.partials[0].pan[groupB], 0.1f);
    EXPECT_EQ (k.program.partials[1].ratio[groupB], 2.0f);
    EXPECT_EQ (k.program.partials[2].ratio[groupB], 3.0f);
    // Group A still has the value of a fresh program, so sorting group B moved only group B's side
    // of each partial.
    EXPECT_EQ (k.program.partials[0].ratio[groupA], 1.0f);
}

//==============================================================================
TEST (PictureImport, APngMapsColumnsToFramesAndRowsToPartials)
{
    // PNG loses nothing, so the pixels that were written can be compared exactly with what reached
    // the program.
    juce::PNGImageFormat png;
    const auto picture = gradient (512, 256);
    const auto file = writeImage ("gradient.png", png, picture);

    auto processor = std::make_unique<Kestrin>();   // several megabytes: never on the stack

    Kestrin& k = *processor;
    k.selectedPartial = 5;
    // Unlike a sound, a picture has no duration: the frame length and the selected partial must
    // keep the values planted here.
    k.program.frameLength[groupA] = 300;
    markPicture (k);
    const int logBefore = testsupport::readLog().length();

    k.importFile (file);

    EXPECT_EQ (logSince (logBefore), "Kestrin> Plugin: Scanning file " + file.getFullPathName() + "...\r\n");
    EXPECT_EQ (k.program.partialCount[groupA], 256);
    EXPECT_EQ (k.program.frameLength[groupA], 300);
    EXPECT_EQ (k.selectedPartial, 5);
    EXPECT_FALSE (pictureIsMarked (k));

    // At 512 x 256 the picture has one pixel for each frame of each partial, so no scaling blurs
    // the comparison.
    for (int m = 0; m < numPartials; ++m)
    {
        const Partial& p = k.program.partials[m];
        EXPECT_EQ (p.ratio[groupA], (float) (m + 1));
        EXPECT_EQ (p.amplitude[groupA], 1.0f);
        // The pans are drawn at random by the import, so only their range can be checked here.
        EXPECT_GE (p.pan[groupA], 0.0f);
        EXPECT_LE (p.pan[groupA], 1.0f);

        for (int f = 0; f < numFrames; ++f)
        {
            // Rows count from the top and partials from the bottom: partial 0 takes row 255,
            // partial 255 takes row 0.
            const auto c = picture.getPixelAt (f, 255 - m);
            const RgbPixel pixel { c.getRed(), c.getGreen(), c.getBlue() };
            // The amplitude falls with the number of the harmonic: partial 3, with ratio 4, gets a
            // quarter of its pixel's brightness.
            ASSERT_EQ (p.frameAmplitude[f][groupA], pixelBrightness (pixel) / (float) (m + 1)) << m << ", " << f;
            ASSERT_EQ (p.frameDeviation[f][groupA], pixelDeviation (pixel)) << m << ", " << f;
        }
    }
}

// The decoder has to be chosen from the bytes of the file: two of the four names announce the
// other format.
TEST (PictureImport, PicturesAreToldApartByTheirContent)
{
    // A JPEG of one colour, also when its name says PNG; a PNG named ".jpg".
    juce::JPEGImageFormat jpeg;
    jpeg.setQuality (1.0f);
    // Not cleared on creation, since the next line fills every pixel. One colour makes the result
    // independent of how 64 x 32 pixels are stretched over 512 frames and 256 partials.
    juce::Image flat (juce::Image::RGB, 64, 32, false);
    flat.clear (flat.getBounds(), juce::Colour (200, 100, 50));

    juce::PNGImageFormat png;

    for (const auto& file : { writeImage ("flat.jpg", jpeg, flat), writeImage ("flat-jpeg.png", jpeg, flat),
                              writeImage ("flat-png.jpg", png, flat), writeImage ("flat.PNG", png, flat) })
    {
        SCOPED_TRACE (file.getFileName());
        auto processor = std::make_unique<Kestrin>();   // several megabytes: never on the stack
        Kestrin& k = *processor;
        k.importFile (file);
        ASSERT_EQ (k.program.partialCount[groupA], 256);

        // Works out at (0.3 * 200 + 0.59 * 100 + 0.11 * 50) / 256, about 0.486.
        const float brightness = pixelBrightness ({ 200, 100, 50 });
        for (int m : { 0, 10, 255 })
            for (int f : { 0, 200, 511 })
            {
                // Compared with a tolerance because JPEG may shift a colour slightly even at the
                // best quality. The deviation is red minus green over 256, here (200 - 100) / 256.
                EXPECT_NEAR (k.program.partials[m].frameAmplitude[f][groupA], brightness / (float) (m + 1), 0.01f);
                EXPECT_NEAR (k.program.partials[m].frameDeviation[f][groupA], 100.0f / 256.0f, 0.02f);
            }
    }
}

// Pins down the two formulas with one channel at a time. Full red is 255 / 256 * 0.3 in brightness
// and 255 / 256 in deviation, green has the same deviation with the opposite sign, and blue adds
// brightness but no deviation.
TEST (PictureImport, PureRedAndGreenPixels)
{
    struct Case { bmpbytes::Rgb colour; float brightness; float deviation; };

    for (const Case c : { Case { { 255, 0, 0 }, 0.298828125f, 0.99609375f }, Case { { 0, 255, 0 }, 0.5876953f, -0.99609375f },
                          Case { { 0, 0, 255 }, 0.1095703f, 0.0f } })
    {
        bmpbytes::Layout l;
        // The lambda ignores its coordinates, so every pixel has the colour of the case.
        const auto file = writeBytes ("pixel.bmp", bmpbytes::make (l, [&] (int, int) { return c.colour; }));

        auto processor = std::make_unique<Kestrin>();   // several megabytes: never on the stack

        Kestrin& k = *processor;
        k.importFile (file);
        ASSERT_EQ (k.program.partialCount[groupA], 256);

        for (int m : { 0, 1, 127, 255 })
            for (int f : { 0, 511 })
            {
                // The green and blue values are rounded decimals, hence the tolerance; the
                // deviation 255 / 256 is exact in a float and is compared as such.
                EXPECT_NEAR (k.program.partials[m].frameAmplitude[f][groupA], c.brightness / (float) (m + 1), 1e-7f);
                EXPECT_EQ (k.program.partials[m].frameDeviation[f][groupA], c.deviation);
            }
    }
}

TEST (PictureImport, TheLastRowStoredInABmpFeedsPartial255)
{
    // Bottom-up: the last row in the file is the top row of the picture.
    bmpbytes::Layout l;
    l.width = 512;
    l.height = 256;
    const auto bytes = bmpbytes::make (l, [] (int, int y) { return y == 0 ? bmpbytes::Rgb { 255, 0, 0 } : bmpbytes::Rgb {}; });
    // A row takes 512 * 3 = 1536 bytes, a multiple of 4, so it has no padding and the last row
    // starts exactly that far from the end.
    const std::size_t lastRow = bytes.size() - 512 * 3;
    // BMP stores blue, green, red, so the third byte of a pixel is its red. This checks the
    // fixture itself before the import is judged by it.
    ASSERT_EQ (bytes[lastRow + 2], 255);

    auto processor = std::make_unique<Kestrin>();   // several megabytes: never on the stack

    Kestrin& k = *processor;
    k.importFile (writeBytes ("top-row.bmp", bytes));

    for (int f = 0; f < numFrames; ++f)
    {
        ASSERT_EQ (k.program.partials[255].frameAmplitude[f][groupA], 0.298828125f / 256.0f);
        ASSERT_EQ (k.program.partials[255].frameDeviation[f][groupA], 0.99609375f);
        // The neighbouring row is black: a picture read one row off, or upside down, would fail
        // here or on the next line.
        ASSERT_EQ (k.program.partials[254].frameAmplitude[f][groupA], 0.0f);
        ASSERT_EQ (k.program.partials[0].frameAmplitude[f][groupA], 0.0f);
    }
}

// The same picture in three depths and both row orders. The first case, 24 bits bottom-up, sets
// the program that the five others have to match byte for byte.
TEST (PictureImport, EveryBmpDepthGivesTheSameProgram)
{
    std::unique_ptr<ProgramData> first;

    struct Case { int bits; bool topDown; };

    for (const Case c : { Case { 24, false }, Case { 8, false }, Case { 32, false }, Case { 8, true }, Case { 24, true }, Case { 32, true } })
    {
        SCOPED_TRACE (testing::Message() << c.bits << " bits" << (c.topDown ? ", top-down" : ""));
        bmpbytes::Layout l;
        l.width = 512;
        l.height = 256;
        l.bitsPerPixel = c.bits;
        l.topDown = c.topDown;
        // Fills the spare byte of each 32-bit pixel with something other than 0, so the comparison
        // fails if that byte affects the result.
        l.fourthByte = 0x5a;

        auto processor = std::make_unique<Kestrin>();   // several megabytes: never on the stack

        Kestrin& k = *processor;
        // The byte comparison covers the pans, which the import draws at random. Without the same
        // seed before each import, equal pictures would give different programs.
        std::srand (77);   // the same pans every time
        k.importFile (writeBytes ("depth.bmp", bmpbytes::make (l, paletted)));
        ASSERT_EQ (k.program.partialCount[groupA], 256);

        if (first == nullptr)
            first = std::make_unique<ProgramData> (k.program);
        else
            EXPECT_TRUE (sameProgram (k.program, *first));
    }

    // And the picture went in: partial 255 is the top row.
    const auto top = paletted (7, 0);
    EXPECT_EQ (first->partials[255].frameAmplitude[7][groupA], pixelBrightness ({ top.r, top.g, top.b }) / 256.0f);
}

// A 40 x 30 picture has to be stretched over all frames and partials, and both groups must receive
// the same result.
TEST (PictureImport, LinkedGroupsGetIdenticalValues)
{
    juce::PNGImageFormat png;
    const auto file = writeImage ("linked.png", png, gradient (40, 30));

    auto processor = std::make_unique<Kestrin>();   // several megabytes: never on the stack

    Kestrin& k = *processor;
    k.groupLink = 1;
    k.importFile (file);

    for (int m = 0; m < numPartials; ++m)
    {
        const Partial& p = k.program.partials[m];
        // One random pan serves both groups here, whereas an imported sound lets each group keep
        // its own.
        ASSERT_EQ (p.pan[groupA], p.pan[groupB]);
        ASSERT_EQ (p.ratio[groupB], (float) (m + 1));
        ASSERT_EQ (p.amplitude[groupB], 1.0f);
        for (int f = 0; f < numFrames; ++f)
        {
            ASSERT_EQ (p.frameAmplitude[f][groupA], p.frameAmplitude[f][groupB]);
            ASSERT_EQ (p.frameDeviation[f][groupA], p.frameDeviation[f][groupB]);
        }
    }

    EXPECT_EQ (k.program.partialCount[groupB], 256);
}

TEST (PictureImport, PicturesThatCannotBeReadLeaveEverythingAsItWas)
{
    juce::PNGImageFormat png;
    juce::MemoryOutputStream pngStream;
    ASSERT_TRUE (png.writeImageToStream (gradient (64, 48), pngStream));
    const auto pngBytes = pngStream.getMemoryBlock();
    const auto* pngData = static_cast<const uint8_t*> (pngBytes.getData());

    // Damaged after the header: every eighth byte flipped.
    std::vector<uint8_t> flipped (pngData, pngData + pngBytes.getSize());
    // The first 60 bytes stay whole, and with them the signature and the header chunk, which end
    // at byte 33. The reader therefore accepts the size and meets the damage later.
    for (std::size_t i = 60; i < flipped.size(); i += 7)
        flipped[i] ^= 0x55;

    // A PNG that claims 100,000 x 100,000 pixels, its header checksum right.
    std::vector<uint8_t> huge (pngData, pngData + 33);
    for (int i = 0; i < 2; ++i)
        for (int b = 0; b < 4; ++b)
            huge[16 + (std::size_t) (4 * i + b)] = (uint8_t) (100000u >> (24 - 8 * b));
    // A PNG checksum covers the type and the data of a chunk but not its length: 4 + 13 = 17 bytes
    // from offset 12. With the old checksum the file would be refused as damaged, and its size
    // would not be put to the test.
    const uLong crc = crc32 (0, huge.data() + 12, 17);
    for (int b = 0; b < 4; ++b)
        huge[29 + (std::size_t) b] = (uint8_t) (crc >> (24 - 8 * b));
    huge.insert (huge.end(), pngData + 33, pngData + pngBytes.getSize());

    // Start marker, a complete JFIF segment of 16 bytes and the end marker: well formed as far as
    // it goes, but without any image in it.
    const std::vector<uint8_t> jpegJunk { 0xff, 0xd8, 0xff, 0xe0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0, 0xff, 0xd9 };

    bmpbytes::Layout l;
    l.width = 20;
    l.height = 10;
    auto bmp = bmpbytes::make (l, paletted);
    auto bmpCut = bmp;
    // Only the last byte is gone, so header and sizes are still right and the pixel data is one
    // byte short.
    bmpCut.resize (bmp.size() - 1);
    auto bmpNoWidth = bmp;
    bmpbytes::put32 (bmpNoWidth, bmpbytes::fieldWidth, 0);
    auto bmpNoHeight = bmp;
    bmpbytes::put32 (bmpNoHeight, bmpbytes::fieldHeight, 0);
    auto bmpHuge = bmp;
    // 40,000 x 40,000 is 1.6 billion pixels, claimed by a file that holds 200.
    bmpbytes::put32 (bmpHuge, bmpbytes::fieldWidth, 40000);
    bmpbytes::put32 (bmpHuge, bmpbytes::fieldHeight, 40000);

    const std::vector<uint8_t> text { 'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e' };

    struct Case { const char* name; std::vector<uint8_t> bytes; };
    const Case cases[] = {
        { "cut-header.png", std::vector<uint8_t> (pngData, pngData + 20) },
        { "cut-middle.png", std::vector<uint8_t> (pngData, pngData + pngBytes.getSize() / 2) },
        { "flipped.png", flipped },
        { "huge.png", huge },
        { "text.png", text },
        { "junk.jpg", jpegJunk },
        { "cut.jpg", std::vector<uint8_t> (jpegJunk.begin(), jpegJunk.begin() + 4) },
        { "empty.jpg", {} },
        { "cut.bmp", bmpCut },
        { "no-width.bmp", bmpNoWidth },
        { "no-height.bmp", bmpNoHeight },
        { "huge.bmp", bmpHuge },
        { "text.bmp", text },
    };

    // Each case gets a fresh processor, so a change made by one file cannot hide behind that of
    // another.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = writeBytes (c.name, c.bytes);

        auto processor = std::make_unique<Kestrin>();   // several megabytes: never on the stack

        Kestrin& k = *processor;
        markPicture (k);
        const auto before = std::make_unique<ProgramData> (k.program);
        const int logBefore = testsupport::readLog().length();

        k.importFile (file);

        EXPECT_TRUE (sameProgram (k.program, *before));
        EXPECT_TRUE (pictureIsMarked (k));
        EXPECT_EQ (logSince (logBefore), "Kestrin> Plugin: Scanning file " + file.getFullPathName() + "...\r\n");
    }

    auto processor = std::make_unique<Kestrin>();   // several megabytes: never on the stack

    Kestrin& k = *processor;
    const auto before = std::make_unique<ProgramData> (k.program);
    // fixture() only names the file and deletes an older one, so there is nothing to open.
    k.importFile (fixture ("missing.png"));
    EXPECT_TRUE (sameProgram (k.program, *before));
}

TEST (PictureImport, ADamagedJpegNeverEndsTheProcess)
{
    // Damage inside the compressed data decodes to wrong pixels rather than
    // failing; either way the import finishes and the program is whole.
    juce::JPEGImageFormat jpeg;
    juce::MemoryOutputStream out;
    ASSERT_TRUE (jpeg.writeImageToStream (gradient (64, 48), out));
    const auto block = out.getMemoryBlock();
    const auto* data = static_cast<const uint8_t*> (block.getData());

    for (std::size_t step : { 3, 11, 29 })
    {
        std::vector<uint8_t> bytes (data, data + block.getSize());
        // Starts at byte 2 to keep the two bytes of the start marker, by which the file is still
        // recognised as a JPEG.
        for (std::size_t i = 2; i < bytes.size(); i += step)
            bytes[i] ^= 0x55;

        // The whole file, its first half and its first 200 bytes. No cut may exceed the size of
        // `bytes`, because writeBytes reads that many bytes straight from its memory.
        for (std::size_t cut : { bytes.size(), bytes.size() / 2, (std::size_t) 200 })
        {
            auto processor = std::make_unique<Kestrin>();   // several megabytes: never on the stack
            Kestrin& k = *processor;
            const auto before = std::make_unique<ProgramData> (k.program);
            k.importFile (writeBytes ("damaged.jpg", bytes.data(), cut));
            // Accepts both outcomes but nothing in between: either no byte of the program changed
            // or the picture was imported and set all 256 partials.
            EXPECT_TRUE (sameProgram (k.program, *before) || k.program.partialCount[groupA] == 256);
        }
    }
}

// A header whose sample rate is 0 (or negative, or below 1 Hz in an AIFF's
// extended float), a WAV whose frames hold 0 bytes (4-bit samples in one
// channel) or a file without a channel is not imported: the program, the
// selected partial and the picture stay as they were, with only the log line.
TEST (AudioFileImport, HeadersWithoutARateOrAFrameSizeAreRejected)
{
    const auto sine = sound (70000, 44100.0, { { 440.0, 0.6 } });
    juce::MemoryBlock wav, aiff;
    ASSERT_TRUE (writeAudio ("rate.wav", Format::wav, sine, 44100.0, 16).loadFileAsData (wav));
    ASSERT_TRUE (writeAudio ("rate.aiff", Format::aiff, sine, 44100.0, 16).loadFileAsData (aiff));

    // Overwrites a few bytes in a copy and leaves the original for the next case. The offset plus
    // the number of bytes has to lie inside the block.
    auto patched = [] (const juce::MemoryBlock& original, std::size_t offset, std::vector<uint8_t> bytes)
    {
        juce::MemoryBlock copy (original);
        std::memcpy (static_cast<uint8_t*> (copy.getData()) + offset, bytes.data(), bytes.size());
        return copy;
    };

    // Finds the first place where the four letters occur and returns its offset. 0 means not
    // found: it cannot be a real hit, as the files begin with their container's own tag.
    auto findChunk = [] (const juce::MemoryBlock& block, const char* name)
    {
        const auto* data = static_cast<const char*> (block.getData());
        for (std::size_t i = 0; i + 4 <= block.getSize(); ++i)
            if (std::memcmp (data + i, name, 4) == 0)
                return i;
        return (std::size_t) 0;
    };

    const auto wavFmt = findChunk (wav, "fmt ");
    const auto aiffComm = findChunk (aiff, "COMM");
    ASSERT_GT (wavFmt, 0u);
    ASSERT_GT (aiffComm, 0u);

    struct Case { const char* name; juce::MemoryBlock bytes; };
    // Offsets count from the chunk's name. In "fmt " the channels are at 10, the rate at 12 and
    // the sample size at 22; in "COMM" the channels are at 8 and the ten-byte rate at 16. One
    // channel of 4 bits gives 4 / 8 = 0 bytes per frame in whole numbers.
    const Case cases[] = {
        { "rate-zero.wav", patched (wav, wavFmt + 12, { 0, 0, 0, 0 }) },
        { "rate-negative.wav", patched (wav, wavFmt + 12, { 0, 0, 0, 0x80 }) },
        { "no-channel.wav", patched (wav, wavFmt + 10, { 0, 0 }) },
        { "bits-four.wav", patched (wav, wavFmt + 22, { 4, 0 }) },
        { "rate-zero.aiff", patched (aiff, aiffComm + 16, { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 }) },
        { "rate-tiny.aiff", patched (aiff, aiffComm + 16, { 0x3f, 0xff, 0x80, 0, 0, 0, 0, 0, 0, 0 }) },
        { "no-channel.aiff", patched (aiff, aiffComm + 8, { 0, 0 }) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        expectNotImported (writeBytes (c.name, c.bytes.getData(), c.bytes.getSize()));
    }

    // The unpatched files are imported.
    for (const auto* name : { "rate.wav", "rate.aiff" })
    {
        // Shows that the patch alone caused the refusals: the same two files, untouched on disk,
        // import as one tone.
        auto processor = std::make_unique<Kestrin>();
        processor->importFile (fixtureFolder().getChildFile (name));
        EXPECT_EQ (processor->program.partialCount[groupA], 1) << name;
    }
}

// Headers that the framework's WAV and AIFF readers accept but cannot read:
// frames larger than the readers' buffer of 5,760 bytes (read 0 frames per
// turn, for ever), AIFF frames of 0 bytes (a division by zero), sample sizes
// that they do not convert (silence or garbage in place of the sound), and a
// WAV whose frame size comes from its byte rate and does not match its
// channels and sample size. None is imported and none may hold the import:
// each leaves the program as it was, with a line in the log.
TEST (AudioFileImport, HeadersWhoseSamplesTheReaderCannotReadAreRefusedWithALogLine)
{
    using audiobytes::Aiff;
    using audiobytes::Wav;

    // Starts from a valid small file and lets the case alter its header. The sizes are set before
    // `change` runs, so a case can override them.
    const auto wav = [] (auto change) { Wav w; w.dataBytes = 2000; change (w); return audiobytes::make (w); };
    const auto aiff = [] (auto change) { Aiff a; a.frames = 1000; a.soundBytes = 2000; change (a); return audiobytes::make (a); };
    const juce::String cannot = "Plugin: Cannot read the file's samples: ";
    const juce::String left = "; program left as it was";

    struct Case { const char* name; std::vector<uint8_t> bytes; juce::String logLine; };
    // The log shows the numbers as the reader holds them. The sample size 0xf718 is a signed
    // 16-bit field, -2280, which as an unsigned 32-bit number is 4294965016.
    const Case cases[] = {
        { "samples-of-0xF718-bits.aif", audiobytes::aiffWithSamplesOf0xF718Bits(),
          cannot + "samples of 4294965016 bits" + left },
        { "samples-of-0xF718-bits-sound-first.aiff",
          aiff ([] (Aiff& a) { a.bitsPerSample = 0xf718; a.soundFirst = true; }),
          cannot + "samples of 4294965016 bits" + left },
        { "2000-channels-of-32-bits.wav", audiobytes::wavWith2000ChannelsOf32Bits(),
          cannot + "2000 channels of 32 bits make frames of 8000 bytes, more than 5760" + left },
        { "1441-channels-of-32-bits.wav",
          wav ([] (Wav& w) { w.channels = 1441; w.bitsPerSample = 32; w.dataBytesClaimed = 0x7ffffff0u; }),
          cannot + "1441 channels of 32 bits make frames of 5764 bytes, more than 5760" + left },
        { "2000-channels-of-24-bits.aiff",
          aiff ([] (Aiff& a) { a.channels = 2000; a.bitsPerSample = 24; a.soundBytesClaimed = 0x7ffffff0u; }),
          cannot + "2000 channels of 24 bits make frames of 6000 bytes, more than 5760" + left },
        { "65535-channels.wav",   // a signed field: 4294967295 channels to the reader
          wav ([] (Wav& w) { w.channels = 0xffff; w.bitsPerSample = 8; w.blockAlign = 1; w.dataBytesClaimed = 0x7ffffff0u; }),
          cannot + "4294967295 channels of 8 bits make frames of 4294967295 bytes, more than 5760" + left },
        { "samples-of-4-bits.aiff", aiff ([] (Aiff& a) { a.bitsPerSample = 4; a.soundFirst = true; }),
          cannot + "samples of 4 bits" + left },
        { "samples-of-12-bits.aiff", aiff ([] (Aiff& a) { a.bitsPerSample = 12; }),
          cannot + "samples of 12 bits" + left },
        { "samples-of-12-bits.wav", wav ([] (Wav& w) { w.channels = 2; w.bitsPerSample = 12; }),
          cannot + "samples of 12 bits" + left },
        { "float-samples-of-16-bits.wav", wav ([] (Wav& w) { w.format = 3; w.bitsPerSample = 16; }),
          cannot + "floating-point samples of 16 bits" + left },
        // A sample size field above 64: the reader takes the frame size from
        // the byte rate (half a gigabyte at 1 Hz) and makes the sample size
        // 24 bits of it.
        { "frames-from-the-byte-rate.wav",
          wav ([] (Wav& w) { w.bitsPerSample = 0xffff; w.sampleRate = 1; w.bytesPerSecond = 0x20000003u; w.blockAlign = 3;
                             // The frame size is 0x20000003 = 536870915 bytes at 1 Hz. Times 8
                             // that is 4294967320 bits, which wraps at 2^32 to 24, a depth that
                             // looks ordinary; this case is therefore refused for lack of
                             // progress, not for its sample size.
                             w.dataBytesClaimed = 0xfffffff0u; }),
          cannot + "the reader makes no progress" + left },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        expectNotImported (writeBytes (c.name, c.bytes), c.logLine);
    }

    // Frames of exactly 5,760 bytes fill the buffer and are read.
    for (const auto& [name, bytes] : { std::pair { "1440-channels-of-32-bits.wav",
                                                   wav ([] (Wav& w) { w.channels = 1440; w.bitsPerSample = 32; w.dataBytes = 5760 * 20; }) },
                                       std::pair { "1920-channels-of-24-bits.aiff",
                                                   aiff ([] (Aiff& a) { a.channels = 1920; a.bitsPerSample = 24; a.frames = 20; a.soundBytes = 5760 * 20; }) } })
    {
        // Both sit exactly on the limit: 1440 * 4 and 1920 * 3 are 5760. One channel more at 32
        // bits, 5764 bytes, is refused above.
        SCOPED_TRACE (name);
        auto processor = std::make_unique<Kestrin>();
        Kestrin& k = *processor;
        k.selectedPartial = 9;
        const int logBefore = testsupport::readLog().length();
        const auto file = writeBytes (name, bytes);

        {
            const testsupport::Watchdog watchdog ("the import of " + juce::String (name));
            k.importFile (file);
        }

        // Of the values checked here, this reset from 9 tells an import from a refusal. The 20
        // frames of sound are far too few for a longer frame, hence the minimum of 128 below.
        EXPECT_EQ (k.selectedPartial, 0);
        EXPECT_EQ (k.program.frameLength[groupA], 128);
        EXPECT_EQ (logSince (logBefore), "Kestrin> Plugin: Scanning file " + file.getFullPathName() + "...\r\n");
    }
}

// A FIFO under a sound's or a picture's name (opening it to read waits for a
// writer) is not read: the import returns at once and says why.
TEST (AudioFileImport, AFifoNamedLikeASoundOrAPictureIsNotWaitedOn)
{
    for (const char* name : { "pipe.wav", "pipe.flac", "pipe.png", "pipe.bmp" })
    {
        SCOPED_TRACE (name);
        const auto file = fixture (name);
        // Works only because fixture() removed any older file; mkfifo fails on a path that exists.
        ASSERT_EQ (mkfifo (file.getFullPathName().toRawUTF8(), 0600), 0);
        // Nobody writes to the FIFO, so an import that opened it would hang; the watchdog in
        // expectNotImported limits that wait.
        expectNotImported (file, "Plugin: Not a regular file, program left as it was");
        // Removed at once, so that nothing which later reads the folder can block on it.
        file.deleteFile();
    }
}
