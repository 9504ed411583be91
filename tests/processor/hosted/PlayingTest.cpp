// Playing the built VST 3 the way a host does: its parameters as a host lists
// them, sample-accurate notes, the sound of the default program and the host
// automation of its level.
#include "PluginHost.h"
#include "ParameterNames.h"
#include "ProgramData.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

namespace
{
    const auto& expectedNames = testsupport::parameterNames;

    constexpr double rate = 44100.0;

    // A function that returns a value cannot use ASSERT, so a failed load is only recorded here
    // and each caller checks the instance before using it.
    kestrinhost::LoadedPlugin loadKestrin (int blockSize = 512)
    {
        juce::String error;
        auto plugin = kestrinhost::loadVst3 (KESTRIN_VST3_PATH, rate, blockSize, error);
        EXPECT_NE (plugin.instance, nullptr) << error;
        return plugin;
    }

    // The request is taken by value, so a test can extend its own copy and play it again. This is
    // for renders that must succeed; tests that expect an error call render directly.
    juce::AudioBuffer<float> play (juce::AudioPluginInstance& instance, kestrinhost::RenderRequest request)
    {
        juce::String error;
        auto audio = kestrinhost::render (instance, request, error);
        EXPECT_TRUE (error.isEmpty()) << error;
        return audio;
    }

    // Magnitudes of the spectrum of x (a power-of-two length), Hann windowed.
    std::vector<double> spectrum (const float* x, int n)
    {
        // An in-place radix-2 FFT: windowed samples go in, are put into bit-reversed order and are
        // then combined in passes of doubling length. The bit reversal and the halving work only
        // when n is a power of two.
        std::vector<std::complex<double>> a ((size_t) n);

        for (int i = 0; i < n; ++i)
            a[(size_t) i] = x[i] * (0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * i / n));

        // j is kept equal to i with its bits reversed, by adding one from the top bit downwards.
        // For n = 8, i = 1, 2, 3 gives j = 4, 2, 6. Swapping only when i < j exchanges each pair
        // once; without that test the second visit would undo the first.
        for (int i = 1, j = 0; i < n; ++i)
        {
            int bit = n >> 1;
            for (; (j & bit) != 0; bit >>= 1)
                j ^= bit;
            j ^= bit;
            if (i < j)
                std::swap (a[(size_t) i], a[(size_t) j]);
        }

        // Each pass joins two neighbouring transforms of len / 2 points into one of len points,
        // until a single transform of n points is left.
        for (int len = 2; len <= n; len <<= 1)
        {
            const auto w = std::polar (1.0, -2.0 * juce::MathConstants<double>::pi / len);

            for (int i = 0; i < n; i += len)
            {
                std::complex<double> wk (1.0);

                for (int k = 0; k < len / 2; ++k, wk *= w)
                {
                    // Both inputs are read before either is overwritten, because the results go
                    // back into the same two places.
                    const auto u = a[(size_t) (i + k)], v = a[(size_t) (i + k + len / 2)] * wk;
                    a[(size_t) (i + k)] = u + v;
                    a[(size_t) (i + k + len / 2)] = u - v;
                }
            }
        }

        // The input is real, so the upper half of the spectrum mirrors the lower and is left out.
        // Bin k lies at k * rate / n Hz. The magnitudes are not scaled by n or by the window, so
        // only their positions and ratios mean something.
        std::vector<double> magnitude ((size_t) n / 2);
        for (size_t k = 0; k < magnitude.size(); ++k)
            magnitude[k] = std::abs (a[k]);
        return magnitude;
    }

    // Takes the times in seconds and measures the left channel only. From 0.8 to 1.1 is samples
    // 35280 to 48510; the range must lie within the audio.
    double rms (const juce::AudioBuffer<float>& audio, double from, double to)
    {
        const int a = (int) (from * rate), b = (int) (to * rate);
        return audio.getRMSLevel (0, a, b - a);
    }
}

