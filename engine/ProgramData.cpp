/*
 * Fills program blocks with default values and copies them byte for byte, after pinning their
 * layout at compile time. resetProgramData zeroes a block and then writes the non-zero defaults
 * over it, using the envelope and filter helpers. Copying goes the other way round:
 * copyProgramData hands a full block to copyProgramBytes, which cuts it at fixed offsets into runs
 * and picks an atomic or a plain copy for each. Because those cuts come from the struct's own
 * offsets, the static_asserts and the copy depend on the same layout. The relaxed atomics order
 * nothing between fields, so a reader that needs one whole program must hold the program lock.
 */
#include "ProgramData.h"

#include "SharedField.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <type_traits>

// The block is a file format: pin its size and every field's offset.
static_assert (std::is_trivially_copyable_v<ProgramData>);
// Standard layout is what makes offsetof well defined for the checks below; being trivially
// copyable is what permits the memset and memcpy calls on the block.
static_assert (std::is_standard_layout_v<ProgramData>);
static_assert (sizeof (float) == 4 && sizeof (int32_t) == 4);

// Four float pairs take 32 bytes and the two frame tables take 512 × 2 × 4 = 4096 bytes each: 32 +
// 2 × 4096 = 8224, with no padding.
static_assert (sizeof (Partial) == 8224);
static_assert (offsetof (Partial, phase) == 0);
static_assert (offsetof (Partial, amplitude) == 8);
static_assert (offsetof (Partial, ratio) == 16);
static_assert (offsetof (Partial, pan) == 24);
static_assert (offsetof (Partial, frameAmplitude) == 32);
static_assert (offsetof (Partial, frameDeviation) == 4128);

// Three arrays of 16 floats make 192 bytes, and the four single bytes after them bring the size to
// 196, a multiple of 4, so envelopes sit back to back in an array.
static_assert (sizeof (EnvelopeData) == 196);
static_assert (offsetof (EnvelopeData, time) == 0);
static_assert (offsetof (EnvelopeData, level) == 64);
static_assert (offsetof (EnvelopeData, curve) == 128);
static_assert (offsetof (EnvelopeData, loopStart) == 192);
static_assert (offsetof (EnvelopeData, loopEnd) == 193);
static_assert (offsetof (EnvelopeData, lastPoint) == 194);
static_assert (offsetof (EnvelopeData, reserved) == 195);

static_assert (sizeof (SpectralCurve) == 256);
static_assert (sizeof (FilterSettings) == 8);
static_assert (offsetof (FilterSettings, type) == 0);
static_assert (offsetof (FilterSettings, cutoff) == 1);
static_assert (offsetof (FilterSettings, resonance) == 2);
static_assert (offsetof (FilterSettings, kbdToCut) == 3);
static_assert (offsetof (FilterSettings, velToCut) == 4);
static_assert (offsetof (FilterSettings, whlToCut) == 5);
static_assert (offsetof (FilterSettings, velToRes) == 6);
static_assert (offsetof (FilterSettings, whlToRes) == 7);

static_assert (sizeof (ProgramData) == programDataSize);
static_assert (offsetof (ProgramData, partials) == 0);
// 256 partials × 8224 bytes = 2105344. A change to numPartials or numFrames moves everything from
// here on and so breaks the file format.
static_assert (offsetof (ProgramData, frameLength) == 2105344);
static_assert (offsetof (ProgramData, frameLoopStart) == 2105352);
static_assert (offsetof (ProgramData, frameLoopEnd) == 2105360);
static_assert (offsetof (ProgramData, partialCount) == 2105368);
static_assert (offsetof (ProgramData, spectralCurve) == 2105376);
static_assert (offsetof (ProgramData, phaseSmear) == 2105632);
static_assert (offsetof (ProgramData, finetune) == 2105633);
static_assert (offsetof (ProgramData, polyphony) == 2105634);
static_assert (offsetof (ProgramData, filterRouting) == 2105635);
static_assert (offsetof (ProgramData, pitchBendRange) == 2105636);
static_assert (offsetof (ProgramData, pitchEnvRange) == 2105637);
static_assert (offsetof (ProgramData, ampToVelSense) == 2105638);
static_assert (offsetof (ProgramData, ensemble) == 2105639);
static_assert (offsetof (ProgramData, reserved0) == 2105640);
static_assert (offsetof (ProgramData, velToMorph) == 2105641);
static_assert (offsetof (ProgramData, whlToMorph) == 2105642);
static_assert (offsetof (ProgramData, gain) == 2105643);
static_assert (offsetof (ProgramData, playMode) == 2105644);
static_assert (offsetof (ProgramData, autoGlide) == 2105645);
static_assert (offsetof (ProgramData, glide) == 2105646);
static_assert (offsetof (ProgramData, filterA) == 2105647);
static_assert (offsetof (ProgramData, filterB) == 2105655);
// This byte fills the gap up to 2105664, a multiple of 4, where the envelopes' floats must start.
// Without it the compiler would insert an unnamed padding byte instead.
static_assert (offsetof (ProgramData, reserved1) == 2105663);
static_assert (offsetof (ProgramData, envelopes) == 2105664);

