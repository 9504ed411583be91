// The flanger, third in the effect chain: a 4,096-sample delay line read at a
// sine-modulated, linearly interpolated delay, with feedback. One per
// channel; both run in step.
#pragma once

struct Flanger
{
    static constexpr int ringSize = 4096;
    static constexpr int ringMask = ringSize - 1;

    float lfoPhase = 0.0f;  // radians, 0 to 2π
    float ring[ringSize] {};
    int writeIndex = 0;     // where the next sample is written

    Flanger() noexcept = default;

    void clear() noexcept;

    // In place on count samples of one channel; bytes 0..128, sample rate in Hz.
    void process (float* samples, int count, int delay, int rate, int depth, int feedback, int mix,
                  float sampleRate) noexcept;

    // One sample through the line: reads at delaySamples (0 to 4,095) behind
    // the write position, writes y × feedback + x, returns y.
    float tick (float x, float delaySamples, float feedback) noexcept;

    // The base delay in samples (4 to 2050) and the LFO depth in samples.
    static float baseDelay (int delay) noexcept;
    static float depthSamples (int depth, float base) noexcept;
};