TEST (HostedPlaying, TheHostListsTheEightyFourParametersWithIdsInTableOrder)
{
    const auto plugin = loadKestrin();
    ASSERT_NE (plugin.instance, nullptr);

    std::vector<juce::AudioProcessorParameter*> ours;

    for (auto* parameter : plugin.instance->getParameters())
    {
        const auto name = parameter->getName (1024);

        // The wrapper's own: hidden MIDI controller parameters and Bypass.
        if (name.startsWith ("MIDI CC ") || name == "Bypass")
            continue;

        ours.push_back (parameter);
    }

    // This has to stop the test on a mismatch, since the loop below uses the same index for the
    // table of names.
    ASSERT_EQ (ours.size(), 84u);

    for (size_t i = 0; i < ours.size(); ++i)
    {
        EXPECT_EQ (ours[i]->getName (1024), expectedNames[i]) << i;
        EXPECT_TRUE (ours[i]->isAutomatable()) << i;

        // Only the hosted parameter interface gives the ID. It is the index as decimal text, so
        // the parameter at index 11 must have the ID "11".
        auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (ours[i]);
        ASSERT_NE (hosted, nullptr);
        EXPECT_EQ (hosted->getParameterID(), juce::String ((int) i)) << expectedNames[i];
    }

    // 104 / 128 = 0.8125 and 0.25 are exact in a float, so these comparisons need no tolerance.
    EXPECT_EQ (ours[11]->getValue(), 104.0f / 128.0f);
    EXPECT_EQ (ours[11]->getCurrentValueAsText(), "0.8125");
    EXPECT_EQ (ours[0]->getValue(), 0.25f);
}

TEST (HostedPlaying, ANoteAtSampleTenLeavesTheFirstTenSamplesSilent)
{
    // The 4410 samples are a multiple of neither size: 68 blocks of 64 leave 58 samples and 8
    // blocks of 512 leave 314. The length check below therefore also covers a last, shorter block.
    for (int blockSize : { 64, 512 })
    {
        const auto plugin = loadKestrin (blockSize);
        ASSERT_NE (plugin.instance, nullptr);

        kestrinhost::RenderRequest request;
        request.blockSize = blockSize;
        request.length = 0.1;
        // Event times are in seconds, so the sample position is divided by the rate.
        request.midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 10.0 / rate);

        const auto audio = play (*plugin.instance, request);
        ASSERT_EQ (audio.getNumSamples(), 4410);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 10; ++i)
                ASSERT_EQ (audio.getSample (c, i), 0.0f) << "channel " << c << " sample " << i;

        // The left channel must sound within the 64 samples that start at the note, which catches
        // a note that is put off to a later block of 512. The right channel is only checked over
        // the whole render.
        EXPECT_GT (audio.getMagnitude (0, 10, 64), 0.01f) << blockSize;
        EXPECT_GT (audio.getRMSLevel (1, 0, 4410), 0.01f) << blockSize;
    }
}

TEST (HostedPlaying, TheDefaultProgramAtNoteSixtyHasItsStrongestLinesAtTheFirstThreeHarmonics)
{
    const auto plugin = loadKestrin();
    ASSERT_NE (plugin.instance, nullptr);

    kestrinhost::RenderRequest request;
    request.length = 1.5;
    request.midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0.0);

    // The analysis starts at 0.25 s, after the onset, and ends at sample 43793, well inside the
    // 66150 samples rendered.
    const auto audio = play (*plugin.instance, request);
    constexpr int n = 32768;
    const auto magnitude = spectrum (audio.getReadPointer (0, 11025), n);

    // The spectral peaks (local maxima), strongest first.
    std::vector<size_t> peaks;
    // Starting at bin 2 leaves out the lowest bins, where a constant offset would show. With > on
    // one side and >= on the other, two equal neighbouring bins count as one peak.
    for (size_t k = 2; k + 2 < magnitude.size(); ++k)
        if (magnitude[k] > magnitude[k - 1] && magnitude[k] >= magnitude[k + 1])
            peaks.push_back (k);

    std::sort (peaks.begin(), peaks.end(), [&] (size_t a, size_t b) { return magnitude[a] > magnitude[b]; });
    ASSERT_GE (peaks.size(), 3u);

    // One bin is about 1.35 Hz wide, so C4 falls at bin 194.4 and its peak is read at 194, within
    // the tolerance of one bin.
    const double binWidth = rate / n;
    const double c4 = 440.0 * std::pow (2.0, -9.0 / 12.0);  // 261.63 Hz

    // The peaks are sorted by strength, so this also demands that harmonic h is the h-th strongest
    // line.
    for (int h = 1; h <= 3; ++h)
        EXPECT_NEAR ((double) peaks[(size_t) h - 1] * binWidth, h * c4, binWidth) << "harmonic " << h;

    // Amplitudes 0.3 / h: each line is weaker than the one below it.
    EXPECT_NEAR (magnitude[peaks[1]] / magnitude[peaks[0]], 0.5, 0.05);
    // The ratios are not exact, because the harmonics lie at different distances from the centres
    // of their bins and the window weakens each a little differently.
    EXPECT_NEAR (magnitude[peaks[2]] / magnitude[peaks[0]], 1.0 / 3.0, 0.05);
}

