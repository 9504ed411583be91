// The factory bank in banks/: what the bank library makes of it, how every
// program plays, that the committed files are what tools/factory makes, and
// that installing it never touches a user's own files. After changing the
// generator, make the programs again with
// `cmake --build build --target kestrin-factory-update`.
#include "Analysis.h"
#include "../processor/BankTestSupport.h"
#include "FactoryBank.h"
#include "Kestrin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

using testsupport::BankFolders;
using testsupport::banksFolder;

namespace
{
    const juce::File committedBanks()
    {
        return juce::File (KESTRIN_BANKS_DIR);
    }

    juce::File committedFile (const factory::FactoryProgram& program)
    {
        // The name goes into the path unchanged, so a program's name must also be usable as a file
        // name: "Ah Voice" becomes <bank>/Ah Voice.kpf.
        return committedBanks().getChildFile (program.bank).getChildFile (juce::String (program.name) + ".kpf");
    }

    // Every file below a folder, by its path relative to the folder.
    std::map<juce::String, juce::File> filesBelow (const juce::File& folder)
    {
        // Relative keys let two trees under different roots be compared, and the map keeps them
        // sorted. Folders themselves are not listed, so an empty one goes unnoticed.
        std::map<juce::String, juce::File> files;
        for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles, juce::File::FollowSymlinks::no))
            files[entry.getFile().getRelativePathFrom (folder)] = entry.getFile();
        return files;
    }

    // Path, content and modification time of every file below a folder.
    std::map<juce::String, std::pair<juce::MemoryBlock, juce::int64>> snapshot (const juce::File& folder)
    {
        std::map<juce::String, std::pair<juce::MemoryBlock, juce::int64>> state;
        for (const auto& [path, file] : filesBelow (folder))
        {
            juce::MemoryBlock bytes;
            file.loadFileAsData (bytes);
            // The time is kept beside the bytes so that rewriting a file with the same content
            // still shows up as a change.
            state[path] = { bytes, file.getLastModificationTime().toMilliseconds() };
        }
        return state;
    }

    // One rendered note at 44.1 kHz; both channels have the same length.
    struct Rendered
    {
        std::vector<float> left, right;
    };

    // A note at velocity 100, held for `held` samples, rendered for `total`.
    Rendered playNote (Kestrin& k, int note, int held, int total)
    {
        // The render goes on in whole blocks, so the result can be longer than asked for: a total
        // of 44100 takes 87 blocks and gives 44544 samples.
        constexpr int block = 512;
        Rendered out;
        juce::AudioBuffer<float> buffer (2, block);

        // The same seed before every render makes the random sequence start alike, so results do
        // not vary from run to run.
        k.partialRandom.seed (1);
        k.prepareToPlay (44100.0, block);

        for (int start = 0; start < total; start += block)
        {
            juce::MidiBuffer midi;
            if (start == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
            // The release goes into the one block that contains sample `held`, at its offset
            // there: for 44100 that is the block starting at 44032, offset 68. If `held` lies past
            // the last block, no note-off is sent.
            if (start <= held && held < start + block)
                midi.addEvent (juce::MidiMessage::noteOff (1, note), held - start);

            // The buffer still holds the previous block's output, which would otherwise be handed
            // to processBlock as input.
            buffer.clear();
            k.processBlock (buffer, midi);

            for (int i = 0; i < block; ++i)
            {
                out.left.push_back (buffer.getSample (0, i));
                out.right.push_back (buffer.getSample (1, i));
            }
        }

        return out;
    }

    // The average power spectrum of the held second in bands of a sixth of
    // an octave from 40 Hz to 16 kHz, in dB relative to the loudest band.
    std::vector<double> bandSpectrum (const Rendered& sound)
    {
        // Windows of 4096 samples advance by half their length, so 20 of them fit into the first
        // 44100 samples and the last ends at 43008. The render must be at least that long, because
        // the samples are read without a length check.
        constexpr int n = 4096;
        constexpr double rate = 44100.0;
        // Power is summed over the windows and not divided by their number: that constant factor
        // drops out when the bands are set against the loudest one.
        std::vector<double> power (n / 2, 0.0);
        std::vector<float> data (2 * n);

        for (int start = 0; start + n <= 44100; start += n / 2)
        {
            for (int i = 0; i < n; ++i)
            {
                // A Hann window; at an advance of half a window the weights of overlapping windows
                // add up to one, so no part of the second is favoured.
                const double w = 0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * i / n);
                data[(size_t) 2 * i] = (float) (w * 0.5 * (sound.left[(size_t) (start + i)] + sound.right[(size_t) (start + i)]));
                // The transform overwrites data in place, so the imaginary parts have to be
                // cleared again for each window.
                data[(size_t) 2 * i + 1] = 0.0f;
            }

            fftInPlace (data.data(), n);

            for (int k = 0; k < n / 2; ++k)
                power[(size_t) k] += (double) data[(size_t) 2 * k] * data[(size_t) 2 * k]
                                   + (double) data[(size_t) 2 * k + 1] * data[(size_t) 2 * k + 1];
        }

        std::vector<double> bands;
        // Each band starts a sixth of an octave above the last. From 40 Hz that makes 52 bands,
        // the top one reaching a little past 16 kHz; the number depends on constants only, so any
        // two results can be compared band by band.
        for (double low = 40.0; low < 16000.0; low *= std::pow (2.0, 1.0 / 6.0))
        {
            const double high = low * std::pow (2.0, 1.0 / 6.0);
            // The tiny start value keeps the logarithm finite: a band that gathers no power comes
            // out at -120 dB.
            double sum = 1.0e-12;
            for (int k = (int) std::ceil (low * n / rate); k < (int) (high * n / rate) && k < n / 2; ++k)
                sum += power[(size_t) k];
            bands.push_back (10.0 * std::log10 (sum));
        }

        // Taking the loudest band as 0 dB removes the overall level, so two programs that differ
        // only in loudness count as alike. With bands at -20 and -95 dB the results are 0 and -60,
        // the latter raised from -75.
        double loudest = -1.0e9;
        for (double b : bands)
            loudest = std::max (loudest, b);
        for (double& b : bands)
            b = std::max (b - loudest, -60.0);   // what lies 60 dB down counts as silence

        return bands;
    }

    // What each factory program is meant to do, so that its checks fit it.
    // A sustaining program holds its level while the key is held, through
    // its frame loop; a decaying one rings out as a struck or plucked sound
    // does. A pulsing program changes level in a rhythm by design, so its
    // frames are not held to one level. The pitch is measured over the held
    // part: from `pitchFrom` seconds, where a stated glide has ended.
    struct Character
    {
        const char* name;
        bool sustains;
        bool pulses = false;
        bool morphsToB = false;   // a held note ends in group B
        double pitchFrom = 1.0;
        // False for sounds whose partials are not whole multiples of the note's frequency;
        // pitchCents then looks at the partial at that frequency alone.
        bool harmonic = true;
    };

    const std::vector<Character>& characters()
    {
        // The rows are filled by position: name, sustains, pulses, morphsToB, pitchFrom, harmonic.
        // "Bell Ring Morph" thus sustains, does not pulse, ends in group B and is measured from
        // 4.5 s; values left out take the defaults above. The list is static, so pointers into it
        // stay valid.
        static const std::vector<Character> list {
            { "Ah Voice", true },
            { "Bowed Strings", true },
            { "Brass Section", true },
            { "Breathy Flute", true },
            { "Choir Cluster", true },
            { "Drawbar Organ", true },
            { "Electric Piano", false, false, false, 0.05 },
            { "Glass Bell", false, false, false, 0.05, false },
            { "Hollow Square", true },
            { "Marimba", false, false, false, 0.02, false },
            { "Mono Saw Lead", true },
            { "Plucked Guitar", false, false, false, 0.05 },
            { "Round Bass", true },
            { "Slow Sweep Pad", true, false, false, 2.0 },
            { "Barcode Pulse", true, true },
            { "Bell Ring Morph", true, false, true, 4.5 },
            { "Drawn Ring", true },
            { "Harmonic Comb", true },
            { "Shimmer Drift", true, false, false, 2.0 },
            { "Sunrise Swell", true, false, false, 2.0 },
        };
        return list;
    }

    // Finds a row by its exact name, or gives null. The sustain test passes over a program without
    // a row, while the name and pitch tests report it.
    const Character* characterOf (const char* name)
    {
        for (const auto& c : characters())
            if (std::strcmp (c.name, name) == 0)
                return &c;
        return nullptr;
    }

    // The level of frame f of a group: the RMS over the partials played of
    // each partial's amplitude times its frame amplitude, in dB.
    double frameLevelDb (const ProgramData& p, int group, int f)
    {
        // The count comes from a program file, so it is limited to the partials the array holds
        // before it is used as a loop bound.
        const int count = juce::jlimit (0, numPartials, p.partialCount[group]);
        double sum = 1.0e-30;
        for (int k = 0; k < count; ++k)
        {
            const double a = (double) p.partials[k].amplitude[group] * p.partials[k].frameAmplitude[f][group];
            sum += a * a;
        }
        // The sum is of squares, so ten times the logarithm of its mean is the RMS level in dB:
        // two partials at 0.5 give 0.5 / 2 = 0.25, about -6 dB. A silent frame or a count of 0
        // ends near -300 dB instead of at minus infinity.
        return 10.0 * std::log10 (sum / std::max (1, count));
    }

    // How far the partials' frequencies move from frame a to frame b: the
    // level-weighted RMS over the partials of the change in deviation
    // relative to the partial's ratio, in cents.
    double deviationStepCents (const ProgramData& p, int group, int a, int b)
    {
        const int count = juce::jlimit (0, numPartials, p.partialCount[group]);
        double weight = 1.0e-30, sum = 0.0;
        for (int k = 0; k < count; ++k)
        {
            const auto& partial = p.partials[k];
            // The louder of the two frames sets the weight, so a partial that fades in or out
            // across the step still counts.
            const double level = (double) partial.amplitude[group] * std::max (partial.frameAmplitude[a][group], partial.frameAmplitude[b][group]);
            // The lower limit of 0.01 on the ratio prevents a division by zero for a partial whose
            // ratio is 0.
            const double step = (partial.frameDeviation[b][group] - partial.frameDeviation[a][group])
                                / std::max (0.01f, std::abs (partial.ratio[group]));
            weight += level * level;
            sum += level * level * step * step;
        }
        // 1200 / ln 2 turns a small relative change into cents: a step of 0.001 is about 1.7
        // cents. With no audible partial the result is 0, since the weight starts just above zero.
        return 1200.0 / std::log (2.0) * std::sqrt (sum / weight);
    }

    // The level between two times in seconds, over both channels together; both at a constant 0.1
    // give -20 dB. The end is cut to the length of the render.
    double rmsDb (const Rendered& sound, double from, double to)
    {
        const auto begin = (size_t) (from * 44100.0), end = std::min (sound.left.size(), (size_t) (to * 44100.0));
        double sum = 1.0e-30;
        for (size_t i = begin; i < end; ++i)
            sum += (double) sound.left[i] * sound.left[i] + (double) sound.right[i] * sound.right[i];
        return 10.0 * std::log10 (sum / (2.0 * (double) std::max<size_t> (1, end - begin)));
    }

    // The pitch of a note, in cents from the equal-tempered note (finetune
    // 64), over 1.49 s from `from` seconds. Each partial's frequency is the
    // power-weighted mean frequency of the spectrum around it, which is the
    // mean of its instantaneous frequency: vibrato, beating and chorus that
    // are centred leave it in place. A harmonic sound's pitch is the
    // power-weighted mean of its first eight harmonics' deviations; an
    // inharmonic one's that of the partial at the note's frequency.
    double pitchCents (const Rendered& sound, int note, double from, bool harmonic)
    {
        // 65536 samples last 1.49 s and put the bins 0.67 Hz apart. Where the render ends sooner,
        // the rest of the window stays zero.
        constexpr int n = 65536;
        constexpr double rate = 44100.0;
        const auto begin = (size_t) (from * rate);
        std::vector<float> data (2 * n, 0.0f);

        for (int i = 0; i < n && begin + (size_t) i < sound.left.size(); ++i)
        {
            const double w = 0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * i / n);
            data[(size_t) 2 * i] = (float) (w * 0.5 * (sound.left[begin + (size_t) i] + sound.right[begin + (size_t) i]));
        }

        fftInPlace (data.data(), n);

        // Note 69 is 440 Hz, and twelve notes double the frequency, so note 60 is 261.63 Hz.
        const double f0 = 440.0 * std::pow (2.0, (note - 69) / 12.0);
        double total = 0.0, weighted = 0.0;

        for (int h = 1; h <= (harmonic ? 8 : 1); ++h)
        {
            const double centre = f0 * h;
            // The search reaches at most 100 cents to each side, and no more than 0.3 of the
            // distance to the next harmonic, so neighbours are not mixed in. The second limit
            // takes over from the fifth harmonic: about 95 cents there and 61 at the eighth.
            const double width = std::min (100.0, 0.3 * 1200.0 * std::log2 ((h + 1.0) / h));   // cents each side
            double power = 0.0, moment = 0.0;

            for (int k = (int) std::ceil (centre * std::pow (2.0, -width / 1200.0) * n / rate);
                 k <= (int) (centre * std::pow (2.0, width / 1200.0) * n / rate) && k < n / 2; ++k)
            {
                const double p = (double) data[(size_t) 2 * k] * data[(size_t) 2 * k]
                               + (double) data[(size_t) 2 * k + 1] * data[(size_t) 2 * k + 1];
                power += p;
                moment += p * k * rate / n;
            }

            // moment / power is the mean frequency around this harmonic, and its distance from the
            // centre counts by its power, so loud harmonics decide. A mean 0.1 per cent too high
            // adds about 1.7 cents. A harmonic without power is passed over, as the division would
            // have no meaning.
            if (power > 0.0)
            {
                total += power;
                weighted += power * 1200.0 * std::log2 (moment / power / centre);
            }
        }

        // Silence has no pitch; the huge value makes the caller's check within 5 cents fail.
        return total > 0.0 ? weighted / total : 1.0e9;
    }

    // The RMS difference in dB per band, for two spectra of equal length. A difference of 4 dB in
    // half of the bands and none in the others gives about 2.8.
    double spectrumDistance (const std::vector<double>& a, const std::vector<double>& b)
    {
        double sum = 0.0;
        for (size_t i = 0; i < a.size(); ++i)
            sum += (a[i] - b[i]) * (a[i] - b[i]);
        return std::sqrt (sum / (double) a.size());
    }

    // Gives each test a scratch folder of its own, with `banks` as the folder to install into.
    // SetUp leaves `banks` uncreated, so a first install also has to cope with a folder that does
    // not exist yet.
    class FactoryInstall : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // The temporary file object supplies only an unused path, which is made into a folder
            // here; TearDown removes that folder with all its content.
            banks = scratch.getFile().getChildFile ("Banks");
            ASSERT_TRUE (scratch.getFile().createDirectory().wasOk());
        }

        void TearDown() override { scratch.getFile().deleteRecursively(); }

        bool install (juce::StringArray& messages)
        {
            return factory::installFactoryBanks (committedBanks(), banks, messages);
        }

        juce::TemporaryFile scratch;
        juce::File banks;
    };
}

