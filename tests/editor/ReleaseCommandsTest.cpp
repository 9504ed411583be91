// The release commands: what each one does to the program and the processor,
// the Reset box, copy and paste between the groups, and dialogs whose answer
// comes after their processor is gone.
#include "Kestrin.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

namespace
{
    // Counts the change messages that arrive. JUCE delivers them later through the message queue
    // and merges several sends into one callback, so a count of 1 means at least one send since
    // the last dispatch, not exactly one.
    struct ChangeCounter : juce::ChangeListener
    {
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++calls; }
        int calls = 0;
    };

    // A processor with a listener attached, driven without an editor window. Member order matters:
    // `k` binds to `*processor` and so has to be declared after it, and `changes` goes last.
    struct Rig
    {
        Rig()
        {
            k.addChangeListener (&changes);
            // Drains what is already queued, so that a later dispatch delivers what the test
            // itself caused. The counter is not set back to 0 here, so a test that expects exactly
            // one call also relies on construction sending no change message.
            testsupport::dispatchPendingMessages();
        }

        // The body runs before the members are destroyed, so the listener is taken off while both
        // it and the processor still exist.
        ~Rig() { k.removeChangeListener (&changes); }

        // A press on `command` (as the press handler leaves it) and its release.
        void release (int command)
        {
            k.guiCommand = command;
            // Cleared first, so that a 1 read after the release must have been written by the
            // release.
            k.guiDirty = 0;
            k.handleGuiMouseUp();
        }

        std::unique_ptr<Kestrin> processor = std::make_unique<Kestrin>();   // megabytes: never on the stack
        Kestrin& k = *processor;
        ChangeCounter changes;
    };

    // The expected result of a confirmed Reset, compared with the processor's program byte by
    // byte.
    std::unique_ptr<ProgramData> defaultProgram()
    {
        auto program = std::make_unique<ProgramData>();
        resetProgramData (*program);
        return program;
    }

    // Compares bit patterns, not numbers: 0.0 and -0.0 count as different, and a NaN equals an
    // identical NaN. That is the right strictness for "nothing was written".
    bool sameBytes (const void* a, const void* b, size_t size) { return std::memcmp (a, b, size) == 0; }

    // Distinct values in every header and curve point of both groups, and in
    // the frames of group B, so that a copy shows where it came from.
    void fillDistinct (Kestrin& k)
    {
        for (int p = 0; p < numPartials; ++p)
            for (int g = 0; g < 2; ++g)
            {
                auto& partial = k.program.partials[p];
                // The offset of 1000 is larger than the number of partials, so the two groups
                // share no base. Partial 3 gets base 3 in group 0 (ratio 1.5) and base 1003 in
                // group 1 (phase 1.003, amplitude 2.006, ratio 501.5).
                const float base = (float) (p + 1000 * g);
                partial.phase[g] = base * 0.001f;
                partial.amplitude[g] = base * 0.002f;
                partial.ratio[g] = base * 0.5f;
                // Pan tells the groups apart, 0.25 against 0.75, but is the same for all partials
                // of a group.
                partial.pan[g] = 0.25f + 0.5f * (float) g;
                // Levels run from 0 to 0.6 and repeat every seven frames, alike for all partials:
                // frame 15 gets 0.1 and frame 2 gets 0.2. Group A's frames keep their values from
                // construction.
                for (int f = 0; f < numFrames; ++f)
                    partial.frameAmplitude[f][groupB] = (float) (f % 7) * 0.1f;
            }

        for (int p = 0; p < numCurvePoints; ++p)
        {
            // p + 1 and 200 - p differ by an odd number, so the two curves disagree at every
            // point, and a copy from the wrong group shows at the first one compared.
            k.program.spectralCurve.point[p][groupA] = (uint8_t) (p + 1);
            k.program.spectralCurve.point[p][groupB] = (uint8_t) (200 - p);
        }
    }

    // An envelope that cannot be mistaken for a default: its last point is 9, where the Amplitude
    // reset expects 5, and its levels fall as 1, 1/2, 1/3 and so on.
    EnvelopeData distinctEnvelope()
    {
        EnvelopeData e {};
        for (int i = 0; i < numEnvelopePoints; ++i)
        {
            e.time[i] = 0.01f * (float) i;
            e.level[i] = 1.0f / (float) (i + 1);
            e.curve[i] = 0.03f * (float) i;
        }
        e.loopStart = 1;
        e.loopEnd = 7;
        e.lastPoint = 9;
        return e;
    }

    // Compares field by field, so that padding in the struct does not count. A field added to
    // EnvelopeData has to be added here too, or a difference in it goes unnoticed.
    bool sameEnvelope (const EnvelopeData& a, const EnvelopeData& b)
    {
        return sameBytes (a.time, b.time, sizeof (a.time)) && sameBytes (a.level, b.level, sizeof (a.level))
               && sameBytes (a.curve, b.curve, sizeof (a.curve)) && a.loopStart == b.loopStart
               && a.loopEnd == b.loopEnd && a.lastPoint == b.lastPoint;
    }

    // x is the frame and y counts down from the top, so row 255 is partial 0 and row 200 is
    // partial 55.
    juce::Colour pixel (const Kestrin& k, int x, int y) { return k.spectrumImage.getPixelAt (x, y); }
}

