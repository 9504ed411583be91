/*
 * Adds a stereo reverberation to a dry signal, one sample at a time. Settings enter through
 * setParameter; processSamples ramps most of them across a block and drives the filters, the
 * pre-delay and the allpass coefficients from the ramped values. The filtered input feeds two
 * paths, the early-reflection lines and the chain of pre-delay, diffusers and looped tank, which
 * meet again in the output mix. The lines are ring buffers, and their taps move in step with the
 * write index, so lengths, indices and taps have to be set together. A change of room size empties
 * the tank, and a change of sample rate empties every line.
 */
#include "PlateReverb.h"

#include "Denormal.h"
#include "EffectMath.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

namespace
{
    constexpr double pi = 3.141592653589793;

    // Line times in seconds; the tank's are scaled by the room size.
    constexpr float diffuserTimes[4] = { 0.0048f, 0.0036f, 0.0127f, 0.0093f };
    constexpr float diffuserCoefficients[4] = { 0.75f, 0.75f, 0.625f, 0.625f };

    constexpr float tankAllpassTimes[4] = { 0.02f, 0.06f, 0.03f, 0.089f };
    // The all-zero rows belong to the first allpass of each tank half, whose taps the output sums
    // do not read. Zeros at the end of the other rows only fill up the three places.
    constexpr float tankAllpassTaps[4][3] = {
        { 0.0f, 0.0f, 0.0f },
        { 0.006f, 0.041f, 0.0f },
        { 0.0f, 0.0f, 0.0f },
        { 0.031f, 0.011f, 0.0f }
    };

    constexpr float tankDelayTimes[4] = { 0.15f, 0.12f, 0.14f, 0.11f };
    constexpr float tankDelayTaps[4][3] = {
        { 0.067f, 0.011f, 0.121f },
        { 0.036f, 0.089f, 0.0f },
        { 0.0089f, 0.099f, 0.0f },
        { 0.067f, 0.0041f, 0.0f }
    };

    constexpr float earlyLeftTime = 0.089f;
    constexpr float earlyLeftTaps[6] = { 0.0199f, 0.0219f, 0.0354f, 0.0389f, 0.0414f, 0.0692f };
    constexpr float earlyRightTime = 0.069f;
    constexpr float earlyRightTaps[6] = { 0.0099f, 0.011f, 0.0182f, 0.0189f, 0.0213f, 0.0431f };

    constexpr float earlyWeights[6] = { 0.6f, 0.4f, 0.3f, 0.3f, 0.1f, 0.1f };

    // The values that the parameters take after initialisation, as handed to
    // setParameter (damping 0 is stored as 1, room size 1 as 1).
    constexpr float parameterDefaults[numReverbParameters] = { 0.0f, 1.0f, 1.0f, 0.5f, 0.0f, 1.0f, 1.0f, 0.3f, 0.5f };

    // The integer nearest to v, within 0..limit.
    int nearestWithin (float v, int limit) noexcept
    {
        // Written as a negated test so that NaN, for which every comparison is false, also gives 0
        // and never reaches lround.
        if (! (v > 0.0f))
            return 0;

        // Compared while still a float, so that a huge or infinite value is cut to the limit
        // before the conversion to int could overflow.
        if (v >= (float) limit)
            return limit;

        const int n = (int) std::lround (v);
        return n > limit ? limit : n;
    }

    // A tap position: the nearest integer to its time in samples, kept inside
    // its line (a tap past the end of a line that the buffer capacity cut short
    // would read beyond it).
    int tapFor (float samples, int length) noexcept
    {
        // A line of length 0 gets tap 0, which is still a valid index because the buffer itself
        // has a fixed size.
        return length > 0 ? nearestWithin (samples, length - 1) : 0;
    }

    void clearBuffer (float* buffer, int count) noexcept
    {
        // The count is in samples, not bytes. All-zero bytes read back as 0.0f.
        std::memset (buffer, 0, sizeof (float) * (size_t) count);
    }