TEST (HostedPlaying, HostAutomationOfGainChangesTheLevelByHalfDecibelSteps)
{
    // Gain byte g plays at 10^((g - 104) / 40): 64 is -20 dB, 116 is +6 dB.
    struct Case { float value; double factor; };
    // For byte 64 the exponent is (64 - 104) / 40 = -1, a factor of 0.1; for 116 it is 12 / 40 =
    // 0.3, a factor of about 2. The last value stands for 64.3, which has to sound as 64.
    const Case cases[] = {
        { 64.0f / 128.0f, 0.1 },
        { 116.0f / 128.0f, std::pow (10.0, 12.0 / 40.0) },
        { 0.5f + 0.3f / 128.0f, 0.1 },  // between two steps: the nearest one
    };

    for (const auto& c : cases)
    {
        const auto plugin = loadKestrin();
        ASSERT_NE (plugin.instance, nullptr);

        kestrinhost::RenderRequest request;
        request.length = 2.0;
        request.midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0.0);
        // The change comes at 1.2 s, between the two measured stretches, so neither of them
        // contains the step itself.
        request.parameters.push_back ({ 1.2, "Gain", c.value });

        const auto audio = play (*plugin.instance, request);
        const double before = rms (audio, 0.8, 1.1);
        const double after = rms (audio, 1.4, 1.7);

        // Guards the division below against a silent render.
        ASSERT_GT (before, 0.01);
        // Neighbouring steps differ by a factor of 10^(1/40), about 1.059, so a tolerance of 1 %
        // still tells a wrong step from the right one.
        EXPECT_NEAR (after / before, c.factor, c.factor * 0.01) << c.value;
        // The host reads back exactly the value it set, also the one between two steps: only the
        // sound is rounded.
        EXPECT_EQ (kestrinhost::findParameter (*plugin.instance, "Gain")->getValue(), c.value);
    }
}

TEST (HostedPlaying, PitchBendAndThePedalReachThePluginThroughTheHost)
{
    const auto plugin = loadKestrin();
    ASSERT_NE (plugin.instance, nullptr);

    kestrinhost::RenderRequest request;
    request.length = 1.5;
    // 16383 is the top of the 14-bit wheel range, whose centre is 8192.
    request.midi.addEvent (juce::MidiMessage::pitchWheel (1, 16383), 0.0);
    request.midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, 127), 0.0);
    request.midi.addEvent (juce::MidiMessage::noteOn (1, 69, (juce::uint8) 100), 0.0);
    // The key is up from 0.1 s, so whatever still sounds at 0.8 s is held by the pedal alone.
    request.midi.addEvent (juce::MidiMessage::noteOff (1, 69), 0.1);
    request.midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, 0), 1.0);

    const auto audio = play (*plugin.instance, request);

    // Held by the pedal until 1 s, then released within a few milliseconds.
    EXPECT_GT (rms (audio, 0.8, 0.95), 0.05);
    EXPECT_LT (rms (audio, 1.1, 1.5), 1.0e-6);

    // Full bend with the default range of 2 semitones: A4 sounds as B4.
    constexpr int n = 16384;
    // Samples 22050 to 38434, that is 0.5 s to 0.87 s, lie wholly in the time the pedal is down.
    const auto magnitude = spectrum (audio.getReadPointer (0, 22050), n);
    // The search skips the two lowest bins, but the distance is taken from begin(), so the result
    // is still the true bin number.
    const auto strongest = (size_t) (std::max_element (magnitude.begin() + 2, magnitude.end()) - magnitude.begin());
    // B4 is about 493.9 Hz and a bin 2.7 Hz wide. An unbent A4 would be some 20 bins too low.
    EXPECT_NEAR ((double) strongest * rate / n, 440.0 * std::pow (2.0, 2.0 / 12.0), rate / n);
}