//==============================================================================
TEST (FactoryBank, CommittedFolderHoldsEveryProgramAndNothingElse)
{
    // The expected paths are built from the program list and keyed as filesBelow keys its files.
    // Both maps iterate in sorted order, so the two name lists match only if no file is missing
    // and none is extra.
    std::map<juce::String, juce::File> expected;
    for (const auto& program : factory::factoryPrograms())
        expected[committedFile (program).getRelativePathFrom (committedBanks())] = committedFile (program);

    const auto found = filesBelow (committedBanks());
    std::vector<juce::String> foundNames, expectedNames;
    for (const auto& entry : found) foundNames.push_back (entry.first);
    for (const auto& entry : expected) expectedNames.push_back (entry.first);
    EXPECT_EQ (foundNames, expectedNames);

    EXPECT_GE (factory::factoryPrograms().size(), 16u);
    EXPECT_LE (factory::factoryPrograms().size(), 24u);

    juce::int64 total = 0;
    for (const auto& [path, file] : found)
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes)) << path;
        // The header checks below read up to byte 7, so a shorter file has to stop the test first.
        ASSERT_GT (bytes.getSize(), 10u) << path;
        const auto* b = static_cast<const juce::uint8*> (bytes.getData());

        // One gzip member whose header carries no time, so making the file
        // again gives the same bytes.
        EXPECT_EQ (b[0], 0x1f) << path;
        EXPECT_EQ (b[1], 0x8b) << path;
        // The bytes joined by "or" are 0 only if all four are 0, which in gzip means that no time
        // is given.
        EXPECT_EQ (b[4] | b[5] | b[6] | b[7], 0) << path << ": the gzip header holds a time";
        // The limits are 1 MiB for one file and, below, 5 MiB for all of them together.
        EXPECT_LT (bytes.getSize(), 1u << 20) << path;
        total += (juce::int64) bytes.getSize();
    }

    EXPECT_LT (total, juce::int64 { 5 } << 20);
}

