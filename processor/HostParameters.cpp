/*
 * Translates between the host's parameter values, nominally 0 to 1, and the numbers stored in the
 * fields of a ProgramData. A constant table gives each parameter index its name, the byte offset
 * of its field and a kind; the kind decides the scale, the rounding and the width of the memory
 * access. Reading and writing both look up the table entry first and then touch exactly one field
 * atomically, so they need no lock. An index outside the table is harmless: reads give 0 and
 * writes do nothing.
 */
#include "HostParameters.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{
    using K = ParameterKind;

// Works for array elements and nested members too, so each row can name its field directly; the
// offset is a compile-time constant.
#define KESTRIN_FIELD(field) offsetof (ProgramData, field)

    // A row's position is its parameter index, so inserting or moving a row changes what the later
    // indices read and write. The kind must match the field's type: K::count is accessed as a
    // 32-bit integer, every other kind as a single byte, and a wrong kind would read or overwrite
    // neighbouring fields.
    constexpr HostParameterInfo hostParameters[numHostParameters] = {
        { "NumOperators A",   KESTRIN_FIELD (partialCount[0]),    K::count },
        { "NumOperators B",   KESTRIN_FIELD (partialCount[1]),    K::count },
        { "Phase Smear",      KESTRIN_FIELD (phaseSmear),         K::byte },
        { "Finetune",         KESTRIN_FIELD (finetune),           K::byte },
        { "Flt Rout",         KESTRIN_FIELD (filterRouting),      K::toggle },
        { "PitchBnd Range",   KESTRIN_FIELD (pitchBendRange),     K::byte },
        { "PitchEnv Range",   KESTRIN_FIELD (pitchEnvRange),      K::byte },
        { "AmpToVel Sense",   KESTRIN_FIELD (ampToVelSense),      K::byte },
        { "Ensemble",         KESTRIN_FIELD (ensemble),           K::byte },
        { "Vel To Morph",     KESTRIN_FIELD (velToMorph),         K::byte },
        { "Whl To Morph",     KESTRIN_FIELD (whlToMorph),         K::byte },
        { "Gain",             KESTRIN_FIELD (gain),               K::byte },
        { "FltA Type",        KESTRIN_FIELD (filterA.type),       K::type },
        { "FltA Cutoff",      KESTRIN_FIELD (filterA.cutoff),     K::byte },
        { "FltA Resonance",   KESTRIN_FIELD (filterA.resonance),  K::byte },
        { "FltA KbdToCut",    KESTRIN_FIELD (filterA.kbdToCut),   K::byte },
        { "FltA VelToCut",    KESTRIN_FIELD (filterA.velToCut),   K::byte },
        { "FltA WhlToCut",    KESTRIN_FIELD (filterA.whlToCut),   K::byte },
        { "FltA VelToRes",    KESTRIN_FIELD (filterA.velToRes),   K::byte },
        { "FltA WhlToRes",    KESTRIN_FIELD (filterA.whlToRes),   K::byte },
        { "FltB Type",        KESTRIN_FIELD (filterB.type),       K::type },
        { "FltB Cutoff",      KESTRIN_FIELD (filterB.cutoff),     K::byte },
        { "FltB Resonance",   KESTRIN_FIELD (filterB.resonance),  K::byte },
        { "FltB KbdToCut",    KESTRIN_FIELD (filterB.kbdToCut),   K::byte },
        { "FltB VelToCut",    KESTRIN_FIELD (filterB.velToCut),   K::byte },
        { "FltB WhlToCut",    KESTRIN_FIELD (filterB.whlToCut),   K::byte },
        { "FltB VelToRes",    KESTRIN_FIELD (filterB.velToRes),   K::byte },
        { "FltB WhlToRes",    KESTRIN_FIELD (filterB.whlToRes),   K::byte },
        { "Dist Active",      KESTRIN_FIELD (distActive),         K::toggle },
        { "Dist Drive",       KESTRIN_FIELD (distDrive),          K::byte },
        { "Dist Gain",        KESTRIN_FIELD (distGain),           K::byte },
        { "Dist Mix",         KESTRIN_FIELD (distMix),            K::byte },
        { "Phaser Active",    KESTRIN_FIELD (phaserActive),       K::toggle },
        { "Phaser Degree",    KESTRIN_FIELD (phaserDegree),       K::byte },
        { "Phaser LfoRate",   KESTRIN_FIELD (phaserLfoRate),      K::byte },
        { "Phaser LfoDepth",  KESTRIN_FIELD (phaserLfoDepth),     K::byte },
        { "Phaser Feedback",  KESTRIN_FIELD (phaserFeedback),     K::byte },
        { "Phaser Stages",    KESTRIN_FIELD (phaserStages),       K::byte },
        { "Phaser Tracking",  KESTRIN_FIELD (phaserTracking),     K::byte },
        { "Phaser TrkSpd",    KESTRIN_FIELD (phaserTrkSpd),       K::byte },
        { "Phaser Mix",       KESTRIN_FIELD (phaserMix),          K::byte },
        { "Flanger Active",   KESTRIN_FIELD (flangerActive),      K::toggle },
        { "Flanger Delay",    KESTRIN_FIELD (flangerDelay),       K::byte },
        { "Flanger LfoRate",  KESTRIN_FIELD (flangerLfoRate),     K::byte },
        { "Flanger LfoDepth", KESTRIN_FIELD (flangerLfoDepth),    K::byte },
        { "Flanger Feedback", KESTRIN_FIELD (flangerFeedback),    K::byte },
        { "Flanger Mix",      KESTRIN_FIELD (flangerMix),         K::byte },
        { "Eq Active",        KESTRIN_FIELD (eqActive),           K::toggle },
        { "Eq 80 Hz",         KESTRIN_FIELD (eqBand[0]),          K::byte },
        { "Eq 160 Hz",        KESTRIN_FIELD (eqBand[1]),          K::byte },
        { "Eq 320 Hz",        KESTRIN_FIELD (eqBand[2]),          K::byte },
        { "Eq 640 Hz",        KESTRIN_FIELD (eqBand[3]),          K::byte },
        { "Eq 1280 Hz",       KESTRIN_FIELD (eqBand[4]),          K::byte },
        { "Eq 2560 Hz",       KESTRIN_FIELD (eqBand[5]),          K::byte },
        { "Eq 5120 Hz",       KESTRIN_FIELD (eqBand[6]),          K::byte },
        { "Eq 10240 Hz",      KESTRIN_FIELD (eqBand[7]),          K::byte },
        { "Comp Active",      KESTRIN_FIELD (compActive),         K::toggle },
        { "Comp Threshold",   KESTRIN_FIELD (compThreshold),      K::byte },
        { "Comp Ratio",       KESTRIN_FIELD (compRatio),          K::byte },
        { "Comp Attck",       KESTRIN_FIELD (compAttack),         K::byte },
        { "Comp Release",     KESTRIN_FIELD (compRelease),        K::byte },
        { "Comp Gain",        KESTRIN_FIELD (compGain),           K::byte },
        { "Chorus Active",    KESTRIN_FIELD (chorusActive),       K::toggle },
        { "Chorus Delay",     KESTRIN_FIELD (chorusDelay),        K::byte },
        { "Chorus Lfo Rate",  KESTRIN_FIELD (chorusLfoRate),      K::byte },
        { "Chorus Lfo Depth", KESTRIN_FIELD (chorusLfoDepth),     K::byte },
        { "Chorus Feedback",  KESTRIN_FIELD (chorusFeedback),     K::byte },
        { "Chorus Dephase",   KESTRIN_FIELD (chorusDephase),      K::byte },
        { "Chorus Mix",       KESTRIN_FIELD (chorusMix),          K::byte },
        { "Delay Active",     KESTRIN_FIELD (delayActive),        K::toggle },
        { "Delay Left",       KESTRIN_FIELD (delayLeft),          K::byte },
        { "Delay Right",      KESTRIN_FIELD (delayRight),         K::byte },
        { "Delay Feedback L", KESTRIN_FIELD (delayFeedbackL),     K::byte },
        { "Delay Feedback R", KESTRIN_FIELD (delayFeedbackR),     K::byte },
        { "Delay Mix",        KESTRIN_FIELD (delayMix),           K::byte },
        { "Delay Cross",      KESTRIN_FIELD (delayCross),         K::toggle },
        { "Delay Sync",       KESTRIN_FIELD (delaySync),          K::toggle },
        { "Reverb Active",    KESTRIN_FIELD (reverbActive),       K::toggle },
        { "Reverb Room",      KESTRIN_FIELD (reverbRoom),         K::byte },
        { "Reverb Width",     KESTRIN_FIELD (reverbWidth),        K::byte },
        { "Reverb Damp",      KESTRIN_FIELD (reverbDamp),         K::byte },
        { "Reverb Mix",       KESTRIN_FIELD (reverbMix),          K::byte },
        { "Harmonize A",      KESTRIN_FIELD (harmonize[0]),       K::mode },
        { "Harmonize B",      KESTRIN_FIELD (harmonize[1]),       K::mode },
    };

