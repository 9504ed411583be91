// The program block: one fixed-layout record that is at once the working
// sound of a processor and the inflated content of a ".kpf" program file.
// The layout is a file format: every offset below is pinned by static_asserts
// in ProgramData.cpp, and the block is read and written as raw bytes.
//
// Hand-over to the audio thread
// -----------------------------
// The audio thread renders from the processor's one `program` block and holds
// the processor's program lock (`Kestrin::programLock`) for the whole of each
// block it processes. Writers fall into two kinds:
//  * Single values (a host parameter, one editor edit) are one aligned store of
//    a byte, an int32 or a float into the block. They are never torn on the
//    targets we build for, and the renderer picks them up at its next read.
//    Host parameters come from any thread and are not ordered by the lock:
//    their fields are written and read only through relaxed atomics
//    (`sharedField` in SharedField.h, HostParameters.cpp), and a copy of the
//    whole block goes through `copyProgramData`, which keeps to that.
//  * Whole-program replacements (reset, program load, import, host state
//    restore) start from a copy of `program` taken whole under the program
//    lock, change it off to the side, and copy it back into `program` under
//    the lock together with the program index and name it goes with
//    (`Kestrin::replaceProgram`). A program change that the audio thread
//    made in between is never overwritten: the replacement is made again
//    from a copy of the program that the change brought. The lock is held
//    only for those 2 MB copies, never across file I/O or analysis, so the
//    audio thread waits at most for one memcpy and always sees either the
//    old or the new program for a whole block.
//  * Small edits of several fields (an envelope point with its loop bytes, a
//    waveform written over all partials, the copy into a linked group) are
//    made in place while holding the program lock (`Kestrin::editProgram`).
//    They do no I/O and take no longer than the whole-program copy.
// A MIDI program change loads on the audio thread itself, which already owns
// the block for the duration of its call: it copies the program's content,
// which the bank library checked (CRC-32 and length, at most one block) and
// holds inflated, into `program`: at most one block of memcpy, no inflation.
// A program that the library does not hold is loaded by the processor's
// loader thread and copied in at the start of a later block.
// Voices keep a copy of the values of the frames they play (see
// `VoiceOwner::programGeneration`); the processor lets them keep it only
// within one block call and up to the next program change in it, so every
// write above reaches the voices at the same read as without the copy.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int numPartials = 256;
inline constexpr int numFrames = 512;
inline constexpr int numEnvelopePoints = 16;
inline constexpr int numEnvelopes = 6;
inline constexpr int numCurvePoints = 128;

enum Group : int { groupA = 0, groupB = 1 };

enum EnvelopeSlot : int
{
    envCutoff1 = 0,
    envCutoff2 = 1,
    envPitch = 2,
    envAmplitude = 3,
    envMorphing = 4,
    envStretch = 5
};

enum PlayMode : uint8_t { playPoly = 0, playLegato = 1, playMono = 2 };
enum FilterRouting : uint8_t { routingSerial = 0, routingParallel = 1 };
enum HarmonizeMode : uint8_t { harmonizeOff = 0, harmonizeAll = 1, harmonizeOdd = 2, harmonizeFundamental = 3 };

// One partial: group A and group B values side by side.
struct Partial
{
    float phase[2];      // start phase in turns
    float amplitude[2];  // gain of the whole partial
    float ratio[2];      // frequency as a multiple of the note frequency
    float pan[2];        // 0 left, 0.5 centre, 1 right
    float frameAmplitude[numFrames][2];
    float frameDeviation[numFrames][2];

    static void fillFrames (Partial& partial, float amplitude, float deviation, int group);
};

struct EnvelopeData
{
    float time[numEnvelopePoints];   // seconds from point i - 1 to point i
    float level[numEnvelopePoints];
    float curve[numEnvelopePoints];  // bend of the segment from point i to i + 1
    uint8_t loopStart;
    uint8_t loopEnd;                 // also the sustain point
    uint8_t lastPoint;
    uint8_t reserved;

    static void reset (EnvelopeData& envelope);
    static void resetAmplitude (EnvelopeData& envelope, float peak);
    static void fill (EnvelopeData& envelope, float level);
};