// Adds nothing to BankFolders; it gives the tests on the installed banks a suite name of their
// own.
class FactoryBankLibrary : public BankFolders
{
};

TEST_F (FactoryBankLibrary, ListsTheFactoryProgramsInTheirOrderAndStartsWithTheFirst)
{
    juce::StringArray messages;
    ASSERT_TRUE (factory::installFactoryBanks (committedBanks(), banksFolder(), messages)) << messages.joinIntoString ("\n");
    // The rescan follows the install so that the library's list takes in the files just written.
    BankLibrary::rescan();

    const auto& programs = factory::factoryPrograms();
    const auto listed = BankLibrary::listPrograms();
    // The loop below indexes the program table by position in the list, so a different length has
    // to end the test here.
    ASSERT_EQ (listed.size(), (int) programs.size());

    for (int i = 0; i < listed.size(); ++i)
    {
        EXPECT_EQ (listed[i].getFileNameWithoutExtension(), juce::String (programs[(size_t) i].name)) << i;
        EXPECT_EQ (listed[i].getParentDirectory().getFileName(), juce::String (programs[(size_t) i].bank)) << i;
    }

    EXPECT_EQ (BankLibrary::getNumBanks(), factory::factoryBankNames().size());

    // A fresh instance starts with the first factory program, by name.
    auto k = std::make_unique<Kestrin>();
    EXPECT_EQ (k->currentProgram, 0);
    EXPECT_EQ (k->getProgramDisplayName (k->currentProgram), juce::String (programs.front().name));
}