//==============================================================================
TEST (ReleaseCommands, EachCommandsEffectOnTheProgramAndTheProcessor)
{
    // One row of the table. `before` may be null and then the processor stays as filled. `check`
    // gets a snapshot taken after `before` ran, so "was" means the state at the press and not the
    // state at construction.
    struct Case
    {
        const char* name;
        int command;
        std::function<void (Kestrin&)> before;  // the state the press finds
        std::function<void (Kestrin&, const ProgramData& was)> check;
    };

    // Compares the whole program, so a stray write to a field that a case does not name fails too.
    // The lambda captures nothing, which lets other cases take a copy of it and run it before
    // their own checks.
    auto unchanged = [] (Kestrin& k, const ProgramData& was)
    {
        EXPECT_TRUE (sameBytes (&k.program, &was, sizeof (ProgramData)));
    };

    const Case cases[] = {
        { "no command", commandNone, nullptr, unchanged },
        { "a knob drag's release", commandGainKnob, nullptr, unchanged },
        { "an unknown code", 47, nullptr, unchanged },

        { "Copy partials takes the selected group's headers", commandCopyPartials,
          [] (Kestrin& k) { k.selectedGroup = groupB; },
          [unchanged] (Kestrin& k, const ProgramData& was)
          {
              unchanged (k, was);
              // Four partials stand for the rest, with the first and the last among them. The
              // clipboard has one row per header field, in the order phase, amplitude, ratio, pan,
              // and is indexed by partial.
              for (int p : { 0, 1, 128, 255 })
              {
                  EXPECT_EQ (k.partialClipboard[0][p], was.partials[p].phase[groupB]);
                  EXPECT_EQ (k.partialClipboard[1][p], was.partials[p].amplitude[groupB]);
                  EXPECT_EQ (k.partialClipboard[2][p], was.partials[p].ratio[groupB]);
                  EXPECT_EQ (k.partialClipboard[3][p], was.partials[p].pan[groupB]);
              }
          } },

        { "Paste partials before any copy gives the construction clipboard", commandPastePartials,
          [] (Kestrin& k) { k.selectedGroup = groupB; },
          [] (Kestrin& k, const ProgramData& was)
          {
              // Without a copy the clipboard holds a plain harmonic series: ratio p + 1, full
              // amplitude, centred pan. A failed ASSERT leaves just this lambda, so the checks
              // after `check` in the loop below still run.
              for (int p = 0; p < numPartials; ++p)
              {
                  const auto& partial = k.program.partials[p];
                  ASSERT_EQ (partial.phase[groupB], 0.0f);
                  ASSERT_EQ (partial.amplitude[groupB], 1.0f);
                  ASSERT_EQ (partial.ratio[groupB], (float) (p + 1));
                  ASSERT_EQ (partial.pan[groupB], 0.5f);
                  ASSERT_EQ (partial.ratio[groupA], was.partials[p].ratio[groupA]);
                  // The array holds the frames of both groups, so this shows that neither group's
                  // frames were written.
                  ASSERT_TRUE (sameBytes (partial.frameAmplitude, was.partials[p].frameAmplitude,
                                          sizeof (partial.frameAmplitude)));
              }
              EXPECT_EQ (k.program.partialCount[groupB], was.partialCount[groupB]);
          } },

        { "Reset envelope on Amplitude restores its default with peak 1", commandResetEnvelope,
          [] (Kestrin& k) { k.selectedEnvelope = envAmplitude; k.program.envelopes[envAmplitude] = distinctEnvelope(); },
          [] (Kestrin& k, const ProgramData&)
          {
              // The distinct envelope was put in first, so these numbers can come only from the
              // reset. Level 1, for example, goes from 0.5 back to 1.
              const auto& e = k.program.envelopes[envAmplitude];
              const float levels[] = { 0.0f, 1.0f, 0.8f, 0.8f, 0.8f, 0.0f };
              const float times[] = { 0.0f, 0.0f, 0.5f, 0.5f, 0.5f, 0.001f };
              for (int i = 0; i < 6; ++i)
              {
                  EXPECT_FLOAT_EQ (e.level[i], levels[i]) << i;
                  EXPECT_FLOAT_EQ (e.time[i], times[i]) << i;
              }
              EXPECT_EQ (e.lastPoint, 5);
          } },

        { "Reset envelope on Pitch restores the plain default", commandResetEnvelope,
          [] (Kestrin& k) { k.selectedEnvelope = envPitch; k.program.envelopes[envPitch] = distinctEnvelope(); },
          [] (Kestrin& k, const ProgramData& was)
          {
              // Starts from the same contents as the processor's envelope, so that a field which
              // the reset leaves alone matches as well.
              EnvelopeData expected = distinctEnvelope();
              EnvelopeData::reset (expected);
              EXPECT_TRUE (sameEnvelope (k.program.envelopes[envPitch], expected));
              // The comparison above would accept whatever EnvelopeData::reset wrote, so the
              // default is also spelled out in numbers: level 0.5 throughout, time 0 at the first
              // point and 0.5 at the five after it.
              for (int i = 0; i < 6; ++i)
              {
                  EXPECT_EQ (k.program.envelopes[envPitch].level[i], 0.5f);
                  EXPECT_EQ (k.program.envelopes[envPitch].time[i], i == 0 ? 0.0f : 0.5f);
              }
              EXPECT_TRUE (sameEnvelope (k.program.envelopes[envAmplitude], was.envelopes[envAmplitude]));
          } },

        { "Copy envelope fills the clipboard and marks it valid", commandCopyEnvelope,
          [] (Kestrin& k) { k.selectedEnvelope = envMorphing; k.program.envelopes[envMorphing] = distinctEnvelope(); },
          [unchanged] (Kestrin& k, const ProgramData& was)
          {
              unchanged (k, was);
              // Paste looks at this flag and not at the clipboard's contents: the next case fills
              // the clipboard by hand, leaves the flag alone and expects the program to stay as it
              // was.
              EXPECT_EQ (k.envelopeClipboardValid, 1);
              EXPECT_TRUE (sameEnvelope (k.envelopeClipboard, distinctEnvelope()));
          } },

        { "Paste envelope before any copy does nothing", commandPasteEnvelope,
          [] (Kestrin& k) { k.selectedEnvelope = envCutoff1; k.envelopeClipboard = distinctEnvelope(); },
          unchanged },

        { "A selected envelope outside the six does nothing", commandResetEnvelope,
          [] (Kestrin& k) { k.selectedEnvelope = 6; },
          unchanged },

        { "The pitch wheel returns to its centre, the mod wheel stays", commandPitchWheel,
          [] (Kestrin& k) { k.pitchBend = 0.9f; k.modWheel = 0.7f; },
          [unchanged] (Kestrin& k, const ProgramData& was)
          {
              unchanged (k, was);
              // 0.5 is the centre of the wheel's range. The mod wheel was moved as well, to show
              // that this release leaves it where it is.
              EXPECT_EQ (k.pitchBend, 0.5f);
              EXPECT_EQ (k.modWheel, 0.7f);
          } },

        { "The mod wheel's release keeps its value", commandModWheel,
          [] (Kestrin& k) { k.pitchBend = 0.9f; k.modWheel = 0.7f; },
          [] (Kestrin& k, const ProgramData&)
          {
              EXPECT_EQ (k.pitchBend, 0.9f);
              EXPECT_EQ (k.modWheel, 0.7f);
          } },

        { "Copy formant takes the selected group's curve", commandCopyFormant,
          [] (Kestrin& k) { k.selectedGroup = groupB; },
          [unchanged] (Kestrin& k, const ProgramData& was)
          {
              unchanged (k, was);
              // Group B's curve was filled with 200 - p, so the clipboard has to start 200, 199,
              // 198.
              for (int p = 0; p < numCurvePoints; ++p)
                  ASSERT_EQ (k.formantClipboard[p], was.spectralCurve.point[p][groupB]) << p;
          } },

        { "Paste formant writes the selected group only", commandPasteFormant,
          [] (Kestrin& k) { k.selectedGroup = groupA; for (int p = 0; p < 128; ++p) k.formantClipboard[p] = (uint8_t) (3 * p); },
          [] (Kestrin& k, const ProgramData& was)
          {
              for (int p = 0; p < numCurvePoints; ++p)
              {
                  // The cast wraps in the same way as in the clipboard's filling: point 100 gives
                  // 300, which is stored as 44.
                  ASSERT_EQ (k.program.spectralCurve.point[p][groupA], (uint8_t) (3 * p));
                  ASSERT_EQ (k.program.spectralCurve.point[p][groupB], was.spectralCurve.point[p][groupB]);
              }
          } },

        { "Reset formant on B leaves A's curve", commandResetFormant,
          [] (Kestrin& k) { k.selectedGroup = groupB; k.groupLink = 1; },
          [] (Kestrin& k, const ProgramData& was)
          {
              // The groups are linked in this case, yet the reset stays within the selected group.
              // Copying the link's behaviour from elsewhere into this command would break the
              // check on A.
              for (int p = 0; p < numCurvePoints; ++p)
              {
                  ASSERT_EQ (k.program.spectralCurve.point[p][groupB], 0);
                  ASSERT_EQ (k.program.spectralCurve.point[p][groupA], was.spectralCurve.point[p][groupA]);
              }
          } },

        { "Cut halves the selected rectangle of the selected group", commandCut,
          [] (Kestrin& k)
          {
              k.selectedGroup = groupB;
              // Cut works on what the picture shows, so the display mode has to be amplitude for
              // frameAmplitude to change.
              k.spectrumDisplay = Kestrin::displayAmp;
              k.spectrumSelection[0] = 10; k.spectrumSelection[1] = 20;   // frames
              k.spectrumSelection[2] = 3;  k.spectrumSelection[3] = 5;    // partials
          },
          [] (Kestrin& k, const ProgramData& was)
          {
              // Frame 15 of partial 4 lies inside the rectangle and goes from 0.1 to 0.05. Halving
              // a float is exact, so EXPECT_EQ will do. Frame 21 and partial 6 lie just past its
              // edges, and both edges given in the selection belong to it.
              EXPECT_EQ (k.program.partials[4].frameAmplitude[15][groupB], was.partials[4].frameAmplitude[15][groupB] * 0.5f);
              EXPECT_EQ (k.program.partials[4].frameAmplitude[21][groupB], was.partials[4].frameAmplitude[21][groupB]);
              EXPECT_EQ (k.program.partials[6].frameAmplitude[15][groupB], was.partials[6].frameAmplitude[15][groupB]);
              EXPECT_EQ (k.program.partials[4].frameAmplitude[15][groupA], was.partials[4].frameAmplitude[15][groupA]);
          } },

        { "Hfade + rises from silence across the selected frames", commandHfadeUp,
          [] (Kestrin& k)
          {
              k.selectedGroup = groupB;
              k.spectrumSelection[0] = 0; k.spectrumSelection[1] = 3;
              k.spectrumSelection[2] = 1; k.spectrumSelection[3] = 1;
          },
          [] (Kestrin& k, const ProgramData& was)
          {
              // Over n frames, step i is multiplied by (i / n) squared. With four frames, step 0
              // gives 0 and step 2 gives (2/4)² = 0.25, which takes 0.2 down to 0.05.
              EXPECT_EQ (k.program.partials[1].frameAmplitude[0][groupB], 0.0f);
              EXPECT_FLOAT_EQ (k.program.partials[1].frameAmplitude[2][groupB],
                               was.partials[1].frameAmplitude[2][groupB] * 0.25f);
          } },

        { "Frequency Pairing gives the selected group the other group's ratios", commandFrequencyPairing,
          [] (Kestrin& k) { k.selectedGroup = groupA; },
          [] (Kestrin& k, const ProgramData& was)
          {
              // Partial 3 of A goes from ratio 1.5 to B's 501.5. The second check shows that this
              // is a copy and not a swap.
              for (int p = 0; p < numPartials; ++p)
              {
                  ASSERT_EQ (k.program.partials[p].ratio[groupA], was.partials[p].ratio[groupB]);
                  ASSERT_EQ (k.program.partials[p].ratio[groupB], was.partials[p].ratio[groupB]);
              }
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Rig rig;
        // Filled before `before` runs, so that a case can overwrite parts of the pattern.
        fillDistinct (rig.k);
        if (c.before)
            c.before (rig.k);
        // Taken between the preparation and the release. A snapshot taken earlier would count the
        // case's own preparation as a change.
        const auto was = std::make_unique<ProgramData> (rig.k.program);

        rig.release (c.command);

        c.check (rig.k, *was);
        // These checks hold for the whole table, commands that do nothing and unknown codes
        // included: the command is cleared, a repaint is asked for and listeners are told.
        EXPECT_EQ (rig.k.guiCommand, commandNone);
        EXPECT_EQ (rig.k.guiDirty.load(), 1);
        // The change message is still in the queue at this point, and without this dispatch the
        // count would be 0.
        testsupport::dispatchPendingMessages();
        EXPECT_EQ (rig.changes.calls, 1);
    }
}

TEST (ReleaseCommands, EditsMadeByDraggingAreShownInTheSpectrumPictureAtTheRelease)
{
    // These commands have done their work by the time the button goes up, so their release has one
    // thing left to do here: redraw the picture.
    for (int command : { (int) commandDetuneKnob, (int) commandDetuneUp, (int) commandDetuneDown,
                         (int) commandDrawPartials, (int) commandDrawFrames })
    {
        SCOPED_TRACE (command);
        Rig rig;
        rig.k.selectedGroup = groupA;
        rig.k.spectrumDisplay = Kestrin::displayAmp;
        rig.k.rebuildSpectrumImage();

        // The drag wrote partial 0's frame 5 without a rebuild; row 255 shows partial 0.
        const auto before = pixel (rig.k, 5, 255);
        rig.k.program.partials[0].frameAmplitude[5][groupA] = 0.0f;
        // The picture is a drawn copy of the program and does not follow it by itself. This shows
        // that the difference seen after the release comes from a rebuild.
        EXPECT_EQ (pixel (rig.k, 5, 255), before);

        rig.release (command);
        EXPECT_NE (pixel (rig.k, 5, 255), before);
    }
}

TEST (ReleaseCommands, CopyOnOneGroupThenPasteOnTheOtherCopiesTheHeadersOnly)
{
    Rig rig;
    fillDistinct (rig.k);
    // One snapshot serves the three copies below, since none of them writes what a later one reads
    // from it.
    const auto was = std::make_unique<ProgramData> (rig.k.program);

    rig.k.selectedGroup = groupA;
    rig.release (commandCopyPartials);
    rig.k.selectedGroup = groupB;
    rig.release (commandPastePartials);

    for (int p = 0; p < numPartials; ++p)
    {
        // Partial 3 of B, for example, goes from ratio 501.5 to A's 1.5. Frames and the partial
        // count are not on the clipboard, so B keeps its own.
        const auto& partial = rig.k.program.partials[p];
        ASSERT_EQ (partial.phase[groupB], was->partials[p].phase[groupA]);
        ASSERT_EQ (partial.amplitude[groupB], was->partials[p].amplitude[groupA]);
        ASSERT_EQ (partial.ratio[groupB], was->partials[p].ratio[groupA]);
        ASSERT_EQ (partial.pan[groupB], was->partials[p].pan[groupA]);
        ASSERT_TRUE (sameBytes (partial.frameAmplitude, was->partials[p].frameAmplitude, sizeof (partial.frameAmplitude)));
        ASSERT_TRUE (sameBytes (partial.frameDeviation, was->partials[p].frameDeviation, sizeof (partial.frameDeviation)));
    }
    EXPECT_EQ (rig.k.program.partialCount[groupB], was->partialCount[groupB]);

    // Envelopes: Copy on Amplitude, Paste on Pitch takes every point and the loop bytes.
    rig.k.program.envelopes[envAmplitude] = distinctEnvelope();
    rig.k.selectedEnvelope = envAmplitude;
    rig.release (commandCopyEnvelope);
    rig.k.selectedEnvelope = envPitch;
    rig.release (commandPasteEnvelope);
    EXPECT_TRUE (sameEnvelope (rig.k.program.envelopes[envPitch], distinctEnvelope()));

    // Formant curve: from B to A.
    rig.k.selectedGroup = groupB;
    // The curves are as filled until now, so the snapshot's B curve is still the expected source.
    rig.release (commandCopyFormant);
    rig.k.selectedGroup = groupA;
    rig.release (commandPasteFormant);
    for (int p = 0; p < numCurvePoints; ++p)
        ASSERT_EQ (rig.k.program.spectralCurve.point[p][groupA], was->spectralCurve.point[p][groupB]);
}

TEST (ReleaseCommands, ResetAsksFirstAndResetsOnlyOnOk)
{
    for (const bool ok : { false, true })
    {
        SCOPED_TRACE (ok ? "OK" : "Cancel");
        Rig rig;
        fillDistinct (rig.k);
        rig.k.setProgramName ("Strings");
        // A name and a program number that differ from those after a reset, so that both outcomes
        // can be told apart below.
        rig.k.currentProgram = 3;
        // Draws the filled program first. Otherwise the pixel sampled below would not show it, and
        // a change after Cancel could go unseen.
        rig.k.rebuildSpectrumImage();
        const auto was = std::make_unique<ProgramData> (rig.k.program);
        const auto pictureBefore = pixel (rig.k, 7, 200);

        // Declared before `answers`, whose lambda holds a reference to it, and so destroyed after
        // it.
        std::vector<dialogs::OkCancelRequest> asked;
        // The first handler would answer file dialogs and is left empty, since Reset opens none.
        // The second records the question and gives this round's answer.
        const dialogs::ScopedAnswers answers ({ nullptr, [&] (const dialogs::OkCancelRequest& request)
        {
            asked.push_back (request);
            return ok;
        } });

        rig.release (commandReset);

        // The box answers later: nothing has changed yet.
        EXPECT_TRUE (asked.empty());
        EXPECT_TRUE (sameBytes (&rig.k.program, was.get(), sizeof (ProgramData)));

        testsupport::dispatchPendingMessages();

        // Has to be an ASSERT: with an empty vector, asked[0] below would read past its end.
        ASSERT_EQ (asked.size(), 1u);
        EXPECT_EQ (asked[0].title, "Reset Program");
        EXPECT_EQ (asked[0].text, "Reset all values?");

        if (ok)
        {
            EXPECT_TRUE (sameBytes (&rig.k.program, defaultProgram().get(), sizeof (ProgramData)));
            // -1 stands for the program in memory, which belongs to no numbered slot once it has
            // been reset.
            EXPECT_EQ (rig.k.currentProgram, -1);
            EXPECT_EQ (rig.k.getProgramDisplayName (rig.k.currentProgram), "000 Memory");
            EXPECT_NE (pixel (rig.k, 7, 200), pictureBefore);   // the default frames are shown
        }
        else
        {
            EXPECT_TRUE (sameBytes (&rig.k.program, was.get(), sizeof (ProgramData)));
            EXPECT_EQ (rig.k.currentProgram, 3);
            // Asks for the name in memory directly, since after Cancel the current program is
            // still number 3.
            EXPECT_EQ (rig.k.getProgramDisplayName (-1), "Strings");
            EXPECT_EQ (pixel (rig.k, 7, 200), pictureBefore);
        }
    }
}

TEST (ReleaseCommands, ADialogWhoseProcessorIsGoneIsNeverAnswered)
{
    for (int command : { (int) commandReset, (int) commandOpen, (int) commandSave, (int) commandImport })
    {
        SCOPED_TRACE (command);
        int asked = 0;
        // Both handlers give a positive answer, so a dialog that was answered after all would go
        // on to use the destroyed processor as well as raise the count.
        const dialogs::ScopedAnswers answers ({ [&] (const dialogs::FileRequest&) { ++asked; return juce::File ("/tmp"); },
                                                [&] (const dialogs::OkCancelRequest&) { ++asked; return true; } });

        // Held by pointer so that the processor can be destroyed in the middle of the test, while
        // its request is still queued.
        auto rig = std::make_unique<Rig>();
        rig->release (command);
        rig.reset();   // the host closes the instance with the dialog open

        testsupport::dispatchPendingMessages();
        EXPECT_EQ (asked, 0);
    }
}

TEST (ReleaseCommands, ANewDialogClosesTheOneBefore)
{
    Rig rig;
    fillDistinct (rig.k);
    const auto was = std::make_unique<ProgramData> (rig.k.program);

    // Titles are recorded in order, which shows which of the two dialogs was answered and not just
    // how many.
    std::vector<juce::String> answered;
    const dialogs::ScopedAnswers answers ({ [&] (const dialogs::FileRequest& request)
                                            {
                                                answered.push_back (request.title);
                                                // An empty file means that the user cancelled, so
                                                // the Open dialog leaves the program alone.
                                                return juce::File();
                                            },
                                            [&] (const dialogs::OkCancelRequest& request)
                                            {
                                                answered.push_back (request.title);
                                                // Were the Reset box still alive, this answer would
                                                // reset the program and the comparison at the end
                                                // would fail.
                                                return true;
                                            } });

    rig.release (commandReset);
    // Asked for before the queue is dispatched, so the first request is still waiting when the
    // second replaces it.
    rig.release (commandOpen);
    testsupport::dispatchPendingMessages();

    ASSERT_EQ (answered.size(), 1u);
    EXPECT_EQ (answered[0], "Kestrin - Read Program");
    EXPECT_TRUE (sameBytes (&rig.k.program, was.get(), sizeof (ProgramData)));
}
