// The Import command: its dialog, the import of the chosen file and the
// notifications, chosen or cancelled.
#include "Analysis.h"
#include "AudioHeaderBytes.h"
#include "Kestrin.h"
#include "Log.h"
#include "TestSupport.h"
#include "Watchdog.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
    // Each test builds a Rig, installs scripted answers to the file dialog, triggers the Import
    // command and then pumps the message queue, because the dialog is asked and the import runs
    // inside that dispatch, not in the call itself. The outcome is read from three places: the
    // processor's program and import folder, the text added to the log, and the counters that the
    // listener keeps. The counters are never reset, so a test's expected counts cover everything
    // since its Rig was built.
    struct Notifications : juce::ChangeListener, juce::AudioProcessorListener
    {
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++changes; }
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
        {
            ++hostUpdates;
            // Overwritten by each update, so it tells only about the latest one.
            markedChanged = details.nonParameterStateChanged;
        }

        int changes = 0, hostUpdates = 0;
        bool markedChanged = false;
    };

    // A processor with its editor's and its host's listeners.
    struct Rig
    {
        Rig()
        {
            k.addChangeListener (&heard);
            k.addListener (&heard);
            // Messages already queued are delivered now, so that a test's own dispatch runs only
            // what the test caused.
            testsupport::dispatchPendingMessages();
        }

        // Members are destroyed in reverse order, so the listener goes before the processor; it
        // must be unregistered here or the processor would be left with a dangling pointer.
        ~Rig()
        {
            k.removeListener (&heard);
            k.removeChangeListener (&heard);
        }

        std::unique_ptr<Kestrin> processor = std::make_unique<Kestrin>();   // megabytes: never on the stack
        // Bound to the object above, so it has to be declared after it.
        Kestrin& k = *processor;
        Notifications heard;
    };

    // Two seconds of a 440 Hz sine as a 16-bit WAV file.
    juce::File writeSine (const juce::File& file)
    {
        constexpr double rate = 44100.0;
        juce::AudioBuffer<float> buffer (1, 88200);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (0, i, (float) (0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * i / rate)));

        file.getParentDirectory().createDirectory();
        // A FileOutputStream opens an existing file at its end, so a leftover file would be
        // appended to instead of replaced.
        file.deleteFile();
        auto stream = std::make_unique<juce::FileOutputStream> (file);
        std::unique_ptr<juce::AudioFormatWriter> writer (
            juce::WavAudioFormat().createWriterFor (stream.get(), rate, 1, 16, {}, 0));
        EXPECT_NE (writer, nullptr);
        // The writer owns the stream from here on; without the release both would delete it. The
        // writer's destructor, run on return, completes the file.
        stream.release();
        writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
        return file;
    }
}

TEST (ImportCommand, AChosenFileIsImportedIntoTheSelectedGroupAndNotifiesOnce)
{
    Rig rig;
    Kestrin& k = rig.k;
    Notifications& heard = rig.heard;

    const auto sine = writeSine (testsupport::temporaryHome().getChildFile ("sounds/sine.wav"));
    std::vector<dialogs::FileRequest> asked;
    // Takes the user's place: it records the request and picks the file. It captures by reference,
    // so what it uses is declared before it.
    const dialogs::ScopedAnswers answers ({ [&] (const dialogs::FileRequest& request)
    {
        asked.push_back (request);
        return sine;
    }, nullptr });

    k.selectedGroup = groupB;
    const auto was = std::make_unique<ProgramData> (k.program);
    // The log is shared and keeps growing; only the text after this length belongs to the import.
    const int logBefore = testsupport::readLog().length();

    k.openImportDialog();
    EXPECT_EQ (heard.hostUpdates, 0);   // nothing before the answer
    testsupport::dispatchPendingMessages();

    ASSERT_EQ (asked.size(), 1u);
    EXPECT_EQ (asked[0].mode, dialogs::FileMode::open);
    EXPECT_EQ (asked[0].title, "Kestrin - Wave Resynthesis (Group 'B')");
    // The extensions a drop on the window accepts, except .kpf, which is a program and not
    // something to analyse.
    EXPECT_EQ (asked[0].patterns, "*.png;*.jpg;*.bmp;*.wav;*.bwf;*.aiff;*.aif;*.ogg;*.flac");
    EXPECT_EQ (asked[0].start, testsupport::applicationDataFolder().getChildFile ("Banks"));

    EXPECT_TRUE (testsupport::readLog().substring (logBefore).contains ("Plugin: Scanning file " + sine.getFullPathName()));
    // A pure sine yields a single partial. Fatal on failure, since the ratio of partial 0 means
    // nothing without it.
    ASSERT_EQ (k.program.partialCount[groupB], 1);
    // Ratios are relative to referenceFrequency, so the tolerance is a fraction of that frequency,
    // not a value in Hz.
    EXPECT_NEAR (k.program.partials[0].ratio[groupB], 440.0f / referenceFrequency, 0.005f);
    EXPECT_EQ (k.program.partialCount[groupA], was->partialCount[groupA]);
    EXPECT_EQ (k.importFolder, sine.getParentDirectory());
    EXPECT_EQ (heard.hostUpdates, 1);
    EXPECT_TRUE (heard.markedChanged);
    EXPECT_EQ (heard.changes, 1);

    // The next Import starts in the folder of the last file; group A this time.
    k.selectedGroup = groupA;
    k.openImportDialog();
    testsupport::dispatchPendingMessages();
    ASSERT_EQ (asked.size(), 2u);
    EXPECT_EQ (asked[1].title, "Kestrin - Wave Resynthesis (Group 'A')");
    EXPECT_EQ (asked[1].start, sine.getParentDirectory());
    EXPECT_EQ (k.program.partialCount[groupA], 1);

    // A new instance starts again at the Banks folder.
    EXPECT_EQ (std::make_unique<Kestrin>()->importFolder, testsupport::applicationDataFolder().getChildFile ("Banks"));
}