// Six envelopes of 196 bytes follow 2105664: 2105664 + 1176 = 2106840.
static_assert (offsetof (ProgramData, distActive) == 2106840);
static_assert (offsetof (ProgramData, distDrive) == 2106841);
static_assert (offsetof (ProgramData, distGain) == 2106842);
static_assert (offsetof (ProgramData, distMix) == 2106843);
static_assert (offsetof (ProgramData, phaserActive) == 2106844);
static_assert (offsetof (ProgramData, phaserDegree) == 2106845);
static_assert (offsetof (ProgramData, phaserLfoRate) == 2106846);
static_assert (offsetof (ProgramData, phaserLfoDepth) == 2106847);
static_assert (offsetof (ProgramData, phaserFeedback) == 2106848);
static_assert (offsetof (ProgramData, phaserStages) == 2106849);
static_assert (offsetof (ProgramData, phaserTracking) == 2106850);
static_assert (offsetof (ProgramData, phaserTrkSpd) == 2106851);
static_assert (offsetof (ProgramData, phaserMix) == 2106852);
static_assert (offsetof (ProgramData, flangerActive) == 2106853);
static_assert (offsetof (ProgramData, flangerDelay) == 2106854);
static_assert (offsetof (ProgramData, flangerLfoRate) == 2106855);
static_assert (offsetof (ProgramData, flangerLfoDepth) == 2106856);
static_assert (offsetof (ProgramData, flangerFeedback) == 2106857);
static_assert (offsetof (ProgramData, flangerMix) == 2106858);
static_assert (offsetof (ProgramData, eqActive) == 2106859);
static_assert (offsetof (ProgramData, eqBand) == 2106860);
static_assert (offsetof (ProgramData, compActive) == 2106868);
static_assert (offsetof (ProgramData, compThreshold) == 2106869);
static_assert (offsetof (ProgramData, compRatio) == 2106870);
static_assert (offsetof (ProgramData, compAttack) == 2106871);
static_assert (offsetof (ProgramData, compRelease) == 2106872);
static_assert (offsetof (ProgramData, compGain) == 2106873);
static_assert (offsetof (ProgramData, chorusActive) == 2106874);
static_assert (offsetof (ProgramData, chorusDelay) == 2106875);
static_assert (offsetof (ProgramData, chorusLfoRate) == 2106876);
static_assert (offsetof (ProgramData, chorusLfoDepth) == 2106877);
static_assert (offsetof (ProgramData, chorusFeedback) == 2106878);
static_assert (offsetof (ProgramData, chorusDephase) == 2106879);
static_assert (offsetof (ProgramData, chorusMix) == 2106880);
static_assert (offsetof (ProgramData, delayActive) == 2106881);
static_assert (offsetof (ProgramData, delayLeft) == 2106882);
static_assert (offsetof (ProgramData, delayRight) == 2106883);
static_assert (offsetof (ProgramData, delayFeedbackL) == 2106884);
static_assert (offsetof (ProgramData, delayFeedbackR) == 2106885);
static_assert (offsetof (ProgramData, delayMix) == 2106886);
static_assert (offsetof (ProgramData, delayCross) == 2106887);
static_assert (offsetof (ProgramData, delaySync) == 2106888);
static_assert (offsetof (ProgramData, reverbActive) == 2106889);
static_assert (offsetof (ProgramData, reverbRoom) == 2106890);
static_assert (offsetof (ProgramData, reverbWidth) == 2106891);
static_assert (offsetof (ProgramData, reverbDamp) == 2106892);
static_assert (offsetof (ProgramData, reverbMix) == 2106893);
static_assert (offsetof (ProgramData, harmonize) == 2106894);
static_assert (offsetof (ProgramData, filterEnable) == 2106896);
static_assert (offsetof (ProgramData, reserved2) == 2106898);