#undef KESTRIN_FIELD

    // The largest stored number of a kind stored as a byte.
    float byteRange (ParameterKind kind) noexcept
    {
        // The same number serves as scale and as upper limit: toStored multiplies by it and clamps
        // to it, toHost divides by it.
        switch (kind)
        {
            case K::byte:   return 128.0f;
            case K::type:   return 5.0f;
            case K::mode:   return 3.0f;
            case K::count:  return 256.0f;
            case K::toggle: return 1.0f;
        }

        // Reached only for a value that no case names; 1 keeps the division in toHost defined.
        return 1.0f;
    }

    // The stored number for host value x. The clamping comes before the
    // rounding, both in single precision; rounding is to nearest with halves
    // to even (the default rounding mode). A count is truncated.
    int32_t toStored (ParameterKind kind, float x) noexcept
    {
        // Comes first because converting NaN to an integer is undefined. Both infinities also give
        // 0, so positive infinity does not end up at the top of the range.
        if (! std::isfinite (x))
            return 0;

        // Has its own threshold because the general rounding would turn exactly 0.5 into 0, halves
        // going to even; here 0.5 is already on.
        if (kind == K::toggle)
            return x >= 0.5f ? 1 : 0;

        const float range = byteRange (kind);
        // Values outside 0 to 1 end at the nearest limit: 1.7 for a K::type field scales to 8.5
        // and becomes 5, and -0.2 becomes 0.
        const float scaled = juce::jlimit (0.0f, range, x * range);

        // Only a host value of 1 or more reaches 256; 0.999 scales to about 255.7 and gives 255.
        if (kind == K::count)
            return (int32_t) scaled;

        // Halves going to even shows in the small ranges: 0.5 gives 2.5 and so 2 for K::type, but
        // 1.5 and so 2 for K::mode. For K::byte, 0.5 is exactly 64.
        return (int32_t) std::nearbyint (scaled);
    }

    // The inverse of toStored for numbers within the range: 64 of K::byte gives 0.5, 2 of K::type
    // gives 0.4. Dividing a count by 256 is exact, so the truncation in toStored gets the same
    // count back.
    float toHost (ParameterKind kind, int32_t n) noexcept
    {
        if (kind == K::toggle)
            return (float) n;

        return (float) n / byteRange (kind);
    }

    // The offset is in bytes, so the addition is done on a byte pointer before the cast. It must
    // come from a K::count row: std::atomic_ref needs a correctly aligned int32_t at that address.
    int32_t* countField (ProgramData& program, std::size_t offset) noexcept
    {
        return reinterpret_cast<int32_t*> (reinterpret_cast<unsigned char*> (&program) + offset);
    }

    // The counterpart for all kinds stored in one byte; bytes have no alignment to observe.
    uint8_t* byteField (ProgramData& program, std::size_t offset) noexcept
    {
        return reinterpret_cast<uint8_t*> (&program) + offset;
    }
}

