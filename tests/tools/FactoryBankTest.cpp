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

#include <cmath>
#include <map>
#include <memory>
#include <vector>

using testsupport::BankFolders;
using testsupport::banksFolder;

namespace
{
    // Installs, lists, plays and regenerates the factory programs and holds the results against
    // the committed files. filesBelow and snapshot turn a folder into a map keyed by relative
    // path, so that two folders, or one folder at two moments, compare directly. playNote renders
    // a program, bandSpectrum reduces the render to levels per band, and spectrumDistance reduces
    // two of those to one number. The library tests change the folder given by banksFolder and
    // must call BankLibrary::rescan before they look at it again; the install tests work in a
    // scratch folder of their own.
    const juce::File committedBanks()
    {
        return juce::File (KESTRIN_BANKS_DIR);
    }

    juce::File committedFile (const factory::FactoryProgram& program)
    {
        return committedBanks().getChildFile (program.bank).getChildFile (juce::String (program.name) + ".kpf");
    }

    // Every file below a folder, by its path relative to the folder.
    std::map<juce::String, juce::File> filesBelow (const juce::File& folder)
    {
        std::map<juce::String, juce::File> files;
        // Goes through subfolders but does not follow links, so a link cannot lead the search out
        // of the folder or round in a circle.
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
            // The time is kept beside the bytes so that a file rewritten with the same content
            // still counts as changed. Empty folders leave no trace in the result.
            state[path] = { bytes, file.getLastModificationTime().toMilliseconds() };
        }
        return state;
    }

    // Both channels have the same length, a whole number of blocks: 66150 samples asked for become
    // 130 blocks of 512, which is 66560.
    struct Rendered
    {
        std::vector<float> left, right;
    };

    // A note at velocity 100, held for `held` samples, rendered for `total`.
    Rendered playNote (Kestrin& k, int note, int held, int total)
    {
        constexpr int block = 512;
        Rendered out;
        juce::AudioBuffer<float> buffer (2, block);

        // The same seed before each note, so that a repeated render starts from the same random
        // state.
        k.partialRandom.seed (1);
        k.prepareToPlay (44100.0, block);

        for (int start = 0; start < total; start += block)
        {
            juce::MidiBuffer midi;
            if (start == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
            // True for the one block that contains the release: with held at 44100 that is the
            // block starting at 44032, and the note-off lands on its sample 68. If held lies
            // beyond the last block, no note-off is sent.
            if (start <= held && held < start + block)
                midi.addEvent (juce::MidiMessage::noteOff (1, note), held - start);

            // The buffer is reused, so without this each block would hand the previous output back
            // in as input.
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
        constexpr int n = 4096;
        constexpr double rate = 44100.0;
        std::vector<double> power (n / 2, 0.0);
        std::vector<float> data (2 * n);

        // Windows overlap by half: 20 of them fit, the last one covering samples 38912 to 43007.
        // The render must therefore hold at least that much.
        for (int start = 0; start + n <= 44100; start += n / 2)
        {
            for (int i = 0; i < n; ++i)
            {
                // A Hann window, 0 at the first sample and 1 in the middle, which keeps a strong
                // partial from leaking over distant bands.
                const double w = 0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * i / n);
                // Real and imaginary parts alternate, and the imaginary ones stay 0. The channels
                // are averaged, so a difference that is opposite in left and right does not show
                // in the spectrum.
                data[(size_t) 2 * i] = (float) (w * 0.5 * (sound.left[(size_t) (start + i)] + sound.right[(size_t) (start + i)]));
                data[(size_t) 2 * i + 1] = 0.0f;
            }

            fftInPlace (data.data(), n);

            for (int k = 0; k < n / 2; ++k)
                power[(size_t) k] += (double) data[(size_t) 2 * k] * data[(size_t) 2 * k]
                                   + (double) data[(size_t) 2 * k + 1] * data[(size_t) 2 * k + 1];
        }

        std::vector<double> bands;
        // The limits do not depend on the sound, so all spectra have the same number of bands and
        // can be compared one by one.
        for (double low = 40.0; low < 16000.0; low *= std::pow (2.0, 1.0 / 6.0))
        {
            const double high = low * std::pow (2.0, 1.0 / 6.0);
            // Keeps the logarithm finite for a band without energy, which comes out at -120 dB
            // before the levels are made relative.
            double sum = 1.0e-12;
            for (int k = (int) std::ceil (low * n / rate); k < (int) (high * n / rate) && k < n / 2; ++k)
                sum += power[(size_t) k];
            bands.push_back (10.0 * std::log10 (sum));
        }

        // Subtracting the loudest band removes the overall level, so two programs that differ only
        // in volume get nearly the same spectrum.
        double loudest = -1.0e9;
        for (double b : bands)
            loudest = std::max (loudest, b);
        for (double& b : bands)
            b = std::max (b - loudest, -60.0);   // what lies 60 dB down counts as silence

        return bands;
    }

    // The root mean square of the differences in dB: 3 dB apart in every band gives 3. The first
    // spectrum sets the loop, so it must not be empty and the second must be at least as long.
    double spectrumDistance (const std::vector<double>& a, const std::vector<double>& b)
    {
        double sum = 0.0;
        for (size_t i = 0; i < a.size(); ++i)
            sum += (a[i] - b[i]) * (a[i] - b[i]);
        return std::sqrt (sum / (double) a.size());
    }

    // Gives each test a scratch folder of its own. Banks below it is only named, not created, so a
    // first install starts without a target folder.
    class FactoryInstall : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            banks = scratch.getFile().getChildFile ("Banks");
            // TemporaryFile picks an unused name and creates nothing by itself.
            ASSERT_TRUE (scratch.getFile().createDirectory().wasOk());
        }

        // The folder is removed with its contents here, since TemporaryFile is made to clean up a
        // single file.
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
    std::map<juce::String, juce::File> expected;
    for (const auto& program : factory::factoryPrograms())
        expected[committedFile (program).getRelativePathFrom (committedBanks())] = committedFile (program);

    const auto found = filesBelow (committedBanks());
    // Both lists come out of maps sorted by path, so the order in which the disk lists its files
    // does not matter.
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
        // The header checks below read up to byte 7, so a file too short for them has to end the
        // test here.
        ASSERT_GT (bytes.getSize(), 10u) << path;
        const auto* b = static_cast<const juce::uint8*> (bytes.getData());

        // One gzip member whose header carries no time, so making the file
        // again gives the same bytes.
        EXPECT_EQ (b[0], 0x1f) << path;
        EXPECT_EQ (b[1], 0x8b) << path;
        // Combined with or, the four bytes give 0 only when each of them is 0.
        EXPECT_EQ (b[4] | b[5] | b[6] | b[7], 0) << path << ": the gzip header holds a time";
        EXPECT_LT (bytes.getSize(), 1u << 20) << path;
        total += (juce::int64) bytes.getSize();
    }

    // A limit of its own: 24 files just under the 1 MiB allowed for each would come to far more
    // than these 5 MiB.
    EXPECT_LT (total, juce::int64 { 5 } << 20);
}