TEST_F (FactoryBankLibrary, TheReadmeNamesFactoryProgramsByTheirFlatIndex)
{
    juce::StringArray messages;
    ASSERT_TRUE (factory::installFactoryBanks (committedBanks(), banksFolder(), messages));
    BankLibrary::rescan();

    // "... 0 is "Ah Voice", 13 "Slow Sweep Pad" ...", names broken across lines.
    const auto readme = committedBanks().getParentDirectory().getChildFile ("README.md").loadFileAsString();
    // Each line-break character becomes one space, so a name broken by a carriage return and a
    // line feed holds two; the replacement further down reduces them to one.
    const auto text = readme.replaceCharacters ("\r\n", "  ");
    int checked = 0;

    for (int at = text.indexOf ("0 is \""); at >= 0 && checked < 32;)
    {
        const int quote = text.indexOfChar (at, '"');
        const int close = text.indexOfChar (quote + 1, '"');
        ASSERT_GT (close, quote);
        // The digits between the current position and the opening quote form the index: "0 is "
        // gives 0, and " 13 " gives 13.
        const int index = text.substring (at, quote).retainCharacters ("0123456789").getIntValue();
        const auto name = text.substring (quote + 1, close).replace ("  ", " ");
        EXPECT_EQ (BankLibrary::getProgramFile (index).getFileNameWithoutExtension(), name) << "program " << index;
        ++checked;

        // The next "<number> "" after a comma or an "and".
        const int comma = text.indexOfChar (close, ',');
        const int andWord = text.indexOf (close, " and ");
        const int next = juce::jmin (comma < 0 ? INT32_MAX : comma, andWord < 0 ? INT32_MAX : andWord);
        // The next entry must begin within six characters of the closing quote; otherwise the list
        // is over, and later commas in the README are ordinary text.
        if (next == INT32_MAX || next > close + 6)
            break;
        // Steps over the separator, one character for a comma and five for " and ". After "Ah
        // Voice", the comma follows the quote directly, and the next round starts at the space
        // before 13.
        at = next + (next == comma ? 1 : 5);
    }

    // Without this a README that is missing, or worded so that the search finds nothing, would
    // pass with no name checked.
    EXPECT_GE (checked, 4);
}