// Writes the same pair of values into all 512 frames of one group; the other group and the
// partial's phase, amplitude, ratio and pan stay as they are.
void Partial::fillFrames (Partial& partial, float amplitude, float deviation, int group)
{
    // Any non-zero group selects index 1, so an unexpected value cannot index outside the pair.
    const int g = group != 0 ? 1 : 0;

    for (int f = 0; f < numFrames; ++f)
    {
        partial.frameAmplitude[f][g] = amplitude;
        partial.frameDeviation[f][g] = deviation;
    }
}

// Gives a flat envelope at 0.5 whose points 0 to 5 span 5 × 0.5 = 2.5 seconds. The reserved byte
// is not written, so it keeps what the caller had there.
void EnvelopeData::reset (EnvelopeData& envelope)
{
    for (int i = 0; i < numEnvelopePoints; ++i)
    {
        // Point 0 has no segment before it, hence its time of 0. Points past lastPoint get a short
        // 0.1 s.
        envelope.time[i] = i == 0 ? 0.0f : (i <= 5 ? 0.5f : 0.1f);
        envelope.level[i] = 0.5f;
        envelope.curve[i] = 0.5f;
    }

    envelope.loopStart = 2;
    envelope.loopEnd = 4;
    envelope.lastPoint = 5;
}

// With a peak of 1.0 the levels run 0, 1, 0.8, 0.8, 0.8, 0. Point 1 follows point 0 after 0
// seconds, so the rise is immediate; the level then drops to 0.8 over half a second, stays there
// through the loop from point 2 to 4, and falls to 0 within 1 ms.
void EnvelopeData::resetAmplitude (EnvelopeData& envelope, float peak)
{
    static constexpr float times[6] = { 0.0f, 0.0f, 0.5f, 0.5f, 0.5f, 0.001f };
    const float levels[6] = { 0.0f, peak, 0.8f * peak, 0.8f * peak, 0.8f * peak, 0.0f };

    for (int i = 0; i < numEnvelopePoints; ++i)
    {
        envelope.time[i] = i < 6 ? times[i] : 0.1f;
        envelope.level[i] = i < 6 ? levels[i] : 0.0f;
        envelope.curve[i] = 0.5f;
    }

    envelope.loopStart = 2;
    envelope.loopEnd = 4;
    envelope.lastPoint = 5;
}

// Unlike the two resets, this leaves loopStart, loopEnd and lastPoint alone, so they must already
// hold valid values.
void EnvelopeData::fill (EnvelopeData& envelope, float level)
{
    for (int i = 0; i < numEnvelopePoints; ++i)
    {
        envelope.time[i] = 0.1f;
        envelope.level[i] = level;
        envelope.curve[i] = 0.5f;
    }
}

// Sets type 0, the low-pass, and 64 in every other byte. It does not touch filterEnable, which
// lives outside FilterSettings.
static void resetFilter (FilterSettings& filter)
{
    filter.type = 0;
    filter.cutoff = 64;
    filter.resonance = 64;
    filter.kbdToCut = 64;
    filter.velToCut = 64;
    filter.whlToCut = 64;
    filter.velToRes = 64;
    filter.whlToRes = 64;
}