    // The allpass step of the diffusers and the tank allpasses.
    template <typename Line>
    float allpass (Line& line, float u) noexcept
    {
        // The slot at writeIndex holds the value stored length samples ago, so it must be read
        // before the next line overwrites it. Storing u + c y and returning the old value minus c
        // u passes all frequencies at equal gain, provided the coefficient stays below 1 in
        // magnitude.
        const float y = line.buffer[line.writeIndex] - line.coefficient * u;
        // The guard is on the stored value because that is what recirculates: a decaying tail
        // passes through here again and again.
        line.buffer[line.writeIndex] = denormalGuard (line.coefficient * y + u);
        line.writeIndex = advanceReverbIndex (line.writeIndex, line.length);
        return y;
    }

    // Taps move by one whenever the write index does, which keeps their distance from it constant.
    // Skipping this for even one sample would shift the tap delays for good.
    template <typename Line>
    void advanceTaps (Line& line) noexcept
    {
        for (auto& t : line.taps)
            t = advanceReverbIndex (t, line.length);
    }

    // A tank allpass, its taps moving along with it.
    template <typename Line>
    float tankAllpass (Line& line, float u) noexcept
    {
        const float y = allpass (line, u);
        advanceTaps (line);
        return y;
    }

    // A tank delay: the oldest sample out, the new one in, the taps along.
    template <typename Line>
    float exchange (Line& line, float v) noexcept
    {
        // Reading before writing makes the delay exactly length samples; the other order would
        // return v itself.
        const float o = line.buffer[line.writeIndex];
        line.buffer[line.writeIndex] = v;
        line.writeIndex = advanceReverbIndex (line.writeIndex, line.length);
        advanceTaps (line);
        return o;
    }

    template <typename Line>
    float tap (const Line& line, int k) noexcept
    {
        // Taps lie ahead of the write index, towards the oldest sample. Read after the line has
        // moved on, offset t gives the sample written length - 1 - t samples before the newest. At
        // 44,100 Hz and room size 1, the first tank delay has length 6615 and its first tap offset
        // 2955, so that tap is 3659 samples old.
        return line.buffer[line.taps[k]];
    }
}

//==============================================================================
float ReverbEarlyTaps::push (float x) noexcept
{
    const float o = buffer[writeIndex];
    buffer[writeIndex] = x;
    writeIndex = advanceReverbIndex (writeIndex, length);

    // After this step the taps already point at the next sample's positions, which is why
    // processSamples reads them before it calls push.
    for (auto& t : taps)
        t = advanceReverbIndex (t, length);

    return o;
}

void ReverbFilter::updateCoefficient() noexcept
{
    // The filter runs at four times the sample rate, but it is stable only
    // while its coefficient stays below 2 (sqrt 2 - 1) at this damping. A
    // cutoff above half the sample rate (only at rates below 37 kHz, where
    // 18,500 Hz lies above it) is therefore taken as half the sample rate.
    double f = cutoff;
    // An eighth of the oversampled rate is half the sample rate. At that limit the coefficient is
    // 2 sin(π/8), about 0.765, under the bound of about 0.828.
    const double limit = (double) oversampledRate / 8.0;
    if (f > limit)
        f = limit;

    coefficient = (float) (2.0 * std::sin (pi * f / (double) oversampledRate));
}

float ReverbFilter::process (float x) noexcept
{
    const float f = coefficient;
    const float q = damping;

    // The same input is held for all four passes, which is why the coefficient is computed from
    // the oversampled rate. The order within a pass matters: high uses the new low but the old
    // band, and band then uses the new high.
    for (int pass = 0; pass < 4; ++pass)
    {
        low = denormalGuard (f * band + low);
        high = denormalGuard (x - low - q * band);
        band = denormalGuard (f * high + band);
    }

    // No pass reads the notch, so one sum after the last pass is enough.
    notch = high + low;

    switch (output)
    {
        case reverbFilterHigh:  return high;
        case reverbFilterBand:  return band;
        case reverbFilterNotch: return notch;
        case reverbFilterLow:
        default:                return low;
    }
}

//==============================================================================
PlateReverb::PlateReverb() noexcept
{
    initialise();
}

// At 44,100 Hz a time of 0.0048 s is 211.68 samples and gives 212. The full capacity is a valid
// length, since indices stop at length - 1.
int PlateReverb::lengthFor (float seconds) const noexcept
{
    return nearestWithin (sampleRate * seconds, reverbLineCapacity);
}