TEST_F (FactoryBankLibrary, TheDemoPhrasePicksFactoryProgramsByTheirFlatIndex)
{
    juce::StringArray messages;
    ASSERT_TRUE (factory::installFactoryBanks (committedBanks(), banksFolder(), messages));
    // A bank of the user's that sorts first moves every factory program on.
    testsupport::writeProgram (banksFolder().getChildFile ("A Bank Of Mine").getChildFile ("First.kpf"),
                               *testsupport::patternedProgram (3));
    BankLibrary::rescan();

    messages.clear();
    const auto phrase = factory::demoPhrase (messages);
    EXPECT_TRUE (messages.isEmpty()) << messages.joinIntoString ("\n");

    juce::StringArray chosen;
    int notes = 0;
    for (const auto* event : phrase)
    {
        if (event->message.isProgramChange())
        {
            // The number in the event is looked up in the library as it now stands, with the
            // user's bank in front. A phrase built on fixed numbers would be one program off and
            // would pick "First" for number 0.
            const auto file = BankLibrary::getProgramFile (event->message.getProgramChangeNumber());
            EXPECT_EQ (file.getParentDirectory().getParentDirectory(), banksFolder());
            EXPECT_TRUE (file.getParentDirectory().getFileName().startsWith ("Factory")) << file.getFullPathName();
            chosen.add (file.getFileNameWithoutExtension());
        }
        notes += event->message.isNoteOn() ? 1 : 0;
    }

    EXPECT_GE (chosen.size(), 4);
    EXPECT_FALSE (chosen.contains ("First"));
    EXPECT_GT (notes, 10);

    // Without the banks every section says it plays with the program before.
    banksFolder().deleteRecursively();
    BankLibrary::rescan();
    messages.clear();
    factory::demoPhrase (messages);
    // One message is expected for each program change counted above, so a section that lost its
    // program without saying so fails here.
    EXPECT_EQ (messages.size(), chosen.size());
}

TEST_F (FactoryBankLibrary, TheDemoPhraseLetsEachSectionDieAwayBeforeTheNextProgramChange)
{
    juce::StringArray messages;
    ASSERT_TRUE (factory::installFactoryBanks (committedBanks(), banksFolder(), messages));
    BankLibrary::rescan();
    messages.clear();
    const auto phrase = factory::demoPhrase (messages);
    ASSERT_TRUE (messages.isEmpty()) << messages.joinIntoString ("\n");

    // Rendered as tools/demo.sh renders it: 44.1 kHz in blocks of 512, three
    // seconds after the last event.
    constexpr double rate = 44100.0;
    constexpr int block = 512;
    auto k = std::make_unique<Kestrin>();
    k->partialRandom.seed (1);
    k->prepareToPlay (rate, block);

    // The sample positions of the program changes, rounded in the same way as in the render loop
    // so that both refer to the same sample.
    std::vector<int> changes;
    for (const auto* event : phrase)
        if (event->message.isProgramChange())
            changes.push_back ((int) std::lround (event->message.getTimeStamp() * rate));

    const int total = (int) ((phrase.getEndTime() + 3.0) * rate);
    std::vector<float> left, right;
    juce::AudioBuffer<float> buffer (2, block);
    int next = 0;

    for (int start = 0; start < total; start += block)
    {
        juce::MidiBuffer midi;
        // `next` lives outside the block loop, so each event is delivered once and the search
        // resumes where it stopped. This relies on the events being in order of time. An event at
        // 1.0 s is sample 44100: it goes into the block starting at 44032, at offset 68.
        for (; next < phrase.getNumEvents(); ++next)
        {
            const auto& message = phrase.getEventPointer (next)->message;
            const int at = (int) std::lround (message.getTimeStamp() * rate);
            if (at >= start + block)
                break;
            midi.addEvent (message, at - start);
        }

        buffer.clear();
        k->processBlock (buffer, midi);
        for (int i = 0; i < block; ++i)
        {
            left.push_back (buffer.getSample (0, i));
            right.push_back (buffer.getSample (1, i));
        }
    }

    // The largest jump between neighbouring samples of either channel, which is how a click shows.
    // It starts at sample 1 at the earliest, because each step looks one sample back.
    const auto largestStep = [&] (int from, int to)
    {
        float step = 0.0f;
        for (int i = std::max (1, from); i < std::min ((int) left.size(), to); ++i)
            step = std::max ({ step, std::abs (left[(size_t) i] - left[(size_t) i - 1]),
                               std::abs (right[(size_t) i] - right[(size_t) i - 1]) });
        return step;
    };
    const auto peak = [&] (int from, int to)
    {
        float level = 0.0f;
        for (int i = std::max (0, from); i < std::min ((int) left.size(), to); ++i)
            level = std::max ({ level, std::abs (left[(size_t) i]), std::abs (right[(size_t) i]) });
        return level;
    };

    ASSERT_GE (changes.size(), 4u);
    // The first change is left out, as no section sounds before it.
    for (size_t c = 1; c < changes.size(); ++c)
    {
        const int at = changes[c];
        // Whole samples per millisecond: 44.1 becomes 44, so 50 ms are 2200 samples.
        const int ms = (int) (rate / 1000.0);
        const float before = peak (at - 50 * ms, at);
        const float own = largestStep (at - 500 * ms, at - 20 * ms);
        const float around = largestStep (at - 20 * ms, at + 50 * ms);   // the next note starts later
        std::printf ("[ demo     ] program change at %6.2f s: %6.1f dBFS before it, steps %.5f there, %.5f before\n",
                     at / rate, juce::Decibels::gainToDecibels (before, -200.0f), around, own);

        // 0.001 is -60 dBFS.
        EXPECT_LT (before, 0.001f) << "the section before the change at " << at / rate << " s still sounds";
        // The step at the change may be twice the largest one the section made itself. The lower
        // limit of 0.001 matters after a very quiet ending: with steps of 0.0002 the bound would
        // otherwise be 0.0004.
        EXPECT_LE (around, std::max (2.0f * own, 0.001f)) << "a click at the change at " << at / rate << " s";
    }
}