TEST (HostedPlaying, NoteListsForTheCommandLineHost)
{
    juce::String error;
    // Each entry is note:start:length with an optional velocity, 100 when it is left out, and a
    // space after a comma is accepted. Every entry yields a note-on and a note-off.
    const auto phrase = kestrinhost::parseNoteList ("60:0:0.5, 64:0.5:0.25:90,67:0.5:1", error);
    EXPECT_TRUE (error.isEmpty()) << error;
    ASSERT_EQ (phrase.getNumEvents(), 6);

    struct Expected { double time; bool on; int note; int velocity; };
    // The events are ordered by time, not by entry: note 64 lasts from 0.5 to 0.5 + 0.25 = 0.75,
    // inside note 67. At 0.5 the note-off of 60 comes before the two note-ons.
    const Expected expected[] = {
        { 0.0, true, 60, 100 }, { 0.5, false, 60, 0 }, { 0.5, true, 64, 90 },
        { 0.5, true, 67, 100 }, { 0.75, false, 64, 0 }, { 1.5, false, 67, 0 },
    };

    for (int i = 0; i < 6; ++i)
    {
        const auto& m = phrase.getEventPointer (i)->message;
        const auto& e = expected[i];
        EXPECT_DOUBLE_EQ (m.getTimeStamp(), e.time) << i;
        EXPECT_EQ (m.isNoteOn(), e.on) << i;
        EXPECT_EQ (m.getNoteNumber(), e.note) << i;
        if (e.on)
        {
            EXPECT_EQ (m.getVelocity(), e.velocity) << i;
        }
    }

    // Covers too few and too many fields, an empty list, a note or velocity above 127, a zero
    // length, a negative start and text that is no number. Velocity 0 is refused too; in MIDI such
    // a note-on means a note-off.
    for (const char* bad : { "", "60", "60:0", "128:0:1", "60:0:0", "60:0:1:0", "60:0:1:128", "60:-1:1", "C4:0:1",
                             "60:0:1:100:5", "60:0..5:1" })
    {
        // Cleared each time, so that a message from the previous entry cannot satisfy the check.
        error = {};
        EXPECT_EQ (kestrinhost::parseNoteList (bad, error).getNumEvents(), 0) << bad;
        EXPECT_TRUE (error.isNotEmpty()) << bad;
    }
}

