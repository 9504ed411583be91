// The stereo delay, seventh in the effect chain: two 65,536-sample rings with
// their own delay times and feedback, straight or crossed (ping-pong), the
// times free or in note values of the host tempo.
#pragma once

#include <cstdint>

struct StereoDelay
{
    static constexpr int ringSize = 65536;
    static constexpr int minDelay = 256;
    static constexpr int maxDelay = 65536;

    uint16_t writeIndex = 0;  // wraps from 65,535 to 0
    float lastLeft = 0.0f;    // the samples read at the current step
    float lastRight = 0.0f;
    float ringLeft[ringSize] {};
    float ringRight[ringSize] {};

    StereoDelay() noexcept = default;

    void clear() noexcept;

    // Both channels in place. Bytes 0..128 (cross and sync are switches: any
    // non-zero value is on), the sample rate in Hz and the host tempo in
    // beats per minute (0 when the host gives none).
    void process (float* left, float* right, int count, int delayLeft, int delayRight, int feedbackLeft,
                  int feedbackRight, int mix, int cross, int sync, float sampleRate, float bpm) noexcept;

    // One sample pair in each mode, with the delays in samples (256..65,536).
    void tick (float xL, float xR, int delayL, int delayR, float gainL, float gainR) noexcept;
    void tickCrossed (float xL, float xR, int delayL, int delayR, float gainL, float gainR) noexcept;

    // The delay in samples that a time byte gives: unsynced (byte/128)^2 s,
    // synced byte/16 quarter notes; truncated and held within 256..65,536.
    static int delaySamples (int byte, bool sync, float sampleRate, float bpm) noexcept;

    // The tempo the delay uses: the host's, or 120 when it gives 0 or a value
    // that is not a positive finite number.
    static float effectiveTempo (float bpm) noexcept;
};