// Uses plain stores throughout, so it belongs on a block that no other thread is using;
// copyProgramData then carries the result into a shared one.
void resetProgramData (ProgramData& p)
{
    // Must come first, since it would wipe any default set earlier. Fields not assigned below rely
    // on it: phase 0, serial routing, poly play mode, harmonize off and both filterEnable bytes 0.
    std::memset (&p, 0, sizeof (p));

    for (int g = 0; g < 2; ++g)
    {
        p.frameLength[g] = 128;
        p.frameLoopStart[g] = 128;
        p.frameLoopEnd[g] = 448;
        // Only 64 of the 256 partials are counted, yet the loop below fills all of them, so a
        // higher count finds ready partials instead of silent zeros.
        p.partialCount[g] = 64;
    }

    p.phaseSmear = 0;
    p.finetune = 64;
    p.polyphony = 8;
    p.pitchBendRange = 8;
    p.pitchEnvRange = 12;
    p.ampToVelSense = 64;
    p.ensemble = 0;
    p.velToMorph = 0;
    p.whlToMorph = 128;
    p.gain = 104;

    for (int k = 0; k < numPartials; ++k)
    {
        Partial& partial = p.partials[k];
        const float x = (float) (k + 1);
        // A harmonic series with amplitudes falling as 1/x: partial 0 has ratio 1 and 0.3, partial
        // 1 has ratio 2 and 0.15, partial 2 has ratio 3 and 0.1.
        const float frameAmplitude = 0.3f / x;

        for (int f = 0; f < numFrames; ++f)
            for (int g = 0; g < 2; ++g)
            {
                partial.frameAmplitude[f][g] = frameAmplitude;
                partial.frameDeviation[f][g] = 0.0f;
            }

        for (int g = 0; g < 2; ++g)
        {
            partial.ratio[g] = x;
            // The falloff is already in the frame values, so the gain of the whole partial stays
            // at 1.
            partial.amplitude[g] = 1.0f;
            partial.pan[g] = 0.5f;
        }
    }

    for (int e = 0; e < numEnvelopes; ++e)
    {
        // The amplitude slot needs its own shape because it has to end at level 0; the ordinary
        // reset would stay at 0.5 to its last point.
        if (e == envAmplitude)
            EnvelopeData::resetAmplitude (p.envelopes[e], 1.0f);
        else
            EnvelopeData::reset (p.envelopes[e]);
    }

    resetFilter (p.filterA);
    resetFilter (p.filterB);

    // Each effect from here on has its Active byte at 0 while its other bytes hold usable
    // settings, so switching one on takes a single byte.
    p.distActive = 0;
    p.distDrive = 0;
    p.distGain = 128;
    p.distMix = 64;

    p.phaserActive = 0;
    p.phaserDegree = 42;
    p.phaserLfoRate = 15;
    p.phaserLfoDepth = 98;
    p.phaserFeedback = 112;
    p.phaserStages = 96;
    p.phaserTracking = 64;
    p.phaserTrkSpd = 128;
    p.phaserMix = 64;

    p.flangerActive = 0;
    p.flangerDelay = 32;
    p.flangerLfoRate = 16;
    p.flangerLfoDepth = 12;
    p.flangerFeedback = 16;
    p.flangerMix = 64;

    p.eqActive = 0;
    for (auto& band : p.eqBand)
        band = 64;

    p.compActive = 0;
    p.compThreshold = 64;
    p.compRatio = 64;
    p.compAttack = 16;
    p.compRelease = 24;
    p.compGain = 0;

    p.chorusActive = 0;
    p.chorusDelay = 48;
    p.chorusLfoRate = 24;
    p.chorusLfoDepth = 56;
    p.chorusFeedback = 0;
    p.chorusDephase = 34;
    p.chorusMix = 64;

    p.delayActive = 0;
    p.delayLeft = 8;
    p.delayRight = 12;
    p.delayFeedbackL = 64;
    p.delayFeedbackR = 64;
    p.delayMix = 64;
    p.delayCross = 0;
    p.delaySync = 1;

    p.reverbActive = 0;
    p.reverbRoom = 64;
    p.reverbWidth = 64;
    p.reverbDamp = 64;
    p.reverbMix = 32;
}

// A byte i stands for i/2 dB, and gain is 10^(-dB/20), which gives the divisor 40. Byte 0 maps to
// 1, byte 40 (20 dB) to 0.1, and byte 255 to about 4.2e-7, so no entry reaches zero.
void fillCurveGainTable (float table[256])
{
    for (int i = 0; i < 256; ++i)
        table[i] = std::pow (10.0f, (float) -i / 40.0f);
}

// A zero byte means a gain of exactly 1, so false tells the caller that applying the curve would
// change nothing.
bool spectralCurveInUse (const ProgramData& program)
{
    for (const auto& point : program.spectralCurve.point)
        if (point[0] != 0 || point[1] != 0)
            return true;

    return false;
}

