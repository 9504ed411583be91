// The plate reverb, last in the effect chain: two input low-pass filters, a
// pre-delay and four input diffusers in front of a figure-eight tank of two
// halves (allpass, delay, damping filter, allpass, delay), and beside it two
// early-reflection multitap lines. All lengths and taps are given in seconds
// and scaled by the room size; every line owns a fixed 96,000-sample buffer,
// so nothing is allocated after construction (the record is about 5.76 MB).
#pragma once

enum ReverbParameter : int
{
    reverbDamping = 0,
    reverbTankDiffusion = 1,
    reverbBandwidth = 2,
    reverbDecay = 3,
    reverbPreDelay = 4,
    reverbRoomSize = 5,
    reverbOutputGain = 6,
    reverbMix = 7,
    reverbBalance = 8,
    numReverbParameters = 9
};

inline constexpr int reverbLineCapacity = 96000;

// Every index runs from 0 to length - 1 and wraps to 0 when it reaches length.
inline int advanceReverbIndex (int index, int length) noexcept
{
    return ++index >= length ? 0 : index;
}

struct ReverbDiffuser
{
    float buffer[reverbLineCapacity];
    int writeIndex;
    int length;
    float coefficient;
};

struct ReverbTankAllpass
{
    float buffer[reverbLineCapacity];
    int writeIndex;
    int taps[3];
    int length;
    float coefficient;
};

struct ReverbPreDelay
{
    float buffer[reverbLineCapacity];
    int writeIndex;
    int length;
};

struct ReverbTankDelay
{
    float buffer[reverbLineCapacity];
    int writeIndex;
    int taps[3];
    int length;
};

struct ReverbEarlyTaps
{
    float buffer[reverbLineCapacity];
    int writeIndex;
    int taps[6];
    int length;

    // Writes x and advances; returns the sample written length samples earlier.
    float push (float x) noexcept;
};

// Which of its four outputs a reverb filter returns.
enum ReverbFilterOutput : int
{
    reverbFilterLow = 0,
    reverbFilterHigh = 1,
    reverbFilterBand = 2,
    reverbFilterNotch = 3
};

// A state-variable filter run four times per sample (4× oversampled).
struct ReverbFilter
{
    float oversampledRate;  // 4 × the sample rate
    float cutoff;           // Hz
    float damping;          // 2: critically damped
    float coefficient;      // 2 sin(π cutoff / oversampledRate)
    float low, high, band, notch;  // the states and outputs of the last pass
    ReverbFilterOutput output;

    // Recomputes the coefficient from cutoff and oversampledRate.
    void updateCoefficient() noexcept;

    float process (float x) noexcept;
};

struct PlateReverb
{
    ReverbDiffuser diffusers[4];
    ReverbTankAllpass tankAllpasses[4];  // 0 and 1 left half, 2 and 3 right half
    ReverbFilter filters[4];             // 0 input left, 1 input right, 2 damping left, 3 damping right
    ReverbPreDelay preDelayLine;
    ReverbTankDelay tankDelays[4];       // 0 and 1 left half, 2 and 3 right half
    ReverbEarlyTaps earlyLeft, earlyRight;

    float sampleRate;
    float damping;        // stored as 1 - x
    float tankDiffusion;
    float bandwidth;
    float decay;
    float preDelay;
    float roomSize;       // stored as x × 0.95 + 0.05
    float outputGain;
    float mix;
    float balance;
    float decayDiffusion2;
    float smoothedMix;
    float smoothedBandwidthHz;
    float smoothedDampingHz;
    float smoothedPreDelay;       // samples
    float smoothedTankDiffusion;
    float smoothedDecay;
    float crossLeft, crossRight;  // the tank's cross-feedback samples
    int refreshInterval;          // samples between filter refreshes
    int refreshCounter;
    float lastValues[numReverbParameters];

    // initialise, then prepare.
    PlateReverb() noexcept;

    // Both channels in place, driven by the Room, Width (decay), Damp and Mix
    // bytes (0..128).
    void process (float* left, float* right, int count, int room, int width, int damp, int mixByte) noexcept;

    void setParameter (int index, float value) noexcept;
    float getParameter (int index) const noexcept;

    void processSamples (const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                         int count) noexcept;

    // Recomputes every length, tap and filter coefficient from the sample
    // rate and the room size and clears every line.
    void prepare() noexcept;
    void reset() noexcept { prepare(); }

    // Takes the sample rate (0 or any rate that is not a positive finite
    // number means 44,100 Hz), the refresh interval sampleRate/1000, then
    // prepares.
    void setSampleRate (float newSampleRate) noexcept;

    // The construction values, then prepare, then the parameter defaults.
    void initialise() noexcept;

    // The length in samples of a line of the given time: the nearest integer
    // to sampleRate × seconds, within 0..96,000.
    int lengthFor (float seconds) const noexcept;

private:
    void rebuildTank() noexcept;
    void setTankLengths() noexcept;
    void refreshFilters() noexcept;
};