void PlateReverb::initialise() noexcept
{
    auto start = [] (auto& line)
    {
        clearBuffer (line.buffer, reverbLineCapacity);
        line.writeIndex = 0;
        // A provisional length. prepare replaces it in the diffusers, the tank and the early
        // lines, and processSamples sets the pre-delay's at each sample.
        line.length = reverbLineCapacity - 1;
    };

    for (auto& d : diffusers)
    {
        start (d);
        d.coefficient = 0.5f;
    }

    for (auto& a : tankAllpasses)
    {
        start (a);
        a.taps[0] = a.taps[1] = a.taps[2] = 0;
        a.coefficient = 0.5f;
    }

    for (auto& f : filters)
    {
        f.oversampledRate = 176400.0f;
        f.cutoff = 1000.0f;
        f.damping = 2.0f;
        f.low = f.high = f.band = f.notch = 0.0f;
        f.output = reverbFilterLow;
        f.updateCoefficient();
    }

    start (preDelayLine);

    for (auto& d : tankDelays)
    {
        start (d);
        d.taps[0] = d.taps[1] = d.taps[2] = 0;
    }

    for (auto* e : { &earlyLeft, &earlyRight })
    {
        start (*e);
        for (auto& t : e->taps)
            t = 0;
    }

    // Initialising returns the reverb to this rate whatever was set before, so a different rate
    // has to be given again through setSampleRate afterwards.
    sampleRate = 44100.0f;

    // The stored parameters start at their defaults, so that prepare below
    // sizes the tank for a room size of 1; setParameter then records them.
    damping = 1.0f;
    tankDiffusion = 1.0f;
    bandwidth = 1.0f;
    decay = 0.5f;
    preDelay = 0.0f;
    roomSize = 1.0f;
    outputGain = 1.0f;
    mix = 0.3f;
    balance = 0.5f;
    decayDiffusion2 = 0.25f;

    // The ramps start from zero, so the first block fades the reverb in. prepare leaves these
    // values alone, and a reset therefore does not repeat the fade.
    smoothedMix = smoothedBandwidthHz = smoothedDampingHz = 0.0f;
    smoothedPreDelay = smoothedTankDiffusion = smoothedDecay = 0.0f;
    crossLeft = crossRight = 0.0f;
    refreshInterval = 44;
    refreshCounter = 0;

    // No default equals -1, so each setParameter call below gets past its test for an unchanged
    // value.
    for (auto& v : lastValues)
        v = -1.0f;

    prepare();

    for (int i = 0; i < numReverbParameters; ++i)
        setParameter (i, parameterDefaults[i]);
}

// The rate has to be stored before prepare, which derives all lengths from it. The interval is cut
// to a whole number, 44 at 44,100 Hz; a rate below 1000 Hz gives 0, which refreshes the filters at
// every sample.
void PlateReverb::setSampleRate (float newSampleRate) noexcept
{
    sampleRate = effectSampleRate (newSampleRate);
    refreshInterval = (int) (sampleRate / 1000.0f);
    prepare();
}

// Sets positions only and leaves the old samples in the buffers, so each caller also has to clear
// them. With a room size of 0.525 at 44,100 Hz, the 0.15 s delay becomes 3472.9 samples, rounded
// to 3473.
void PlateReverb::setTankLengths() noexcept
{
    const float s = roomSize;

    for (int k = 0; k < 4; ++k)
    {
        auto& a = tankAllpasses[k];
        a.writeIndex = 0;
        a.length = lengthFor (tankAllpassTimes[k] * s);
        for (int t = 0; t < 3; ++t)
            a.taps[t] = tapFor (sampleRate * (tankAllpassTaps[k][t] * s), a.length);

        auto& d = tankDelays[k];
        d.writeIndex = 0;
        d.length = lengthFor (tankDelayTimes[k] * s);
        for (int t = 0; t < 3; ++t)
            d.taps[t] = tapFor (sampleRate * (tankDelayTaps[k][t] * s), d.length);
    }
}

