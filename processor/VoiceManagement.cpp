// Voice management (which voice plays a note, what a released key does under
// the pedal and in Legato and Mono) and the rendering of one span.
#include "Kestrin.h"

#include <algorithm>

namespace
{
    constexpr uint8_t noKeyHeld = 255;

    uint8_t highestKeyDown (const bool (&keyDown)[128]) noexcept
    {
        for (int note = 127; note >= 0; --note)
            if (keyDown[note])
                return (uint8_t) note;

        return noKeyHeld;
    }
}

int Kestrin::findFreeVoice() const
{
    if (program.playMode != playPoly)
        return 0;

    // A polyphony byte from a file may exceed the 16 voices.
    const int count = std::min<int> (program.polyphony, numVoices);

    for (int i = 0; i < count; ++i)
        if (! voices[i]->isActive())
            return i;

    return 0;
}

void Kestrin::handleNoteOn (int note, int velocity)
{
    if (! juce::isPositiveAndBelow (note, 128))
        return;

    const uint8_t heldNote = highestKeyDown (keyDown);
    keyDown[note] = true;

    const auto fs = (float) getEffectiveSampleRate();
    voices[findFreeVoice()]->noteOn ((uint8_t) note, (uint8_t) lastNote, (uint8_t) juce::jlimit (0, 127, velocity),
                                     heldNote, fs);

    lastNote = note;
    lastVelocity = velocity;
}

void Kestrin::handleNoteOff (int note)
{
    if (! juce::isPositiveAndBelow (note, 128))
        return;

    keyDown[note] = false;

    // Under the pedal the note sounds on; the pedal's release comes back here.
    if (sustain != 0)
        return;

    const uint8_t held = highestKeyDown (keyDown);

    if (program.playMode != playPoly && held != noKeyHeld)
    {
        // Legato and Mono: voice 0 returns to the highest key still held,
        // with the velocity of the last note-on.
        auto& voice = *voices[0];

        if (voice.note == held)
            return;

        voice.noteOn (held, (uint8_t) lastNote, (uint8_t) juce::jlimit (0, 127, lastVelocity), held,
                      (float) getEffectiveSampleRate());
        lastNote = held;
        return;
    }

    for (auto& voice : voices)
        if (voice->isActive() && voice->note == note)
            voice->noteOff();
}

void Kestrin::allSoundOff()
{
    sustain = 0;
    std::fill (std::begin (keyDown), std::end (keyDown), false);

    // Idle at once, without a release; the other generators start afresh
    // with the voice's next note.
    for (auto& voice : voices)
        voice->generators[envAmplitude].point = 0;
}

void Kestrin::allNotesOff()
{
    std::fill (std::begin (keyDown), std::end (keyDown), false);

    for (auto& voice : voices)
        voice->noteOff();
}

void Kestrin::renderAudio (float* left, float* right, int count)
{
    if (count <= 0)
        return;

    const auto fs = (float) getEffectiveSampleRate();
    const int soloIndex = juce::jlimit (0, numPartials - 1, selectedPartial);

    // The voices add into the span one after another, sharing the bank and
    // the chunk buffers.
    for (auto& voice : voices)
        if (voice->isActive())
            voice->renderBlock (left, right, count, fs, soloPartial, soloIndex, oscillatorBank);

    applyEffectChain (left, right, count, fs);
}