TEST (FactoryBank, EveryProgramPlaysNote60AudiblyAndNoTwoSoundAlike)
{
    std::vector<std::vector<double>> spectra;
    const auto& programs = factory::factoryPrograms();

    for (const auto& program : programs)
    {
        const auto file = committedFile (program);
        SCOPED_TRACE (file.getFullPathName().toStdString());

        {
            // The whole block is in the file, as one intact gzip member.
            juce::MemoryBlock bytes;
            ASSERT_EQ (readProgramFileBytes (file, bytes), ProgramFileRead::read);
            auto block = std::make_unique<ProgramData>();
            const auto inflated = std::make_unique<ProgramInflater>()->inflate (bytes.getData(), bytes.getSize(), *block);
            EXPECT_EQ (inflated.outcome, ProgramInflater::Outcome::intact);
            // A gzip member can be intact and still hold too little, so the number of bytes
            // delivered is checked as well.
            EXPECT_EQ (inflated.delivered, sizeof (ProgramData));
        }

        auto k = std::make_unique<Kestrin>();
        k->loadProgramFile (file);
        EXPECT_STREQ (k->programName, program.name);

        // Note 60 held for a second, then half a second of release.
        const auto sound = playNote (*k, 60, 44100, 66150);
        double sum = 0.0;
        float peak = 0.0f;
        bool finite = true;

        for (size_t i = 0; i < sound.left.size(); ++i)
            for (float v : { sound.left[i], sound.right[i] })
            {
                // The peak alone would hide a NaN, because std::max keeps the old value when
                // compared with one. The flag remembers it and needs only one assertion for the
                // whole render.
                finite = finite && std::isfinite (v);
                peak = std::max (peak, std::abs (v));
            }

        // Only the held second counts towards the level; the release after it would pull the
        // figure down.
        for (size_t i = 0; i < 44100; ++i)
            sum += (double) sound.left[i] * sound.left[i] + (double) sound.right[i] * sound.right[i];

        const double rmsDb = 10.0 * std::log10 (sum / (2.0 * 44100.0) + 1.0e-30);
        // A render that is not finite ends the test before its spectrum is taken. The spectra
        // therefore stay in step with the program list, by whose index they are named below.
        ASSERT_TRUE (finite);
        EXPECT_GT (rmsDb, -50.0) << "too quiet";
        EXPECT_GT (peak, 0.03f) << "too quiet";
        EXPECT_LT (peak, 1.0f) << "clips on one note";

        spectra.push_back (bandSpectrum (sound));

        // Low and high on the keyboard the program stays finite too.
        for (int note : { 24, 96 })
        {
            const auto other = playNote (*k, note, 8820, 13230);
            bool otherFinite = true;
            for (size_t i = 0; i < other.left.size(); ++i)
                otherFinite = otherFinite && std::isfinite (other.left[i]) && std::isfinite (other.right[i]);
            EXPECT_TRUE (otherFinite) << "note " << note;
        }
    }

    // Each pair is compared once: 20 programs make 190 pairs.
    for (size_t a = 0; a < spectra.size(); ++a)
        for (size_t b = a + 1; b < spectra.size(); ++b)
            EXPECT_GT (spectrumDistance (spectra[a], spectra[b]), 2.0)
                << programs[a].name << " and " << programs[b].name << " sound alike";
}

TEST (FactoryBank, EveryNameFitsTheProgramFieldAndHasItsCharacterListed)
{
    for (const auto& program : factory::factoryPrograms())
    {
        EXPECT_LE (std::strlen (program.name), 16u) << program.name << " does not fit the PROGRAM field";
        EXPECT_NE (characterOf (program.name), nullptr) << program.name << " is not in the table of characters";
    }

    // The loop finds programs without a row; the equal count also catches a row left over from a
    // program that is gone.
    EXPECT_EQ (characters().size(), factory::factoryPrograms().size());
}

