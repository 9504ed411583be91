// The stereo chorus, sixth in the effect chain: one modulated delay line per
// channel, read with cubic interpolation, driven by two sine oscillators with
// a phase offset between them. It keeps its own sample rate, set by prepare,
// which is also where its lines are sized (the only effect memory allocated
// after construction).
#pragma once

#include <vector>

struct ChorusDelayLine
{
    int mask = 0;               // buffer length - 1; the length is a power of two
    int size = 0;               // the length last asked for
    std::vector<float> buffer;  // its element count is the line length
    int writeIndex = 0;         // where the next sample is written, 0 to mask

    // Sizes the line to the power of two at or above length and clears it;
    // asking for the current size again changes nothing. Allocates.
    void setSize (int length);

    // Zeroes the line and its write position; keeps the size.
    void clear() noexcept;

    int length() const noexcept { return (int) buffer.size(); }

    // One sample: reads delaySamples behind the write position (4-point
    // cubic, centred on the nearest sample), writes feedback × y + x and
    // returns y. The line must not be empty.
    float process (float x, float feedback, double delaySamples) noexcept;
};

// A sine oscillator by the recurrence s = 2 cos(omega) × last - previous.
struct ChorusLfo
{
    double omega = 0.0;       // radians per sample
    double startPhase = 0.0;  // radians
    double previous = 0.0;    // the sample before the last
    double last = 0.0;
    double output = 0.0;
    double twoCos = 0.0;

    // Seeds the oscillator so that its next step yields sin(phase).
    void seed (double phase, double newOmega) noexcept;

    double step() noexcept
    {
        const double s = twoCos * last - previous;
        previous = last;
        last = s;
        output = s;
        return s;
    }
};

struct StereoChorus
{
    float sampleRate = 44100.0f;
    float rate = 1.0f;          // LFO rate in Hz
    float dephase = 0.0f;       // right LFO offset, radians
    float depth = 1.0f;         // 0 to 1
    float feedback = 0.2f;
    float delayMs = 0.0f;       // base delay
    float mix = 1.0f;           // wet share
    double depthScale = 256.0;  // modulation in samples at full depth: sampleRate/44100 × 256
    double lfoPhase = 0.0;      // radians, 0 to 2π
    ChorusLfo left, right;
    ChorusDelayLine lineLeft, lineRight;

    StereoChorus();

    // Both channels in place; the bytes are 0..128. Until the first prepare
    // the lines are empty and the chorus passes its input unchanged.
    void process (float* leftSamples, float* rightSamples, int count, int delay, int rateByte,
                  int depthByte, int feedbackByte, int dephaseByte, int mixByte) noexcept;

    // Takes the sample rate (0 or any rate that is not a positive finite
    // number means 44,100 Hz), sizes and clears the lines, restarts the LFOs
    // at phase 0. Allocates; must not run while process runs.
    void prepare (float newSampleRate);

    // Clears the lines and restarts the LFOs at phase 0.
    void reset() noexcept;

    // Reseeds both LFOs at phaseTurns (in turns), or at the current lfoPhase
    // for -1.
    void updateLfo (double phaseTurns) noexcept;

    // The line length that prepare asks for at a sample rate.
    static int lineLengthFor (float sampleRate) noexcept;
};