// Used when only the room size changes: the input filters, pre-delay, diffusers and early
// reflections keep their sound. Samples past a shortened line's end stay in the buffer, but a
// later lengthening comes through here or prepare and clears them first.
void PlateReverb::rebuildTank() noexcept
{
    setTankLengths();

    // Indices and taps stay below the new lengths, so clearing that much of
    // each buffer silences the tank.
    for (auto& a : tankAllpasses)
        clearBuffer (a.buffer, a.length);

    for (auto& d : tankDelays)
        clearBuffer (d.buffer, d.length);
}

void PlateReverb::prepare() noexcept
{
    // The next refresh is a full interval away, so until then the filters run at the cutoff they
    // already had. After construction that is 1000 Hz for the first 44 samples.
    refreshCounter = 0;

    for (auto& f : filters)
    {
        f.oversampledRate = 4.0f * sampleRate;
        f.updateCoefficient();
        f.low = f.high = f.band = f.notch = 0.0f;
    }

    clearBuffer (preDelayLine.buffer, reverbLineCapacity);
    preDelayLine.writeIndex = 0;

    for (int k = 0; k < 4; ++k)
    {
        auto& d = diffusers[k];
        clearBuffer (d.buffer, reverbLineCapacity);
        d.writeIndex = 0;
        d.length = lengthFor (diffuserTimes[k]);
        d.coefficient = diffuserCoefficients[k];
    }

    for (auto& a : tankAllpasses)
        clearBuffer (a.buffer, reverbLineCapacity);

    for (auto& d : tankDelays)
        clearBuffer (d.buffer, reverbLineCapacity);

    setTankLengths();
    // These four coefficients last only until the next processed sample, where the smoothed values
    // replace them.
    tankAllpasses[0].coefficient = tankDiffusion;
    tankAllpasses[2].coefficient = tankDiffusion;
    tankAllpasses[1].coefficient = decayDiffusion2;
    tankAllpasses[3].coefficient = decayDiffusion2;

    // The room size does not enter here, so the early reflections keep their timing when the room
    // changes.
    auto prepareEarly = [this] (ReverbEarlyTaps& e, float time, const float (&taps)[6])
    {
        clearBuffer (e.buffer, reverbLineCapacity);
        e.writeIndex = 0;
        e.length = lengthFor (time);
        for (int t = 0; t < 6; ++t)
            e.taps[t] = tapFor (sampleRate * taps[t], e.length);
    };

    prepareEarly (earlyLeft, earlyLeftTime, earlyLeftTaps);
    prepareEarly (earlyRight, earlyRightTime, earlyRightTaps);

    // The cross-feedback samples are part of the tank: with them cleared as
    // well, a prepared reverb is silent.
    crossLeft = crossRight = 0.0f;
}

// The comparison uses the value as passed in, since damping and room size are stored in another
// form. It matters most for the room size: process sends it with every block, and without this
// test each block would empty the tank. Values are not limited to a range here.
void PlateReverb::setParameter (int index, float value) noexcept
{
    if (index < 0 || index >= numReverbParameters || value == lastValues[index])
        return;

    lastValues[index] = value;

    switch (index)
    {
        case reverbDamping:       damping = 1.0f - value; break;
        case reverbTankDiffusion: tankDiffusion = value; break;
        case reverbBandwidth:     bandwidth = value; break;
        case reverbDecay:         decay = value; break;
        case reverbPreDelay:      preDelay = value; break;
        // Maps 0..1 to 0.05..1, so the smallest room still has tank lines of a twentieth of their
        // full length. A value of 0.5 gives 0.525.
        case reverbRoomSize:      roomSize = value * 0.95f + 0.05f; rebuildTank(); break;
        case reverbOutputGain:    outputGain = value; break;
        case reverbMix:           mix = value; break;
        case reverbBalance:       balance = value; break;
        default: break;
    }
}

float PlateReverb::getParameter (int index) const noexcept
{
    switch (index)
    {
        case reverbDamping:       return damping;
        case reverbTankDiffusion: return tankDiffusion;
        case reverbBandwidth:     return bandwidth;
        case reverbDecay:         return decay;
        case reverbPreDelay:      return preDelay;
        case reverbRoomSize:      return roomSize;
        case reverbOutputGain:    return outputGain;
        case reverbMix:           return mix;
        case reverbBalance:       return balance;
        default:                  return 0.0f;
    }
}