// Adds nothing to the fixture; TEST_F takes the suite's name from the class, so the tests below
// get their own.
class FactoryBankLibrary : public BankFolders
{
};

TEST_F (FactoryBankLibrary, ListsTheFactoryProgramsInTheirOrderAndStartsWithTheFirst)
{
    juce::StringArray messages;
    ASSERT_TRUE (factory::installFactoryBanks (committedBanks(), banksFolder(), messages)) << messages.joinIntoString ("\n");
    BankLibrary::rescan();

    const auto& programs = factory::factoryPrograms();
    const auto listed = BankLibrary::listPrograms();
    // Has to stop the test on a mismatch, because the loop uses the same index for both lists.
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

TEST_F (FactoryBankLibrary, TheDemoPhrasePicksFactoryProgramsByTheirFlatIndex)
{
    juce::StringArray messages;
    ASSERT_TRUE (factory::installFactoryBanks (committedBanks(), banksFolder(), messages));
    // A bank of the user's that sorts first moves every factory program on.
    testsupport::writeProgram (banksFolder().getChildFile ("A Bank Of Mine").getChildFile ("First.kpf"),
                               *testsupport::patternedProgram (3));
    BankLibrary::rescan();

    // Drops what the install reported, so that the next check sees only the messages of
    // demoPhrase.
    messages.clear();
    const auto phrase = factory::demoPhrase (messages);
    EXPECT_TRUE (messages.isEmpty()) << messages.joinIntoString ("\n");

    juce::StringArray chosen;
    int notes = 0;
    for (const auto* event : phrase)
    {
        if (event->message.isProgramChange())
        {
            // The program number is an index into the whole list across banks. With the user's
            // bank in front, index 0 is "First" and the factory programs begin at 1.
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
    // chosen still holds the programs of the first phrase, one for each program change, and each
    // of those sections now has to report once.
    EXPECT_EQ (messages.size(), chosen.size());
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
            EXPECT_EQ (inflated.delivered, sizeof (ProgramData));
        }

        // A new instance for each program, so nothing the previous one left sounding or set
        // reaches this render. The later notes share it, and playNote seeds and prepares it again.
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
                // Tracked apart from the peak because std::max keeps the old peak when v is not a
                // number, which would hide it.
                finite = finite && std::isfinite (v);
                peak = std::max (peak, std::abs (v));
            }

        // Only the held second counts: the fading release would pull the average down, though the
        // peak above includes it.
        for (size_t i = 0; i < 44100; ++i)
            sum += (double) sound.left[i] * sound.left[i] + (double) sound.right[i] * sound.right[i];

        // The mean over both channels. The tiny addend turns pure silence into -300 dB instead of
        // minus infinity, and the limit of -50 dB is an RMS of about 0.003.
        const double rmsDb = 10.0 * std::log10 (sum / (2.0 * 44100.0) + 1.0e-30);
        ASSERT_TRUE (finite);
        EXPECT_GT (rmsDb, -50.0) << "too quiet";
        EXPECT_GT (peak, 0.03f) << "too quiet";
        EXPECT_LT (peak, 1.0f) << "clips on one note";

        // Each pass adds one spectrum or ends the test, so the positions in spectra match those in
        // programs, which the messages below rely on.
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

    // Starting b after a takes each pair once and never compares a program with itself; 16
    // programs make 120 pairs.
    for (size_t a = 0; a < spectra.size(); ++a)
        for (size_t b = a + 1; b < spectra.size(); ++b)
            EXPECT_GT (spectrumDistance (spectra[a], spectra[b]), 2.0)
                << programs[a].name << " and " << programs[b].name << " sound alike";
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
    // Passed as separate arguments, so a path with spaces stays in one piece.
    ASSERT_TRUE (tool.start (juce::StringArray { KESTRIN_FACTORY_TOOL, "generate", made.getFullPathName() }));
    // Read before waiting: a tool that fills its output pipe stops until someone empties it, and
    // the wait would then run out.
    const auto output = tool.readAllProcessOutput();
    ASSERT_TRUE (tool.waitForProcessToFinish (120000));
    ASSERT_EQ (tool.getExitCode(), 0u) << output;

    const auto fresh = filesBelow (made), committed = filesBelow (committedBanks());
    // With equal counts, finding each committed path among the fresh ones proves that neither side
    // has a file the other lacks.
    ASSERT_EQ (fresh.size(), committed.size());

    for (const auto& [path, file] : committed)
    {
        const auto it = fresh.find (path);
        // Must end the test when the path is missing, because the next check dereferences the
        // iterator.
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

    const auto installed = snapshot (banks);
    EXPECT_EQ (installed.size(), factory::factoryPrograms().size());
    for (const auto& program : factory::factoryPrograms())
        EXPECT_TRUE (banks.getChildFile (program.bank).getChildFile (juce::String (program.name) + ".kpf")
                         .hasIdenticalContentTo (committedFile (program))) << program.name;

    ASSERT_TRUE (install (second)) << second.joinIntoString ("\n");
    // The snapshots hold modification times, so a second install that wrote the same bytes again
    // would fail here.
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
    // create also makes the missing folder "My Bank".
    ASSERT_TRUE (banks.getChildFile ("My Bank").getChildFile ("Lead.kpf").create().wasOk());

    const auto names = factory::factoryBankNames();
    ASSERT_GE (names.size(), 2);
    ASSERT_TRUE (banks.getChildFile (names[1]).deleteRecursively());
    ASSERT_TRUE (banks.getChildFile (names[1]).createDirectory().wasOk());
    ASSERT_TRUE (banks.getChildFile (names[1]).getChildFile ("Kept.kpf").replaceWithText ("kept"));

    // Taken after all the user's changes, so one comparison covers edited, added and removed files
    // alike.
    const auto before = snapshot (banks);
    juce::StringArray again;
    ASSERT_TRUE (install (again));

    EXPECT_EQ (snapshot (banks), before);
    EXPECT_EQ (changed.loadFileAsString(), "my own sound");

    // One line for each factory bank; the user's own "My Bank" gets none.
    ASSERT_EQ (again.size(), names.size());
    // Holds only while the changes above touch every factory bank, since an untouched one reports
    // "installed already". A further bank has to be altered above too.
    for (const auto& line : again)
        EXPECT_TRUE (line.contains ("differs from the factory bank: left as it is")) << line;
}

TEST_F (FactoryInstall, AFileWhereABankWouldGoIsLeftAlone)
{
    const auto name = factory::factoryBankNames()[0];
    ASSERT_TRUE (banks.createDirectory().wasOk());
    ASSERT_TRUE (banks.getChildFile (name).replaceWithText ("not a folder"));

    juce::StringArray messages;
    // An occupied name is no failure: install still returns true and reports it in a message.
    EXPECT_TRUE (install (messages));
    EXPECT_EQ (banks.getChildFile (name).loadFileAsString(), "not a folder");
    // The file stands in the place of the first bank, so the first message is the one about it.
    EXPECT_TRUE (messages[0].contains ("left as it is")) << messages[0];

    // Nothing half-made stays behind.
    for (const auto& entry : juce::RangedDirectoryIterator (banks, false, "*", juce::File::findFilesAndDirectories, juce::File::FollowSymlinks::no))
        EXPECT_FALSE (entry.getFile().getFileName().startsWith (".")) << entry.getFile().getFullPathName();
}
