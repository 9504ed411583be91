/*
 * Thickens a stereo signal in place by mixing each channel with a copy read at a delay that a sine
 * wave sweeps. The parameter bytes become delay, depth, feedback and mix once per call; then for
 * every sample each oscillator steps, its value sets the read distance, and the delay line returns
 * the wet sample while storing the input plus feedback. The lines start empty and process returns
 * early until prepare has sized them. The oscillators run on by recurrence between calls, while
 * lfoPhase tracks the same position so that they can be reseeded.
 */
#include "StereoChorus.h"

#include "Denormal.h"
#include "EffectMath.h"

#include <cmath>

namespace
{
    constexpr double twoPi = 6.283185307179586;
}

//==============================================================================
void ChorusDelayLine::setSize (int newLength)
{
    if (newLength < 0)
        newLength = 0;

    // Compares the requested length, not the buffer's: a request for 4,925 allocates 8,192
    // elements but leaves size at 4,925.
    if (newLength == size)
        return;

    size = newLength;

    if (newLength == 0)
    {
        mask = 0;
        writeIndex = 0;
        // Swapping with an empty vector releases the memory, which clearing the vector would not
        // do.
        std::vector<float>().swap (buffer);
        return;
    }

    int n = 1;
    while (n < newLength)
        n <<= 1;

    if ((int) buffer.size() != n)
    {
        mask = n - 1;
        buffer.resize ((size_t) n, 0.0f);
    }

    // Needed even when the buffer is kept or shrunk: resize leaves old samples in place, and the
    // old write index could lie past the new mask.
    clear();
}

void ChorusDelayLine::clear() noexcept
{
    writeIndex = 0;

    for (auto& s : buffer)
        s = 0.0f;
}

float ChorusDelayLine::process (float x, float feedback, double delaySamples) noexcept
{
    const int n = length();

    // The chorus keeps its delays within the line; a delay outside it is
    // held at its ends.
    if (! (delaySamples > 0.0))
        delaySamples = 0.0;
    else if (delaySamples > (double) (n - 1))
        delaySamples = (double) (n - 1);

    // Position of the read point, wrapped into the line: with n = 8192, a write index of 10 and a
    // delay of 100.25 give -90.25, then 8101.75.
    double p = (double) writeIndex - delaySamples;
    if (p < 0.0)
        p += (double) n;

    const double nearest = std::nearbyint (p);  // ties to even
    const double t = p - nearest;
    // Rounding can give n itself when p is just below it; the mask turns that into index 0. For p
    // = 8101.75, j is 8102 and t is -0.25, so t stays within -0.5 to 0.5.
    const int j = (int) nearest & mask;

    const double ym1 = buffer[(size_t) ((n + j - 1) & mask)];
    const double y0 = buffer[(size_t) j];
    const double y1 = buffer[(size_t) ((j + 1) & mask)];
    const double y2 = buffer[(size_t) ((j + 2) & mask)];

    const double y = (((1.5 * (y0 - y1) + 0.5 * (y2 - ym1)) * t
                       + (ym1 - 2.5 * y0 + 2.0 * y1 - 0.5 * y2)) * t
                      + 0.5 * (y1 - ym1)) * t
                     + y0;

    // Written after the four reads, because at long delays they can touch the oldest sample, which
    // sits in this very slot.
    buffer[(size_t) writeIndex] = denormalGuard ((float) (feedback * y + x));
    writeIndex = (writeIndex + 1) & mask;
    return (float) y;
}

//==============================================================================
void ChorusLfo::seed (double phase, double newOmega) noexcept
{
    omega = newOmega;
    startPhase = phase;
    // The two samples before phase, so that the recurrence's first step gives 2 cos(w) sin(phase -
    // w) - sin(phase - 2w) = sin(phase).
    previous = std::sin (phase - 2.0 * newOmega);
    last = std::sin (phase - newOmega);
    output = 0.0;
    twoCos = 2.0 * std::cos (newOmega);
}

