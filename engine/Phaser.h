// The phaser, second in the effect chain: up to 16 first-order allpass stages
// swept by a sine LFO and an envelope follower, with feedback from the last
// stage to the chain input. One per channel; both run in step.
#pragma once

struct PhaserStage
{
    float coefficient = 0.0f;
    float state = 0.0f;  // the stage's one-sample memory

    PhaserStage() noexcept = default;

    void setCoefficient (float breakpoint) noexcept;
    float process (float x) noexcept;
};

struct Phaser
{
    static constexpr int maxStages = 16;

    PhaserStage stages[maxStages];
    float lfoPhase = 0.0f;        // radians, 0 to 2π
    float feedbackSample = 0.0f;  // the last stage's output at the previous sample
    float follower = 0.0f;        // the envelope follower

    Phaser() noexcept = default;

    // In place on count samples of one channel. stageCount is the Stages byte
    // shifted right by 3 (0 to 16); the other bytes are 0..128.
    void process (float* samples, int count, int degree, int rate, int depth, int feedback,
                  int stageCount, int tracking, int trackSpeed, int mix, float sampleRate) noexcept;

    // The same on both channels' phasers at once, left and right side by
    // side (their chains overlap), with the same results as two calls.
    static void processPair (Phaser& left, Phaser& right, float* leftSamples, float* rightSamples, int count,
                             int degree, int rate, int depth, int feedback, int stageCount, int tracking,
                             int trackSpeed, int mix, float sampleRate) noexcept;

    // One sample through the first stageCount stages; returns their output
    // plus x.
    float processStages (float x, float breakpoint, int stageCount, float feedback) noexcept;

    // The stage count that a Stages byte gives: byte >> 3, at most 16.
    static int stageCountFor (int stagesByte) noexcept;

private:
    struct Settings;
    float step (float x, const Settings& k) noexcept;
};
