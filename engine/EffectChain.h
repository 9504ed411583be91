// The effect chain that runs over the voice sum of every rendered span, with
// the states of its effects: distortion (stateless), phaser, flanger,
// equaliser and compressor (one per channel), chorus, stereo delay and plate
// reverb. The processor holds one.
#pragma once

#include "Effects.h"
#include "ProgramData.h"

struct EffectChain
{
    Phaser phaserLeft, phaserRight;
    Flanger flangerLeft, flangerRight;
    Equaliser equaliserLeft, equaliserRight;
    Compressor compressorLeft, compressorRight;
    StereoChorus chorus;
    StereoDelay stereoDelay;
    PlateReverb reverb;

    // Sizes the chorus lines for the rate and sets the reverb's rate
    // (0 Hz and below count as 44,100). Allocates: never while process runs.
    void prepare (float sampleRate);

    // Clears the chorus and prepares the reverb afresh (their tails end).
    void reset();

    // Runs the chain in place over count samples of the two channels, each
    // effect only when its Active byte in the program is set. Every byte is
    // read from the program at each call, so edits take effect at the next
    // span. bpm is the host's tempo, used by the delay only.
    void process (const ProgramData& p, float* left, float* right, int count, float sampleRate, float bpm) noexcept;
};