//==============================================================================
StereoChorus::StereoChorus()
{
    updateLfo (-1.0);
}

int StereoChorus::lineLengthFor (float newSampleRate) noexcept
{
    const double fs = effectSampleRate (newSampleRate);
    const double scale = fs / 44100.0 * 256.0;
    // Covers the longest read: 100 ms of base delay, a sweep of twice the depth scale, and the
    // fixed 2 samples. At 44,100 Hz this is 4410 + 512 + 3 = 4925.
    return (int) std::ceil (fs * 100.0 / 1000.0) + 2 * (int) std::ceil (scale) + 3;
}

void StereoChorus::prepare (float newSampleRate)
{
    sampleRate = effectSampleRate (newSampleRate);
    depthScale = (double) sampleRate / 44100.0 * 256.0;

    const int n = lineLengthFor (sampleRate);
    lineLeft.setSize (n);
    lineRight.setSize (n);
    // Must follow the new sampleRate, from which the oscillators' step per sample is computed.
    updateLfo (0.0);
}

void StereoChorus::reset() noexcept
{
    lfoPhase = 0.0;
    lineLeft.clear();
    lineRight.clear();
    updateLfo (0.0);
}

void StereoChorus::updateLfo (double phaseTurns) noexcept
{
    const double omega = (double) rate / (double) sampleRate * twoPi;

    if (phaseTurns != -1.0)
        lfoPhase = phaseTurns * twoPi;

    left.seed (lfoPhase, omega);
    right.seed (lfoPhase + (double) dephase, omega);
}

void StereoChorus::process (float* leftSamples, float* rightSamples, int count, int delay, int rateByte,
                            int depthByte, int feedbackByte, int dephaseByte, int mixByte) noexcept
{
    if (lineLeft.length() == 0 || lineRight.length() == 0)
        return;

    delayMs = squaredAmount (effectByte (delay)) * 100.0f;
    depth = (float) effectByte (depthByte) / 128.0f;
    feedback = (float) effectByte (feedbackByte) / 128.0f;
    // Byte 128 would give a feedback of exactly 1; the cap keeps it below that.
    feedback = feedback < 0.0f ? 0.0f : (feedback > 0.999f ? 0.999f : feedback);
    mix = (float) effectByte (mixByte) / 128.0f;

    const float newRate = (float) effectByte (rateByte) / 128.0f * 9.9f + 0.1f;
    const float newDephase = (float) effectByte (dephaseByte) / 128.0f * 3.1415927f;

    // Reseeding at the tracked phase lets the left oscillator carry on without a jump when the
    // rate changes.
    if (newRate != rate || newDephase != dephase)
    {
        rate = newRate;
        dephase = newDephase;
        updateLfo (-1.0);
    }

    const double a = (double) depth * depthScale;
    // The sine plus 1 runs from 0 to 2, so the delay sweeps from b to b + 2a: at 44,100 Hz with
    // delay byte 0 and full depth, 2 to 514 samples.
    const float b = delayMs * sampleRate * 0.001f + 2.0f;
    const float dry = 1.0f - mix;

    for (int i = 0; i < count; ++i)
    {
        const float xL = leftSamples[i];
        const float xR = rightSamples[i];
        const double sL = left.step();
        const double sR = right.step();

        const float yL = lineLeft.process (xL, feedback, (sL + 1.0) * a + b);
        const float yR = lineRight.process (xR, feedback, (sR + 1.0) * a + b);

        leftSamples[i] = yL * mix + xL * dry;
        rightSamples[i] = yR * mix + xR * dry;
    }

    if (count > 0)
    {
        lfoPhase += (double) rate * twoPi / (double) sampleRate * (double) count;

        // A long block can span several turns, so one subtraction of a turn might not be enough.
        if (lfoPhase >= twoPi)
            lfoPhase = std::fmod (lfoPhase, twoPi);
    }
}
