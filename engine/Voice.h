// One of the processor's 16 voices: resynthesises the program's partials,
// glides, follows the six envelopes and runs the two voice filters.
#pragma once

#include "EnvelopeGenerator.h"
#include "OscillatorBank.h"
#include "PartialSetup.h"
#include "ProgramData.h"
#include "VoiceFilter.h"
#include "VoiceOwner.h"

#include <cstdint>

struct Voice
{
    VoiceOwner* owner;
    uint8_t note = 60;
    float pitch = 60.0f;
    float glideDistance = 0.0f;
    const float* bendSource = nullptr;
    const float* wheelSource = nullptr;
    float velocity = 0.0f;
    uint8_t frameRestart = 0;
    uint8_t curveInUse = 0;
    int32_t frame = 0;
    int32_t sampleInFrame = 0;
    int32_t currentFrameLength = 0;
    double partialPhase[numPartials] {};
    float partialDetune[numPartials] {};
    EnvelopeGenerator generators[numEnvelopes];
    VoiceFilter filters[2];
    uint8_t resetSmoothing = 0;
    float morphBase = 0.0f;
    float cutoffBase[2] { 0.0f, 0.0f };
    float bendSmoothed = 0.0f;
    const ProgramData* program = nullptr;
    partialsetup::FramePairCopy framePair;  // the program's values for the present frames
    partialsetup::CurveGains curveGains;    // the program's spectral curve, when curveInUse

    explicit Voice (VoiceOwner* voiceOwner);

    bool isActive() const noexcept { return generators[envAmplitude].point != 0; }

    void noteOn (uint8_t newNote, uint8_t previousNote, uint8_t newVelocity, uint8_t heldNote, float sampleRate);
    void noteOff();
    // Adds numSamples samples of the voice into left and right, on the
    // owner's bank path.
    void renderBlock (float* left, float* right, int numSamples, float sampleRate,
                      int solo, int soloIndex, OscillatorBank& bank);

    // The same with the oscillator path chosen by the caller (tests, benchmarks).
    void renderBlock (float* left, float* right, int numSamples, float sampleRate,
                      int solo, int soloIndex, OscillatorBank& bank, BankPath path);

    // useSse: the SSE2 path, else the plain one.
    void renderBlock (float* left, float* right, int numSamples, float sampleRate,
                      int solo, int soloIndex, OscillatorBank& bank, bool useSse)
    {
        renderBlock (left, right, numSamples, sampleRate, solo, soloIndex, bank, useSse ? BankPath::sse2 : BankPath::plain);
    }

private:
    // The steps of renderBlock: the call's targets, then for every chunk its
    // start (envelopes that steer the set-up, glide, frame, pitch), the
    // partials' set-up and the bank, the smoothing and the frame advance,
    // the per-sample envelopes, and the filter pass.
    struct BlockTargets;
    struct ChunkStart;

    BlockTargets targetsOf (const ProgramData& p, float sampleRate) const noexcept;
    bool startChunk (const ProgramData& p, const BlockTargets& t, int remaining, bool takeBendTarget,
                     ChunkStart& chunk) noexcept;
    void renderPartials (const ProgramData& p, const ChunkStart& chunk, int firstPartial, int endPartial,
                         OscillatorBank& bank, BankPath path, partialsetup::Arrays& setup) noexcept;
    void smoothTowardTargets (const BlockTargets& t, float bendTarget) noexcept;
    void advanceFrame (const ChunkStart& chunk) noexcept;
    void tickEnvelopes (int c, float voiceGain, float* cutoffA, float* cutoffB, float* amplitudeAt) noexcept;
    void filterChunk (const BlockTargets& t, double sampleRate, const float* cutoffA, const float* cutoffB,
                      const float* amplitudeAt, int c, float* left, float* right) noexcept;
};