TEST (HostedPlaying, AParameterChangeLandsOnItsOwnSample)
{
    // Gain byte 64 plays at -20 dB (the default, 104, at 0 dB), at once.
    struct Case { int block; int sample; };
    // In turn: inside the first block, 904 samples into the second, exactly on a block boundary,
    // and just after the start with a block size that is no power of two.
    const Case cases[] = { { 4096, 1000 }, { 4096, 5000 }, { 512, 512 }, { 300, 7 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "block " << c.block << ", change at sample " << c.sample);

        kestrinhost::RenderRequest request;
        request.blockSize = c.block;
        request.length = 0.3;
        request.midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0.0);

        // Two fresh instances play the same request, apart from the change, and are compared
        // sample by sample. This relies on the synthesis giving the same output on each run.
        const auto steady = loadKestrin (c.block);
        ASSERT_NE (steady.instance, nullptr);
        const auto reference = play (*steady.instance, request);

        const auto changed = loadKestrin (c.block);
        ASSERT_NE (changed.instance, nullptr);
        // Added only after the reference has been rendered, since both renders use the same
        // request object.
        request.parameters.push_back ({ c.sample / rate, "Gain", 64.0f / 128.0f });
        const auto audio = play (*changed.instance, request);
        ASSERT_EQ (audio.getNumSamples(), reference.getNumSamples());

        const float peak = reference.getMagnitude (0, 0, reference.getNumSamples());
        ASSERT_GT (peak, 0.01f);

        // The same sound up to the change, a tenth of it from its sample on.
        float before = 0.0f, after = 0.0f;

        // Keeps the largest deviation on each side of the change: from r itself before it, and
        // from 0.1 * r from its sample on.
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            const float a = audio.getSample (0, i), r = reference.getSample (0, i);
            (i < c.sample ? before : after) = std::max (i < c.sample ? before : after,
                                                        std::abs (i < c.sample ? a - r : a - 0.1f * r));
        }

        EXPECT_LT (before, peak * 1.0e-4f);
        EXPECT_LT (after, peak * 1.0e-4f);
        // The reference must not be near zero at the change. A change one sample late would leave
        // a deviation of 0.9 * r there, which would not show if r were zero.
        EXPECT_GT (std::abs (reference.getSample (0, c.sample)), 1.0e-4f);
    }
}

TEST (HostedPlaying, ParameterChangesOutsideTheirRangesAreRefusedWithTheRange)
{
    struct Case { const char* text; const char* message; };
    // A time that is given but empty is an error, while a missing @ is not; a text without = gets
    // the general format as its message.
    const Case cases[] = {
        { "Gain=0.5@x", "the time must be a number of seconds, 0 or more" },
        { "Gain=0.5@-1", "the time must be a number of seconds, 0 or more" },
        { "Gain=0.5@", "the time must be a number of seconds, 0 or more" },
        { "Gain=1.5", "the value must be a number from 0 to 1" },
        { "Gain=-0.1", "the value must be a number from 0 to 1" },
        { "Gain=", "the value must be a number from 0 to 1" },
        { "Gain=0.5.1", "the value must be a number from 0 to 1" },
        { "=0.5", "no parameter name" },
        { "Gain", "expected <name>=<value>[@<seconds>]" },
    };

    for (const auto& c : cases)
    {
        juce::String error;
        EXPECT_FALSE (kestrinhost::parseParameterChange (c.text, error).has_value()) << c.text;
        EXPECT_TRUE (error.contains (c.message)) << c.text << ": " << error;
        // The message also quotes the whole argument, so a user who gave several can find the bad
        // one.
        EXPECT_TRUE (error.contains (c.text)) << error;
    }

    juce::String error;
    const auto change = kestrinhost::parseParameterChange ("FltA Cutoff=0.25@1.5", error);
    ASSERT_TRUE (change.has_value()) << error;
    EXPECT_EQ (change->name, "FltA Cutoff");
    EXPECT_EQ (change->value, 0.25f);
    EXPECT_EQ (change->time, 1.5);
    // Without @ the change applies from the start of the render.
    EXPECT_EQ (kestrinhost::parseParameterChange ("Gain=1", error)->time, 0.0);

    // A change the render would never reach.
    const auto plugin = loadKestrin();
    ASSERT_NE (plugin.instance, nullptr);
    kestrinhost::RenderRequest request;
    request.length = 1.0;
    request.midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0.0);
    request.parameters.push_back ({ 2.0, "Gain", 0.5f });
    error = {};
    // The last of the 44100 samples lies just below 1 s, so the expected text stops at 0.99 and
    // leaves the further digits open. A refused render returns an empty buffer.
    EXPECT_EQ (kestrinhost::render (*plugin.instance, request, error).getNumSamples(), 0);
    EXPECT_TRUE (error.contains ("past the end of the render (times from 0 to 0.99")) << error;
}