namespace
{
    // Bytes begin to end of the block, clipped to the first `size`.
    template <typename T>
    void copySharedRun (ProgramData& to, const unsigned char* from, std::size_t begin, std::size_t end, std::size_t size) noexcept
    {
        // When size lies before begin, end drops below begin; the loop test and the guarded
        // subtraction further down both allow for that, as the unsigned difference would wrap.
        end = std::min (end, size);
        auto* target = reinterpret_cast<T*> (reinterpret_cast<unsigned char*> (&to) + begin);

        // The source may be a block that host threads write too (another
        // program), or bytes of our own: read it field by field, atomically
        // where the field is aligned as a block's is.
        const auto* source = from + begin;
        // An atomic_ref on a misaligned address is undefined behaviour, and file bytes may start
        // anywhere. For uint8_t this is always true.
        const bool aligned = reinterpret_cast<std::uintptr_t> (source) % alignof (T) == 0;

        // Only fields that fit whole are copied here. With size 2105370 the partialCount run has 2
        // bytes left, so no int32 passes and the 2 bytes go to the memcpy at the end.
        for (std::size_t i = 0; begin + (i + 1) * sizeof (T) <= end; ++i)
        {
            T value;

            if (aligned)
                value = sharedField (reinterpret_cast<const T*> (source)[i]);
            else
                std::memcpy (&value, source + i * sizeof (T), sizeof (T));

            std::atomic_ref<T> (target[i]).store (value, std::memory_order_relaxed);
        }

        // A size that ends inside a field: its leading bytes, as a plain copy
        // would leave them.
        if (const auto whole = begin + ((end > begin ? end - begin : 0) / sizeof (T)) * sizeof (T); whole < end)
            std::memcpy (reinterpret_cast<unsigned char*> (&to) + whole, from + whole, end - whole);
    }

    void copyPlainRun (ProgramData& to, const unsigned char* from, std::size_t begin, std::size_t end, std::size_t size) noexcept
    {
        end = std::min (end, size);

        // Skips runs that start at or past the clipped end, where end - begin would be zero or
        // wrap to a huge length.
        if (begin < end)
            std::memcpy (reinterpret_cast<unsigned char*> (&to) + begin, from + begin, end - begin);
    }
}

// Both pointers mean the start of a block, and each run applies its offset to both. Bytes of `to`
// at or past size keep their old contents.
void copyProgramBytes (ProgramData& to, const void* from, std::size_t size) noexcept
{
    const auto* source = static_cast<const unsigned char*> (from);

    // Copying a block onto itself would give memcpy overlapping ranges. A size of 0 returns before
    // the source is read.
    if (source == reinterpret_cast<const unsigned char*> (&to) || size == 0)
        return;

    size = std::min (size, sizeof (ProgramData));

    // These offsets are the seams between runs. A field that host parameters write must lie within
    // counts to curve, voiceBytes to envelopes, or effectBytes to tail, or it would be copied
    // without atomics.
    constexpr std::size_t counts = offsetof (ProgramData, partialCount);
    constexpr std::size_t curve = offsetof (ProgramData, spectralCurve);
    constexpr std::size_t voiceBytes = offsetof (ProgramData, phaseSmear);
    constexpr std::size_t envelopes = offsetof (ProgramData, envelopes);
    constexpr std::size_t effectBytes = offsetof (ProgramData, distActive);
    constexpr std::size_t tail = offsetof (ProgramData, reserved2);
    // Guarantees that the int32 run holds exactly the two partial counts with no padding, and that
    // the last runs are in order.
    static_assert (curve - counts == 2 * sizeof (int32_t) && effectBytes <= tail && tail < sizeof (ProgramData));

    // Each run starts where the previous one ended, so every byte below size is copied exactly
    // once.
    copyPlainRun (to, source, 0, counts, size);
    copySharedRun<int32_t> (to, source, counts, curve, size);
    copyPlainRun (to, source, curve, voiceBytes, size);
    copySharedRun<uint8_t> (to, source, voiceBytes, envelopes, size);
    copyPlainRun (to, source, envelopes, effectBytes, size);
    copySharedRun<uint8_t> (to, source, effectBytes, tail, size);
    copyPlainRun (to, source, tail, sizeof (ProgramData), size);
}

void copyProgramData (ProgramData& to, const ProgramData& from) noexcept
{
    copyProgramBytes (to, &from, sizeof (ProgramData));
}
