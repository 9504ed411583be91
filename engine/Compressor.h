// The compressor, fifth in the effect chain: one per channel. The detector
// is the instantaneous sample magnitude; the smoothing acts on the gain.
#pragma once

struct Compressor
{
    float gain = 0.0f;  // the smoothed gain factor

    Compressor() noexcept = default;

    // In place on count samples of one channel; the bytes are 0..128 and the
    // sample rate is in Hz.
    void process (float* samples, int count, int threshold, int ratio, int attack, int release,
                  int makeUp, float sampleRate) noexcept;

    // The values that the bytes give.
    static float thresholdLevel (int threshold) noexcept;      // linear, 0.01 to 1.01
    static float ratioFactor (int ratio) noexcept;             // 1 to 1/20
    static float attackMilliseconds (int attack) noexcept;     // 0.1 to 200
    static float releaseMilliseconds (int release) noexcept;   // 50 to 3000
    static float makeUpGain (int makeUp) noexcept;             // 1 to 5
};