namespace
{
    // A program file: one gzip member of the block.
    juce::MemoryBlock gzipped (const void* data, std::size_t size)
    {
        juce::MemoryOutputStream out;
        {
            // The compressor writes the end of its stream when it is destroyed. The scope must
            // therefore close before the block is copied, or the member would be cut short.
            juce::GZIPCompressorOutputStream gzip (out, 6, juce::GZIPCompressorOutputStream::windowBitsGZIP);
            gzip.write (data, size);
        }
        return out.getMemoryBlock();
    }
}

TEST (HostedPlaying, AProgramFileIsLoadedBeforePlaying)
{
    const auto folder = testsupport::temporaryHome().getChildFile ("render-programs");
    folder.createDirectory();

    // The default program, 20 dB quieter and with 16 partials in group A.
    auto program = std::make_unique<ProgramData>();
    // Filling in the defaults first makes the two assignments below the only differences from the
    // reference program.
    resetProgramData (*program);
    program->gain = 64;
    program->partialCount[0] = 16;
    const auto file = folder.getChildFile ("Quiet Sixteen.kpf");
    // The file holds the raw bytes of the struct, so its memory layout is the file format.
    const auto bytes = gzipped (program.get(), sizeof (ProgramData));
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

    kestrinhost::RenderRequest request;
    request.length = 1.0;
    request.midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0.0);

    const auto plain = loadKestrin();
    ASSERT_NE (plain.instance, nullptr);
    // Rendered before request.program is set, so this instance plays its default program.
    const auto reference = play (*plain.instance, request);

    const auto loaded = loadKestrin();
    ASSERT_NE (loaded.instance, nullptr);
    request.program = file;
    const auto audio = play (*loaded.instance, request);

    // The host sees the file's values, and hears them.
    EXPECT_EQ (kestrinhost::findParameter (*loaded.instance, "Gain")->getValue(), 64.0f / 128.0f);
    // The partial count is scaled by 256, where gain is scaled by 128: 16 / 256 = 0.0625.
    EXPECT_EQ (kestrinhost::findParameter (*loaded.instance, "NumOperators A")->getValue(), 16.0f / 256.0f);
    // The gain alone gives a factor of 0.1; the limit of 0.2 leaves room for the effect of the
    // other partial count. The next check rules out plain silence.
    EXPECT_LT (rms (audio, 0.5, 0.9), rms (reference, 0.5, 0.9) * 0.2);
    EXPECT_GT (rms (audio, 0.5, 0.9), 1.0e-4);

    // Files that are not programs: the render stops with the reason, and the
    // instance keeps its program.
    const auto fifo = folder.getChildFile ("pipe.kpf");
    // Opening a pipe for reading normally waits for a writer, so it has to be refused by its file
    // type before it is opened.
    ASSERT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto text = folder.getChildFile ("text.kpf");
    text.replaceWithText ("not a program");
    const auto cut = folder.getChildFile ("cut.kpf");
    // Half the file still starts with a valid gzip header, so it passes the check that refuses the
    // text file and fails only in the plug-in.
    cut.replaceWithData (bytes.getData(), bytes.getSize() / 2);

    struct Case { juce::File file; const char* reason; };
    const Case cases[] = {
        { folder.getChildFile ("missing.kpf"), "does not exist" },
        { folder, "is not a regular file" },
        { fifo, "is not a regular file" },
        { text, "no gzip stream" },
        { cut, "the plug-in did not take program file" },
    };

    for (const auto& c : cases)
    {
        const auto other = loadKestrin();
        ASSERT_NE (other.instance, nullptr);
        request.program = c.file;
        juce::String error;
        EXPECT_EQ (kestrinhost::render (*other.instance, request, error).getNumSamples(), 0) << c.reason;
        EXPECT_TRUE (error.contains (c.reason)) << error;
        // Still the default 104, not the 64 of the program file, which shows that nothing was
        // taken over.
        EXPECT_EQ (kestrinhost::findParameter (*other.instance, "Gain")->getValue(), 104.0f / 128.0f) << c.reason;
    }
}
