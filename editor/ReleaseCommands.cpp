// The commands that run when the left button is released: the program
// buttons, Import and Frequency Pairing, the copy, paste and reset buttons of
// the Partials, Envelopes and Formant pages, the FFT page's edits, and the
// spectrum picture's rebuild after a drag that changed the partials.
#include "Kestrin.h"

#include "EditorGeometry.h"

void Kestrin::handleGuiMouseUp()
{
    const int g = editorGroup (selectedGroup);

    // The pastes and resets write many values that belong together (a whole
    // envelope, a group's headers or curve) through editProgram: the audio
    // thread sees them before or after, never halfway.

    switch (guiCommand)
    {
        case commandReset:
            openDialog = dialogs::askOkCancel ({ "Reset Program", "Reset all values?" }, [this] (bool ok)
            {
                if (! ok)
                    return;

                resetProgram();
                // The FFT page shows the program's frames: show the new ones.
                rebuildSpectrumImage();
            });
            break;

        case commandCopyPartials:
            for (int k = 0; k < numPartials; ++k)
            {
                const Partial& partial = program.partials[k];
                partialClipboard[0][k] = partial.phase[g];
                partialClipboard[1][k] = partial.amplitude[g];
                partialClipboard[2][k] = partial.ratio[g];
                partialClipboard[3][k] = partial.pan[g];
            }
            break;

        case commandPastePartials:
            editProgram ([this, g] (ProgramData& target)
            {
                for (int k = 0; k < numPartials; ++k)
                {
                    Partial& partial = target.partials[k];
                    partial.phase[g] = partialClipboard[0][k];
                    partial.amplitude[g] = partialClipboard[1][k];
                    partial.ratio[g] = partialClipboard[2][k];
                    partial.pan[g] = partialClipboard[3][k];
                }
            });
            break;

        case commandOpen:   openProgramDialog(); break;
        case commandSave:   saveProgramDialog(); break;
        case commandImport: openImportDialog(); break;

        case commandDetuneKnob:
        case commandDetuneUp:
        case commandDetuneDown:
        case commandDrawPartials:
        case commandDrawFrames:
            rebuildSpectrumImage();
            break;

        case commandResetEnvelope:
            if (auto* envelope = getSelectedEnvelope())
                editProgram ([this, envelope] (ProgramData&)
                {
                    if (selectedEnvelope == envAmplitude)
                        EnvelopeData::resetAmplitude (*envelope, 1.0f);
                    else
                        EnvelopeData::reset (*envelope);
                });
            break;

        case commandCopyEnvelope:
            if (const auto* envelope = getSelectedEnvelope())
            {
                envelopeClipboard = *envelope;
                envelopeClipboardValid = 1;
            }
            break;

        case commandPasteEnvelope:
            if (auto* envelope = getSelectedEnvelope(); envelope != nullptr && envelopeClipboardValid != 0)
                editProgram ([this, envelope] (ProgramData&) { *envelope = envelopeClipboard; });
            break;

        case commandPitchWheel:
            pitchBend = 0.5f;
            break;

        case commandCopyFormant:
            for (int p = 0; p < numCurvePoints; ++p)
                formantClipboard[p] = program.spectralCurve.point[p][g];
            break;

        case commandPasteFormant:
            editProgram ([this, g] (ProgramData& target)
            {
                for (int p = 0; p < numCurvePoints; ++p)
                    target.spectralCurve.point[p][g] = formantClipboard[p];
            });
            break;

        case commandResetFormant:
            editProgram ([g] (ProgramData& target)
            {
                for (auto& point : target.spectralCurve.point)
                    point[g] = 0;
            });
            break;

        case commandHfadeUp:   applySpectrumEdit (editHfadeUp); break;
        case commandHfadeDown: applySpectrumEdit (editHfadeDown); break;
        case commandBoost:     applySpectrumEdit (editBoost); break;
        case commandVfadeUp:   applySpectrumEdit (editVfadeUp); break;
        case commandVfadeDown: applySpectrumEdit (editVfadeDown); break;
        case commandCut:       applySpectrumEdit (editCut); break;

        case commandFrequencyPairing:
            pairFrequencies();
            break;

        default:
            break;
    }

    // The press's gesture ends with it.
    endHeldGesture();
    guiCommand = commandNone;
    guiDirty = 1;
    sendChangeMessage();
}
