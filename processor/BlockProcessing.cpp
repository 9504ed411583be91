// The host's block call: the span walk between the block's MIDI events and
// the dispatch of each event; and the two host queries the engine needs.
#include "Kestrin.h"

#include "RenderingScope.h"

namespace
{
    enum MidiStatus : int
    {
        noteOff = 0x80,
        noteOn = 0x90,
        controller = 0xb0,
        programChange = 0xc0,
        pitchWheel = 0xe0
    };

    enum Controller : int
    {
        modWheelController = 1,
        sustainController = 64,
        allSoundOffController = 120,
        allNotesOffController = 123
    };
}

void Kestrin::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // Denormal results in the filters' and effects' feedback paths become 0;
    // the mode stays on for the thread.
    juce::FloatVectorOperations::enableFlushToZeroMode (true);

    // The block owns the program for the whole call (see ProgramData.h).
    const juce::ScopedLock renderLock (programLock);
    const RenderingScope rendering (this);
    takeDeferredProgram();
    programMayHaveChanged();

    // A host program chosen off the message thread, taken like a program
    // change at the block's first sample.
    applyPendingHostProgram();

    const int n = juce::jmax (0, buffer.getNumSamples());
    buffer.clear();

    // Without a stereo pair there is nowhere to render: the events are still
    // handled so that keys and voices stay in step with the host.
    const bool canRender = buffer.getNumChannels() >= 2 && n > 0;
    float* left = canRender ? buffer.getWritePointer (0) : nullptr;
    float* right = canRender ? buffer.getWritePointer (1) : nullptr;

    int last = 0;

    for (const auto event : midi)
    {
        // Positions at or past the block's end are taken at its end.
        const int position = juce::jlimit (last, n, event.samplePosition);

        if (position != last)
        {
            if (canRender)
                renderAudio (left + last, right + last, position - last);

            last = position;
        }

        dispatchMidiEvent (event.data, event.numBytes);
    }

    if (n - last > 0 && canRender)
        renderAudio (left + last, right + last, n - last);

    midi.clear();
}

void Kestrin::dispatchMidiEvent (const juce::uint8* data, int numBytes)
{
    if (data == nullptr || numBytes < 1)
        return;

    // Every channel alike; missing data bytes read as 0.
    const int status = data[0] & 0xf0;
    const int data1 = numBytes >= 2 ? (data[1] & 0x7f) : 0;
    const int data2 = numBytes >= 3 ? (data[2] & 0x7f) : 0;

    switch (status)
    {
        case noteOff:
            handleNoteOff (data1);
            break;

        case noteOn:
            if (data2 > 0)
                handleNoteOn (data1, data2);
            else
                handleNoteOff (data1);
            break;

        case controller:
            switch (data1)
            {
                case modWheelController:
                    modWheel = (float) data2 / 127.0f;
                    guiDirty = 1;
                    break;

                case sustainController:
                    sustain = data2;

                    // Pedal up: every voice whose key is up takes its note-off
                    // now, idle voices included, once per voice.
                    if (data2 == 0)
                        for (auto& voice : voices)
                            if (voice != nullptr && voice->note < 128 && ! keyDown[voice->note])
                                handleNoteOff (voice->note);
                    break;

                case allSoundOffController:
                    allSoundOff();
                    break;

                case allNotesOffController:
                    allNotesOff();
                    break;

                default:
                    break;
            }
            break;

        case programChange:
            // A program of the bank library by flat index, loaded here on the
            // audio thread before the next span.
            selectProgram (data1);
            programMayHaveChanged();
            break;

        case pitchWheel:
            // Only the most significant data byte counts.
            pitchBend = (float) data2 / 127.0f;
            guiDirty = 1;
            break;

        default:
            break;
    }
}

double Kestrin::getEffectiveSampleRate() const
{
    const double rate = getSampleRate();
    return rate == 0.0 ? 44100.0 : rate;
}

double Kestrin::getHostBpm() const
{
    auto* head = getPlayHead();

    if (head == nullptr)
        return 0.0;

    const auto position = head->getPosition();

    if (! position.hasValue())
        return 0.0;

    // A position without a tempo counts as a tempo of 0.
    const double bpm = position->getBpm().orFallback (0.0);
    return bpm == 0.0 ? 120.0 : bpm;
}