TEST (ImportCommand, CancellingChangesNothingButStillNotifiesOnce)
{
    Rig rig;
    Kestrin& k = rig.k;
    Notifications& heard = rig.heard;

    // An empty File is the answer of a cancelled dialog.
    const dialogs::ScopedAnswers answers ({ [] (const dialogs::FileRequest&) { return juce::File(); }, nullptr });
    const auto was = std::make_unique<ProgramData> (k.program);
    const auto folder = k.importFolder;

    k.openImportDialog();
    testsupport::dispatchPendingMessages();

    EXPECT_EQ (std::memcmp (&k.program, was.get(), sizeof (ProgramData)), 0);
    EXPECT_EQ (k.importFolder, folder);
    EXPECT_EQ (heard.hostUpdates, 1);
    EXPECT_FALSE (heard.markedChanged);   // the host's session has not changed
    EXPECT_EQ (heard.changes, 1);
}

TEST (ImportCommand, AChosenSoundWhoseSamplesCannotBeReadChangesNothingButStillNotifiesOnce)
{
    Rig rig;
    Kestrin& k = rig.k;
    Notifications& heard = rig.heard;

    // Samples of 0xF718 bits: frames of half a gigabyte to the reader.
    const auto file = testsupport::temporaryHome().getChildFile ("sounds/huge samples.aif");
    file.getParentDirectory().createDirectory();
    const auto bytes = audiobytes::aiffWithSamplesOf0xF718Bits();
    ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
    const dialogs::ScopedAnswers answers ({ [&] (const dialogs::FileRequest&) { return file; }, nullptr });
    const auto was = std::make_unique<ProgramData> (k.program);
    const int logBefore = testsupport::readLog().length();

    k.openImportDialog();

    {
        // Lives only for this block, around the dispatch in which the import reads the file.
        const testsupport::Watchdog watchdog ("the import of " + file.getFileName());
        testsupport::dispatchPendingMessages();
    }

    EXPECT_EQ (std::memcmp (&k.program, was.get(), sizeof (ProgramData)), 0);
    // The whole added text is compared, so an extra line fails too. The bit count is 0xF718 taken
    // as a signed 16-bit number, 63256 - 65536 = -2280, and shown as unsigned 32-bit: 4294967296 -
    // 2280 = 4294965016.
    EXPECT_EQ (testsupport::readLog().substring (logBefore),
               "Kestrin> Plugin: Scanning file " + file.getFullPathName() + "...\r\n"
               "Kestrin> Plugin: Cannot read the file's samples: samples of 4294965016 bits; program left as it was\r\n");
    // Choosing a file moves the folder even when its import fails; only cancelling leaves it.
    EXPECT_EQ (k.importFolder, file.getParentDirectory());
    EXPECT_EQ (heard.hostUpdates, 1);
    EXPECT_EQ (heard.changes, 1);
}

TEST (ImportCommand, TheImportButtonsReleaseOpensTheDialogAndSendsItsOwnChangeMessage)
{
    Rig rig;
    Kestrin& k = rig.k;
    Notifications& heard = rig.heard;

    int asked = 0;
    const dialogs::ScopedAnswers answers ({ [&] (const dialogs::FileRequest&) { ++asked; return juce::File(); }, nullptr });

    // Stands for a press on the button: the release runs whatever command is held here and then
    // clears it.
    k.guiCommand = commandImport;
    k.handleGuiMouseUp();
    EXPECT_EQ (k.guiCommand, commandNone);
    EXPECT_EQ (k.guiDirty.load(), 1);

    // The release's own change message is delivered first; the dialog's
    // answer sends the import's.
    testsupport::dispatchPendingMessages();
    EXPECT_EQ (asked, 1);
    EXPECT_EQ (heard.hostUpdates, 1);
    // A lower bound, because a ChangeBroadcaster merges messages sent before delivery: the
    // release's and the import's can arrive as one callback or two.
    EXPECT_GE (heard.changes, 1);
}