const HostParameterInfo* findHostParameter (int index) noexcept
{
    // The range test rejects negative indices as well. The pointer goes into the constant table,
    // so it stays valid and nobody has to free it.
    return juce::isPositiveAndBelow (index, numHostParameters) ? &hostParameters[index] : nullptr;
}

int hostParameterRange (int index) noexcept
{
    const auto* info = findHostParameter (index);
    // Each kind has a range of at least 1, so 0 can only mean an unknown index.
    return info != nullptr ? (int) byteRange (info->kind) : 0;
}

// The program is read on the audio thread while host threads write single
// fields: every access to a field goes through one relaxed atomic operation.
float readHostParameter (const ProgramData& program, int index) noexcept
{
    const auto* info = findHostParameter (index);

    // The caller cannot tell this 0 from a stored 0; findHostParameter shows whether the index
    // exists.
    if (info == nullptr)
        return 0.0f;

    // std::atomic_ref is used here on a non-const object, hence the cast; the program is only
    // loaded from, never changed.
    auto& block = const_cast<ProgramData&> (program);

    // The access must have the width of the field: a one-byte load would see only part of a count.
    if (info->kind == K::count)
        return toHost (info->kind, std::atomic_ref<int32_t> (*countField (block, info->offset)).load (std::memory_order_relaxed));

    return toHost (info->kind, std::atomic_ref<uint8_t> (*byteField (block, info->offset)).load (std::memory_order_relaxed));
}

void writeHostParameter (ProgramData& program, int index, float x) noexcept
{
    const auto* info = findHostParameter (index);

    if (info == nullptr)
        return;

    // Converted in full before the store, so a concurrent reader sees either the old number or the
    // new one, never a value in between. Relaxed order promises nothing across fields: after two
    // writes, a reader may see the second without the first.
    const int32_t n = toStored (info->kind, x);

    // The narrowing to a byte in the other branch loses nothing, since the largest range stored
    // that way is 128.
    if (info->kind == K::count)
        std::atomic_ref<int32_t> (*countField (program, info->offset)).store (n, std::memory_order_relaxed);
    else
        std::atomic_ref<uint8_t> (*byteField (program, info->offset)).store ((uint8_t) n, std::memory_order_relaxed);
}

// Gives what readHostParameter would return after writeHostParameter with the same x, without
// needing a program. For a K::byte parameter, 0.3 scales to 38.4, is stored as 38 and comes back
// as 0.296875. Quantising that result again leaves it unchanged.
float quantiseHostParameter (int index, float x) noexcept
{
    const auto* info = findHostParameter (index);
    return info != nullptr ? toHost (info->kind, toStored (info->kind, x)) : 0.0f;
}

juce::String formatHostParameterValue (float value)
{
    // A decimal count of 0 tells JUCE to use no fixed number of places, not to round to a whole
    // number, so 0.296875 keeps its fraction. The value is shown as passed in, not scaled to the
    // stored range.
    return juce::String ((double) value, 0);
}