TEST (FactoryBank, ASustainingProgramLoopsOverSteadyFramesAndHoldsForAsLongAsTheKey)
{
    for (const auto& program : factory::factoryPrograms())
    {
        const auto* character = characterOf (program.name);
        if (character == nullptr || ! character->sustains)
            continue;

        SCOPED_TRACE (program.name);
        auto k = std::make_unique<Kestrin>();
        k->loadProgramFile (committedFile (program));
        const auto& p = k->program;

        for (int group : { groupA, groupB })
        {
            // Group B is checked only where a held note ends up in it; for the others, group A's
            // loop is the one examined.
            if (group == groupB && ! character->morphsToB)
                continue;

            // The checks below take the loop as frames start to end - 1, with the seam leading
            // from end - 1 back to start. The assertions keep all of these inside the frame array.
            const int start = p.frameLoopStart[group], end = p.frameLoopEnd[group];
            ASSERT_LE (0, start);
            ASSERT_LT (start, end);
            ASSERT_LE (end, numFrames - 1);

            std::vector<double> levels;
            for (int f = start; f < end; ++f)
                levels.push_back (frameLevelDb (p, group, f));
            // The median is found on a copy, because the first and last entries of levels are
            // needed in frame order for the seam.
            auto sorted = levels;
            std::nth_element (sorted.begin(), sorted.begin() + (long) sorted.size() / 2, sorted.end());
            const double median = sorted[sorted.size() / 2];
            const double lowest = *std::min_element (levels.begin(), levels.end());

            std::printf ("[ loop     ] %-18s group %c: frames %3d to %3d, median %6.1f dB, lowest %+5.1f dB, seam %+5.1f / %+5.1f dB\n",
                         program.name, group == groupA ? 'A' : 'B', start, end, median, lowest - median,
                         levels.back() - median, levels.front() - median);

            // The seam moves the partials' frequencies no more than the
            // frames inside the loop move them.
            std::vector<double> steps;
            for (int f = start; f + 1 < end; ++f)
                steps.push_back (deviationStepCents (p, group, f, f + 1));
            std::sort (steps.begin(), steps.end());
            const double usualStep = steps[steps.size() / 2], largeStep = steps[steps.size() * 9 / 10];
            // The jump from the loop's last frame back to its first is measured just like a step
            // inside the loop, so the two can be compared directly.
            const double seamStep = deviationStepCents (p, group, end - 1, start);
            std::printf ("[ seam     ] %-18s group %c: deviation step %.2f cents at the seam, inside %.2f (median) %.2f (90th percentile)\n",
                         program.name, group == groupA ? 'A' : 'B', seamStep, usualStep, largeStep);
            // The seam may move three times as far as the usual step, or 2 cents if that is more:
            // a median of 0.5 allows 2 cents, one of 1.5 allows 4.5.
            EXPECT_LE (seamStep, std::max (3.0 * usualStep, 2.0)) << "group " << group << ": the seam jumps in pitch";

            // A pulsing program has passed the pitch check at the seam by now; only the level
            // checks are skipped.
            if (character->pulses)
                continue;   // the level moves in a rhythm by design

            EXPECT_GE (lowest, median - 9.0) << "group " << group << ": a frame inside the loop "
                                             << start << " to " << end << " drops out";
            EXPECT_NEAR (levels.front(), median, 3.0) << "group " << group << ": the loop starts off its level";
            EXPECT_NEAR (levels.back(), median, 3.0) << "group " << group << ": the loop ends off its level";
        }

        // Eight seconds held: the last second is about as loud as the first.
        const auto held = playNote (*k, 60, 8 * 44100, 8 * 44100);
        const double first = rmsDb (held, 0.0, 1.0), last = rmsDb (held, 7.0, 8.0);
        std::printf ("[ hold     ] %-18s first second %6.1f dB, last second %6.1f dB (%+5.1f dB)\n",
                     program.name, first, last, last - first);
        EXPECT_NEAR (last, first, 12.0) << "a held note does not hold";
    }
}

TEST (FactoryBank, EveryProgramPlaysInTuneLowMiddleAndHigh)
{
    for (const auto& program : factory::factoryPrograms())
    {
        const auto* character = characterOf (program.name);
        if (character == nullptr)
        {
            ADD_FAILURE() << program.name << " is not in the table of characters";
            continue;
        }

        SCOPED_TRACE (program.name);

        auto k = std::make_unique<Kestrin>();
        k->loadProgramFile (committedFile (program));
        // 1.6 s after the starting point cover the 1.49 s that pitchCents looks at, with the key
        // still down.
        const int length = (int) ((character->pitchFrom + 1.6) * 44100.0);
        std::printf ("[ pitch    ] %-18s", program.name);

        for (int note : { 48, 60, 72 })
        {
            const auto sound = playNote (*k, note, length, length);
            const double cents = pitchCents (sound, note, character->pitchFrom, character->harmonic);
            std::printf (" note %d %+6.1f cents", note, cents);
            EXPECT_NEAR (cents, 0.0, 5.0) << "note " << note << " is out of tune";

            // Where a held note turns into another sound, the partial at the
            // note's frequency starts there too.
            if (character->morphsToB)
            {
                // Only the partial at the note's own frequency is measured, from 0.05 s, so the
                // harmonics of the sound it turns into do not decide the result.
                const double start = pitchCents (sound, note, 0.05, false);
                std::printf (" (%+.1f at the start)", start);
                EXPECT_NEAR (start, 0.0, 5.0) << "note " << note << " starts out of tune";
            }
        }

        std::printf ("\n");
    }
}