// Bytes become fractions, so 64 gives 0.5. The five parameters without a byte keep their last
// values.
void PlateReverb::process (float* left, float* right, int count, int room, int width, int damp, int mixByte) noexcept
{
    setParameter (reverbRoomSize, (float) effectByte (room) / 128.0f);
    setParameter (reverbDecay, (float) effectByte (width) / 128.0f);
    setParameter (reverbDamping, (float) effectByte (damp) / 128.0f);
    setParameter (reverbMix, (float) effectByte (mixByte) / 128.0f);
    processSamples (left, right, left, right, count);
}

// Each update takes a sine per filter, so the ramped cutoffs are applied about once per
// millisecond instead of at each sample.
void PlateReverb::refreshFilters() noexcept
{
    filters[0].cutoff = smoothedBandwidthHz;
    filters[1].cutoff = smoothedBandwidthHz;
    filters[2].cutoff = smoothedDampingHz;
    filters[3].cutoff = smoothedDampingHz;

    for (auto& f : filters)
        f.updateCoefficient();
}

void PlateReverb::processSamples (const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                                  int count) noexcept
{
    // Also keeps the divisions by the count below from dividing by zero.
    if (count <= 0)
        return;

    // Each step is the remaining distance divided by the block length, so a value reaches its
    // target at the end of the block, whatever its size. A mix going from 0 to 0.3 over 64 samples
    // moves by 0.0046875 per sample.
    const float n = (float) count;
    const float mixStep = (mix - smoothedMix) / n;
    // The parameter range 0..1 spans 100 to 18,500 Hz, as it does for the damping below.
    const float bandwidthStep = ((bandwidth * 18400.0f + 100.0f) - smoothedBandwidthHz) / n;
    const float dampingStep = ((damping * 18400.0f + 100.0f) - smoothedDampingHz) / n;
    // The range 0..1 spans 0 to 200 ms, in samples: up to 8820 at 44,100 Hz.
    const float preDelayStep = (sampleRate / 1000.0f * (preDelay * 200.0f) - smoothedPreDelay) / n;
    // Keeps the coefficient within 0.005..0.8045 for parameters of 0..1, and so below 1, where an
    // allpass would no longer die away. The decay uses the same mapping.
    const float diffusionStep = ((0.005f + 0.7995f * tankDiffusion) - smoothedTankDiffusion) / n;
    const float decayStep = ((0.005f + 0.7995f * decay) - smoothedDecay) / n;

    auto& a0 = tankAllpasses[0];
    auto& a1 = tankAllpasses[1];
    auto& a2 = tankAllpasses[2];
    auto& a3 = tankAllpasses[3];
    auto& d0 = tankDelays[0];
    auto& d1 = tankDelays[1];
    auto& d2 = tankDelays[2];
    auto& d3 = tankDelays[3];

    for (int i = 0; i < count; ++i)
    {
        const float xL = inLeft[i];
        const float xR = inRight[i];

        // 1. The smoothed values.
        smoothedMix += mixStep;
        smoothedBandwidthHz += bandwidthStep;
        smoothedDampingHz += dampingStep;
        smoothedPreDelay += preDelayStep;
        smoothedTankDiffusion += diffusionStep;
        smoothedDecay += decayStep;

        // 2. The filter refresh, every refreshInterval samples.
        if (refreshCounter >= refreshInterval)
        {
            refreshCounter = 0;
            refreshFilters();
        }
        ++refreshCounter;

        // 3. The pre-delay length.
        preDelayLine.length = smoothedPreDelay > 0.0f
                                  ? (smoothedPreDelay < (float) reverbLineCapacity ? (int) smoothedPreDelay
                                                                                    : reverbLineCapacity)
                                  : 0;

        // 4. The tank allpass coefficients.
        decayDiffusion2 = smoothedDecay + 0.15f;
        // A decay parameter of 0.5 settles at 0.40475, and adding 0.15 gives 0.55475, which is
        // held at 0.5. At a decay of 0 the sum is 0.155 and is raised to 0.25.
        decayDiffusion2 = decayDiffusion2 < 0.25f ? 0.25f : (decayDiffusion2 > 0.5f ? 0.5f : decayDiffusion2);
        a0.coefficient = smoothedTankDiffusion;
        a2.coefficient = smoothedTankDiffusion;
        a1.coefficient = decayDiffusion2;
        a3.coefficient = decayDiffusion2;

        // 5. The input filters.
        const float bL = filters[0].process (xL);
        const float bR = filters[1].process (xR);

        // 6. The early reflections: the taps first, then the push.
        float e[6];
        for (int t = 0; t < 6; ++t)
            e[t] = earlyLeft.buffer[earlyLeft.taps[t]];

        // push returns the oldest sample in the line, which enters the sum at full weight as a
        // seventh reflection.
        float eL = earlyLeft.push (0.5f * bL + 0.3f * bR);
        for (int t = 0; t < 6; ++t)
            eL += earlyWeights[t] * e[t];
        // The part without delay, taken straight from the filtered input and leaning towards the
        // channel's own side.
        eL += 0.5f * (0.4f * bL + 0.2f * bR);

        for (int t = 0; t < 6; ++t)
            e[t] = earlyRight.buffer[earlyRight.taps[t]];

        float eR = earlyRight.push (0.3f * bL + 0.5f * bR);
        for (int t = 0; t < 6; ++t)
            eR += earlyWeights[t] * e[t];
        eR += 0.5f * (0.2f * bL + 0.4f * bR);

        // 7. The pre-delay.
        const float p = preDelayLine.buffer[preDelayLine.writeIndex];
        preDelayLine.buffer[preDelayLine.writeIndex] = 0.5f * (bL + bR);
        // The length may have shrunk below the index since the last sample; the index then wraps
        // to 0. With length 0 the first slot is used each time, and since it is read before it is
        // written, the shortest pre-delay is one sample.
        preDelayLine.writeIndex = advanceReverbIndex (preDelayLine.writeIndex, preDelayLine.length);

        // 8. The input diffusers.
        float y = p;
        for (auto& d : diffusers)
            y = allpass (d, y);

        // 9. The left half of the tank, fed by the right half's last output.
        const float o0 = exchange (d0, tankAllpass (a0, y + crossRight));
        const float o1 = exchange (d1, tankAllpass (a1, filters[2].process (o0)));

        // 10. The right half, fed by the left half's last output.
        const float o2 = exchange (d2, tankAllpass (a2, y + crossLeft));
        // crossLeft still holds the previous sample's value here. Updating it only after both
        // halves have run keeps the two halves symmetrical.
        const float o3 = exchange (d3, tankAllpass (a3, filters[3].process (o2)));

        // 11. The figure eight: each half's output enters the other at the
        // next sample, scaled by the decay.
        crossRight = smoothedDecay * o3;
        crossLeft = smoothedDecay * o1;

        // 12. The tank outputs.
        const float tL = 0.6f * (tap (d2, 0) + tap (d2, 1) - tap (a3, 0) + tap (d3, 0)
                                 - tap (d0, 0) - tap (a1, 0) - tap (d1, 0));
        // Each output adds taps from the opposite half and subtracts taps from its own, which
        // makes the two channels differ although the tank is fed in mono.
        const float tR = 0.6f * (tap (d0, 2) + tap (d0, 1) - tap (a1, 1) + tap (d1, 1)
                                 - tap (d2, 2) - tap (a3, 1) - tap (d3, 1));

        // 13. Tank and early reflections, then the mix.
        const float wL = balance * tL + (1.0f - balance) * eL;
        // Balance 1 is tank only, 0 is early reflections only. Unlike the mix, balance and output
        // gain are not ramped and take effect at once.
        const float wR = balance * tR + (1.0f - balance) * eR;
        outLeft[i] = denormalGuard ((xL + smoothedMix * (wL - xL)) * outputGain);
        // Both inputs were read at the top of the loop, so the output buffers may be the input
        // buffers, as they are when process calls this.
        outRight[i] = denormalGuard ((xR + smoothedMix * (wR - xR)) * outputGain);
    }
}