// 128 points of (group A byte, group B byte); a byte b attenuates by b/2 dB.
struct SpectralCurve
{
    uint8_t point[numCurvePoints][2];
};

struct FilterSettings
{
    uint8_t type;       // 0..5: LPF, HPF, BP1, BP2, NTF, PKF
    uint8_t cutoff;
    uint8_t resonance;
    uint8_t kbdToCut;
    uint8_t velToCut;
    uint8_t whlToCut;
    uint8_t velToRes;
    uint8_t whlToRes;
};

struct ProgramData
{
    Partial partials[numPartials];
    int32_t frameLength[2];
    int32_t frameLoopStart[2];
    int32_t frameLoopEnd[2];
    int32_t partialCount[2];
    SpectralCurve spectralCurve;

    uint8_t phaseSmear;
    uint8_t finetune;
    uint8_t polyphony;
    uint8_t filterRouting;
    uint8_t pitchBendRange;
    uint8_t pitchEnvRange;
    uint8_t ampToVelSense;
    uint8_t ensemble;
    uint8_t reserved0;
    uint8_t velToMorph;
    uint8_t whlToMorph;
    uint8_t gain;
    uint8_t playMode;
    uint8_t autoGlide;
    uint8_t glide;
    FilterSettings filterA;
    FilterSettings filterB;
    uint8_t reserved1;

    EnvelopeData envelopes[numEnvelopes];

    uint8_t distActive;
    uint8_t distDrive;
    uint8_t distGain;
    uint8_t distMix;
    uint8_t phaserActive;
    uint8_t phaserDegree;
    uint8_t phaserLfoRate;
    uint8_t phaserLfoDepth;
    uint8_t phaserFeedback;
    uint8_t phaserStages;
    uint8_t phaserTracking;
    uint8_t phaserTrkSpd;
    uint8_t phaserMix;
    uint8_t flangerActive;
    uint8_t flangerDelay;
    uint8_t flangerLfoRate;
    uint8_t flangerLfoDepth;
    uint8_t flangerFeedback;
    uint8_t flangerMix;
    uint8_t eqActive;
    uint8_t eqBand[8];
    uint8_t compActive;
    uint8_t compThreshold;
    uint8_t compRatio;
    uint8_t compAttack;
    uint8_t compRelease;
    uint8_t compGain;
    uint8_t chorusActive;
    uint8_t chorusDelay;
    uint8_t chorusLfoRate;
    uint8_t chorusLfoDepth;
    uint8_t chorusFeedback;
    uint8_t chorusDephase;
    uint8_t chorusMix;
    uint8_t delayActive;
    uint8_t delayLeft;
    uint8_t delayRight;
    uint8_t delayFeedbackL;
    uint8_t delayFeedbackR;
    uint8_t delayMix;
    uint8_t delayCross;
    uint8_t delaySync;
    uint8_t reverbActive;
    uint8_t reverbRoom;
    uint8_t reverbWidth;
    uint8_t reverbDamp;
    uint8_t reverbMix;

    uint8_t harmonize[2];
    uint8_t filterEnable[2];
    uint8_t reserved2[254];
};

inline constexpr std::size_t programDataSize = 2107152;

// Fills the whole block with the defaults of a fresh program (all bytes that
// have no default, the reserved ones included, become 0).
void resetProgramData (ProgramData& program);

// The same as `to = from`, for blocks that other threads use meanwhile: the
// fields that host parameters write from any thread (the two partial counts
// and the byte runs that hold the parameters) are copied one by one through
// relaxed atomic loads and stores (SharedField.h), everything else by memcpy.
// A host value written during the copy lands either before it (and is
// copied) or after it; the fields themselves are never torn.
void copyProgramData (ProgramData& to, const ProgramData& from) noexcept;

// The first `size` bytes of a program block (at most one block) from `from`
// into `to`, as copyProgramData copies them: a short program file changes
// only the bytes it holds.
void copyProgramBytes (ProgramData& to, const void* from, std::size_t size) noexcept;

// 10^(-i/40) in single precision for i = 0..255: spectral-curve byte to gain.
void fillCurveGainTable (float table[256]);

// True when any of the 256 spectral-curve bytes is non-zero.
bool spectralCurveInUse (const ProgramData& program);