TEST (FactoryBank, MakingTheProgramsAgainGivesTheCommittedFilesByteForByte)
{
    // The analysis and the synthesis use the maths library, which rounds
    // differently in the 32-bit build: the committed files are the x86-64 ones.
    if (sizeof (void*) != 8)
        GTEST_SKIP() << "the committed programs are made by the x86-64 build";

    const juce::TemporaryFile scratch;
    const auto made = scratch.getFile();

    juce::ChildProcess tool;
    ASSERT_TRUE (tool.start (juce::StringArray { KESTRIN_FACTORY_TOOL, "generate", made.getFullPathName() }));
    // The output is read before waiting for the exit: a tool that fills the pipe would block while
    // nobody reads it.
    const auto output = tool.readAllProcessOutput();
    ASSERT_TRUE (tool.waitForProcessToFinish (120000));
    ASSERT_EQ (tool.getExitCode(), 0u) << output;

    const auto fresh = filesBelow (made), committed = filesBelow (committedBanks());
    // With equal counts, finding every committed path among the fresh files also proves that the
    // tool made no extra one.
    ASSERT_EQ (fresh.size(), committed.size());

    for (const auto& [path, file] : committed)
    {
        const auto it = fresh.find (path);
        ASSERT_NE (it, fresh.end()) << path;
        EXPECT_TRUE (it->second.hasIdenticalContentTo (file))
            << path << " differs from what tools/factory makes: make the programs again";
    }

    made.deleteRecursively();
}

//==============================================================================
TEST_F (FactoryInstall, InstallingTwiceChangesNothing)
{
    juce::StringArray first, second;
    ASSERT_TRUE (install (first)) << first.joinIntoString ("\n");

    // The snapshot holds modification times too, so a second install that rewrote the same bytes
    // would be noticed.
    const auto installed = snapshot (banks);
    EXPECT_EQ (installed.size(), factory::factoryPrograms().size());
    for (const auto& program : factory::factoryPrograms())
        EXPECT_TRUE (banks.getChildFile (program.bank).getChildFile (juce::String (program.name) + ".kpf")
                         .hasIdenticalContentTo (committedFile (program))) << program.name;

    ASSERT_TRUE (install (second)) << second.joinIntoString ("\n");
    EXPECT_EQ (snapshot (banks), installed);

    for (const auto& line : second)
        EXPECT_TRUE (line.contains ("installed already")) << line;
}

TEST_F (FactoryInstall, NeverReplacesOrDeletesAUsersFile)
{
    juce::StringArray messages;
    ASSERT_TRUE (install (messages));

    // The user changes a factory program, adds one of their own to a factory
    // bank, and keeps a bank of their own; a second factory bank was taken
    // apart by hand and holds only a file of the user's.
    const auto& first = factory::factoryPrograms().front();
    const auto changed = banks.getChildFile (first.bank).getChildFile (juce::String (first.name) + ".kpf");
    ASSERT_TRUE (changed.replaceWithText ("my own sound"));
    ASSERT_TRUE (banks.getChildFile (first.bank).getChildFile ("Mine.kpf").replaceWithText ("mine"));
    // create makes the missing parent folder along with an empty file.
    ASSERT_TRUE (banks.getChildFile ("My Bank").getChildFile ("Lead.kpf").create().wasOk());

    const auto names = factory::factoryBankNames();
    ASSERT_GE (names.size(), 2);
    ASSERT_TRUE (banks.getChildFile (names[1]).deleteRecursively());
    ASSERT_TRUE (banks.getChildFile (names[1]).createDirectory().wasOk());
    ASSERT_TRUE (banks.getChildFile (names[1]).getChildFile ("Kept.kpf").replaceWithText ("kept"));

    // Taken after the user's changes, so the comparison shows a file that was replaced or deleted
    // as well as a factory program put back.
    const auto before = snapshot (banks);
    juce::StringArray again;
    ASSERT_TRUE (install (again));

    EXPECT_EQ (snapshot (banks), before);
    EXPECT_EQ (changed.loadFileAsString(), "my own sound");

    // One line per factory bank is expected, and each must report a difference. Only two banks are
    // altered above, so a further factory bank would have to be altered here too.
    ASSERT_EQ (again.size(), names.size());
    for (const auto& line : again)
        EXPECT_TRUE (line.contains ("differs from the factory bank: left as it is")) << line;
}

TEST_F (FactoryInstall, AFileWhereABankWouldGoIsLeftAlone)
{
    const auto name = factory::factoryBankNames()[0];
    ASSERT_TRUE (banks.createDirectory().wasOk());
    ASSERT_TRUE (banks.getChildFile (name).replaceWithText ("not a folder"));

    juce::StringArray messages;
    // A bank that cannot be placed does not make the install fail as a whole; it is reported in
    // that bank's message.
    EXPECT_TRUE (install (messages));
    EXPECT_EQ (banks.getChildFile (name).loadFileAsString(), "not a folder");
    EXPECT_TRUE (messages[0].contains ("left as it is")) << messages[0];

    // Nothing half-made stays behind.
    for (const auto& entry : juce::RangedDirectoryIterator (banks, false, "*", juce::File::findFilesAndDirectories, juce::File::FollowSymlinks::no))
        EXPECT_FALSE (entry.getFile().getFileName().startsWith (".")) << entry.getFile().getFullPathName();
}
