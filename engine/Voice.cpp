#include "Voice.h"

#include "PartialSetup.h"
#include "SharedField.h"
#include "SimdSupport.h"
#include "VoiceFilter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

namespace
{
    using partialsetup::twoPi;
    using partialsetup::pi;
    using partialsetup::limited;
    using partialsetup::lerp;

    constexpr int chunkSize = 128;
    constexpr int shortestFrame = 128;
    constexpr int longestFrame = 4096;
    constexpr int lowQualityPartials = 80;

    // Damaged program files are played as they are, but nothing they hold may
    // send a read past partial 255 or frame 511, overflow a conversion or turn
    // the output into infinities. Each limit below lies far outside the values
    // that the editor and the importers write, so such programs play exactly
    // as if the limit were not there (the amplitude limit is in PartialSetup.h).
    constexpr float countLimit = 1073741824.0f;  // 2^30: integer lerps before truncation
    constexpr double startPhaseLimit = 64.0 * twoPi;

    inline float clampUnit (float v) noexcept
    {
        if (v >= 0.0f)
            return v <= 1.0f ? v : 1.0f;

        return 0.0f;  // also NaN
    }

    // The group interpolation of a per-group int, truncated toward zero. The
    // difference is formed without overflow and the result is limited before
    // the conversion, which is then always defined.
    inline int lerpTruncated (const int32_t (&v)[2], float morph) noexcept
    {
        const float x = (float) ((int64_t) v[groupB] - (int64_t) v[groupA]) * morph + (float) v[groupA];
        return (int) limited (x, countLimit);
    }

    inline int clampInt (int v, int lo, int hi) noexcept
    {
        return v < lo ? lo : (v > hi ? hi : v);
    }

    // A byte centred at 64 as a signed square, -1 to +1 (up to about 8.9 for bytes past 128).
    inline float signedSquare (uint8_t b) noexcept
    {
        const float x = ((float) b - 64.0f) / 64.0f;
        return x * std::fabs (x);
    }

    inline float squaredByte (uint8_t b) noexcept
    {
        const float x = (float) b / 128.0f;
        return x * x;
    }

    // A stereo sample in single precision, as the filters pass it on.
#if KESTRIN_SSE_KERNEL
    // Two doubles that hold floats, left in the low lane. Every rounding to
    // float goes through the vector conversion instructions: g++ 12 merges a
    // scalar rounding to float with the widening after it when it pairs the
    // two channels, which would skip the rounding.
    struct StereoSample
    {
        __m128d v;
    };

    inline StereoSample chunkSample (const double* left, const double* right, int i) noexcept
    {
        return { _mm_cvtps_pd (_mm_cvtpd_ps (_mm_set_pd (right[i], left[i]))) };
    }

    inline StereoSample filtered (VoiceFilter& filter, StereoSample x) noexcept
    {
        return { _mm_cvtps_pd (_mm_cvtpd_ps (filter.processStereo (x.v))) };
    }

    inline StereoSample sum (StereoSample a, StereoSample b) noexcept
    {
        return { _mm_cvtps_pd (_mm_add_ps (_mm_cvtpd_ps (a.v), _mm_cvtpd_ps (b.v))) };
    }

    inline void addOutput (float* left, float* right, int j, float amplitude, StereoSample y) noexcept
    {
        const __m128 f = _mm_cvtpd_ps (y.v);
        left[j] += amplitude * _mm_cvtss_f32 (f);
        right[j] += amplitude * _mm_cvtss_f32 (_mm_shuffle_ps (f, f, _MM_SHUFFLE (1, 1, 1, 1)));
    }
#else
    struct StereoSample
    {
        float left, right;
    };

    inline StereoSample chunkSample (const double* left, const double* right, int i) noexcept
    {
        return { (float) left[i], (float) right[i] };
    }

    inline StereoSample filtered (VoiceFilter& filter, StereoSample x) noexcept
    {
        const float left = (float) filter.process (x.left, 0);
        return { left, (float) filter.process (x.right, 1) };
    }

    inline StereoSample sum (StereoSample a, StereoSample b) noexcept
    {
        return { a.left + b.left, a.right + b.right };
    }

    inline void addOutput (float* left, float* right, int j, float amplitude, StereoSample y) noexcept
    {
        left[j] += amplitude * y.left;
        right[j] += amplitude * y.right;
    }
#endif

    // Keeps a start phase usable by the oscillators: a damaged program's
    // non-finite phase starts at 0, a huge one is reduced by whole turns.
    inline double usableStartPhase (double p) noexcept
    {
        if (std::fabs (p) < startPhaseLimit)
            return p;

        return std::isfinite (p) ? std::fmod (p, twoPi) : 0.0;
    }
}

Voice::Voice (VoiceOwner* voiceOwner) : owner (voiceOwner)
{
}

void Voice::noteOn (uint8_t newNote, uint8_t previousNote, uint8_t newVelocity, uint8_t heldNote, float sampleRate)
{
    if (program == nullptr)
        return;

    const ProgramData& p = *program;

    if (! (sampleRate > 0.0f))
        sampleRate = 44100.0f;

    note = newNote;
    pitch = (p.autoGlide != 0 && heldNote == 255) ? (float) newNote : (float) previousNote;
    glideDistance = std::fabs ((float) newNote - pitch);
    velocity = (float) newVelocity / 128.0f;

    if (! isActive())
    {
        const double smear = (double) sharedField (p.phaseSmear) / 128.0;
        const double smearSquared = smear * smear;
        const float spread = squaredByte (sharedField (p.ensemble));
        PartialRandom& random = owner->partialRandom;

        for (int k = 0; k < numPartials; ++k)
        {
            const float* startPhase = p.partials[k].phase;
            const float x = (startPhase[groupB] - startPhase[groupA]) * morphBase + startPhase[groupA];
            const int r1 = random.next() % 32768;
            partialPhase[k] = usableStartPhase (((double) x + (double) r1 / 32768.0 * smearSquared) * twoPi);
            const int r2 = random.next() % 32768;
            partialDetune[k] = (float) r2 * spread / 32768.0f;
        }

        frame = 0;
        sampleInFrame = 0;

        for (int i = 0; i < numEnvelopes; ++i)
            generators[i].start (&p.envelopes[i], sampleRate, true);
    }

    if (isActive() && (p.playMode == playMono || generators[envAmplitude].gate == 0))
    {
        for (int i = 0; i < numEnvelopes; ++i)
            generators[i].start (&p.envelopes[i], sampleRate, false);

        frameRestart = 1;
    }

    curveInUse = spectralCurveInUse (p) ? 1 : 0;
    resetSmoothing = 1;
}

void Voice::noteOff()
{
    for (auto& generator : generators)
        generator.release();
}

void Voice::renderBlock (float* left, float* right, int numSamples, float sampleRate,
                         int solo, int soloIndex, OscillatorBank& bank)
{
    if (! isActive())
        return;

    renderBlock (left, right, numSamples, sampleRate, solo, soloIndex, bank, owner->bankPath);
}

//==============================================================================
// What stays the same for a whole call: the targets of the smoothing and the
// values that the bytes and the velocity give.
struct Voice::BlockTargets
{
    float morphTarget;
    float cutoffTarget[2];
    float filterResonance[2];
    int filterType[2];
    bool parallel;
    float smoothing;
    double ratioOneIncrement;
    float voiceGain;
    float glideSpeed;
    int highestCount;
};

// Where a chunk starts: its length, the set-up's shared values, the frame
// loop and the bend it smooths toward.
struct Voice::ChunkStart
{
    int length;
    partialsetup::ChunkPosition position;
    int loopStart, loopEnd;
    float bendTarget;
};

Voice::BlockTargets Voice::targetsOf (const ProgramData& p, float sampleRate) const noexcept
{
    BlockTargets t;
    const float wheel = wheelSource != nullptr ? *wheelSource : 0.0f;
    const float v = velocity;

    t.morphTarget = squaredByte (sharedField (p.velToMorph)) * v + squaredByte (sharedField (p.whlToMorph)) * wheel;

    const float noteSquared = ((float) note / 128.0f) * ((float) note / 128.0f);
    const FilterSettings* settings[2] = { &p.filterA, &p.filterB };

    for (int f = 0; f < 2; ++f)
    {
        const FilterSettings& s = *settings[f];
        t.cutoffTarget[f] = signedSquare (sharedField (s.kbdToCut)) * noteSquared + (float) sharedField (s.cutoff) / 128.0f
                            + signedSquare (sharedField (s.velToCut)) * v * v + signedSquare (sharedField (s.whlToCut)) * wheel;
        t.filterResonance[f] = signedSquare (sharedField (s.velToRes)) * v * v + (float) sharedField (s.resonance) / 128.0f
                               + signedSquare (sharedField (s.whlToRes)) * wheel;
        t.filterType[f] = ((int) sharedField (s.type) + 1) * (int) p.filterEnable[f];
    }

    t.parallel = sharedField (p.filterRouting) != routingSerial;

    // Above 1 (sample rates below 2,048 Hz) the smoothing would overshoot and,
    // below 1,024 Hz, diverge.
    t.smoothing = std::min (2048.0f / sampleRate, 1.0f);
    t.ratioOneIncrement = ((double) sharedField (p.finetune) + 376.0) * twoPi / (double) sampleRate;

    const float velocityShare = (float) sharedField (p.ampToVelSense) / 128.0f;
    t.voiceGain = std::pow (10.0f, ((float) sharedField (p.gain) - 104.0f) * 0.025f) * (v * velocityShare + 1.0f - velocityShare);

    // A glide byte past 128 would step away from the note; play it as the slowest glide.
    const float glideByte = p.glide <= 128 ? (float) p.glide : 128.0f;
    const float glideFactor = (129.0f - glideByte) / 128.0f;
    t.glideSpeed = glideFactor * glideFactor * glideFactor;

    t.highestCount = owner->highQuality != 0 ? numPartials : lowQualityPartials;
    return t;
}

bool Voice::startChunk (const ProgramData& p, const BlockTargets& t, int remaining, bool takeBendTarget,
                        ChunkStart& chunk) noexcept
{
    // The first sample of a chunk: these three generators steer its set-up.
    const float st = (generators[envStretch].tick() - 0.5f) * 2.0f;
    const float morph = clampUnit ((generators[envMorphing].tick() - 0.5f) * 2.0f + morphBase);
    const float pe = generators[envPitch].tick();

    // Glide.
    const float glideStep = t.glideSpeed * glideDistance;
    const float target = (float) note;

    if (pitch < target)
        pitch = pitch + glideStep < target ? pitch + glideStep : target;
    else if (pitch > target)
        pitch = pitch - glideStep > target ? pitch - glideStep : target;

    // A new frame takes its length from the groups and the stretch envelope.
    if (sampleInFrame <= 0 || sampleInFrame >= currentFrameLength)
    {
        sampleInFrame = 0;
        const int stretch = (int) limited (st * std::fabs (st) * 4096.0f, countLimit);
        currentFrameLength = clampInt (lerpTruncated (p.frameLength, morph) - stretch, shortestFrame, longestFrame);
    }

    int c = remaining;
    c = c < currentFrameLength - sampleInFrame ? c : currentFrameLength - sampleInFrame;
    c = c < chunkSize ? c : chunkSize;
    chunk.length = c;

    // Pitch.
    const float bendValue = bendSource != nullptr ? *bendSource : 0.5f;
    const float b = bendValue * 2.0f - 1.0f;
    chunk.bendTarget = b * std::fabs (b) * (float) sharedField (p.pitchBendRange) * 0.25f / 12.0f;

    if (takeBendTarget)
        bendSmoothed = chunk.bendTarget;

    const double octaves = ((double) pe - 0.5) * (double) sharedField (p.pitchEnvRange) / 6.0 + (double) bendSmoothed
                           + ((double) pitch - 69.0) / 12.0;
    const double rate = std::exp2 (octaves) * t.ratioOneIncrement;

    // Frames.
    const float frac = (float) sampleInFrame / (float) currentFrameLength;
    chunk.loopStart = clampInt (lerpTruncated (p.frameLoopStart, morph), 0, numFrames - 1);
    chunk.loopEnd = clampInt (lerpTruncated (p.frameLoopEnd, morph), 0, numFrames);
    const int thisFrame = clampInt (frame, 0, numFrames - 1);
    int nextFrame = frameRestart != 0 ? 0 : thisFrame + 1;

    if (nextFrame >= chunk.loopEnd)
        nextFrame = chunk.loopStart;

    chunk.position = { morph, frac, thisFrame, nextFrame, (double) currentFrameLength, rate, c };
    return false;  // the bend target has been taken, if it was to be
}

void Voice::renderPartials (const ProgramData& p, const ChunkStart& chunk, int firstPartial, int endPartial,
                            OscillatorBank& bank, BankPath path, partialsetup::Arrays& s) noexcept
{
    const bool useSse = path != BankPath::plain;
    namespace ps = partialsetup;
    const ps::ChunkPosition& position = chunk.position;
    const int c = chunk.length;
    double* chunkLeft = owner->chunkLeft;
    double* chunkRight = owner->chunkRight;

    if (useSse)
    {
        // The bank renders whole groups of eight from slot 0: the slots
        // before the first partial and after the last of its group stay
        // silent (fillBankSlots writes every slot in between).
        const std::size_t slots = (std::size_t) ((endPartial + 7) & ~7);
        const std::size_t first = (std::size_t) std::min (firstPartial, endPartial);
        const std::size_t end = (std::size_t) std::max (endPartial, 0);

        for (AlignedArray<float>* a : { &bank.phase, &bank.increment, &bank.amplitude, &bank.amplitudeStep,
                                        &bank.gainLeft, &bank.gainRight })
        {
            std::memset (a->data, 0, sizeof (float) * first);
            std::memset (a->data + end, 0, sizeof (float) * (slots - end));
        }
    }

    // The partials' set-up, in stages over all of them; on the SSE path
    // the stages run on several partials at a time as well.
    // The copy of the frame pair's values serves the chunks after this one
    // only if the frame goes on past it (a chunk ends at latest with its frame).
    const uint32_t generation = owner->programGeneration;
    const bool frameGoesOn = sampleInFrame + c < currentFrameLength;
    const bool copyHolds = generation != 0 && framePair.holds (p, generation, position, firstPartial, endPartial);

    if (copyHolds)
    {
        if (! useSse)
            ps::gatherCopied (s, framePair, position, firstPartial, endPartial, false);
    }
    else if (generation != 0 && frameGoesOn)
        ps::gatherAndCopy (s, framePair, p, generation, position, firstPartial, endPartial, useSse);
    else
    {
        ps::gatherPartials (s, p, position, firstPartial, endPartial, useSse);
        ps::fillRatios (s.ratioA, p, groupA, firstPartial, endPartial);
        ps::fillRatios (s.ratioB, p, groupB, firstPartial, endPartial);
    }

    const ps::CurveGains* curve = nullptr;

    if (curveInUse != 0)
    {
        if (! curveGains.holds (p, generation))
            curveGains.fill (p, owner->curveGainTable, generation);

        curve = &curveGains;
    }

    if (useSse)
    {
        // On the bank's paths a held copy is gathered inside the set-up.
        if (copyHolds)
            ps::gatherCopiedAndSetUpForBank (s, framePair, partialDetune, position, curve, bank, partialPhase,
                                             firstPartial, endPartial, path);
        else
            ps::setUpForBank (s, partialDetune, position, curve, bank, partialPhase, firstPartial, endPartial, path);

        bank.render (chunkLeft, chunkRight, endPartial, c, path);
    }
    else
    {
        ps::computeIncrementsAndGains (s, partialDetune, position, firstPartial, endPartial, path);

        if (curve != nullptr)
            ps::applySpectralCurve (s, *curve, position.morph, firstPartial, endPartial, path);

        std::memset (chunkLeft, 0, sizeof (double) * (std::size_t) c);
        std::memset (chunkRight, 0, sizeof (double) * (std::size_t) c);
        ps::computeChannelGains (s, firstPartial, endPartial);

        for (int k = firstPartial; k < endPartial; ++k)
            if (s.increment[k] < pi)
                addPartialScalar (partialPhase[k], s.increment[k], s.amplitude[k], s.amplitudeStep[k],
                                  s.gainLeft[k], s.gainRight[k], c, chunkLeft, chunkRight);

        ps::advancePhases (partialPhase, s, c, firstPartial, endPartial, false);
    }
}

void Voice::smoothTowardTargets (const BlockTargets& t, float bendTarget) noexcept
{
    morphBase += (t.morphTarget - morphBase) * t.smoothing;
    cutoffBase[0] += (t.cutoffTarget[0] - cutoffBase[0]) * t.smoothing;
    cutoffBase[1] += (t.cutoffTarget[1] - cutoffBase[1]) * t.smoothing;
    bendSmoothed += (bendTarget - bendSmoothed) * t.smoothing;
}

void Voice::advanceFrame (const ChunkStart& chunk) noexcept
{
    sampleInFrame += chunk.length;

    if (sampleInFrame >= currentFrameLength)
    {
        frame = chunk.position.thisFrame + 1;
        sampleInFrame = 0;

        if (frameRestart != 0)
        {
            frameRestart = 0;
            frame = 0;
        }

        if (frame >= chunk.loopEnd)
            frame = chunk.loopStart;
    }
}

void Voice::tickEnvelopes (int c, float voiceGain, float* cutoffA, float* cutoffB, float* amplitudeAt) noexcept
{
    // Each generator ticks once per sample; they are independent of each
    // other and of the filters, so they run for the whole chunk first. The
    // first sample's stretch, morph and pitch ticks were the chunk's start.
    alignas (16) float value[chunkSize][8];
    value[0][envCutoff1] = generators[envCutoff1].tick();
    value[0][envCutoff2] = generators[envCutoff2].tick();
    value[0][envAmplitude] = generators[envAmplitude].tick();
    tickGenerators (generators, value, 1, c);

    for (int i = 0; i < c; ++i)
    {
        const float eA = (value[i][envCutoff1] - 0.5f) * 2.0f;
        const float baseA = clampUnit (eA * std::fabs (eA) + cutoffBase[0]);
        cutoffA[i] = baseA * baseA;
        const float eB = (value[i][envCutoff2] - 0.5f) * 2.0f;
        const float baseB = clampUnit (eB * std::fabs (eB) + cutoffBase[1]);
        cutoffB[i] = baseB * baseB;
        amplitudeAt[i] = voiceGain * value[i][envAmplitude];
    }
}

namespace
{
    // The per-sample pass of one routing, with each sample's coefficients
    // taken before the sample. One filter, or both side by side on the same
    // input (parallel with A off: the input beside B); or in series, where filter B takes A's output of the sample
    // before: A at sample i runs alongside B at sample i - 1, so that the
    // two recursions, each a long chain of dependent operations, overlap.
    //
    // The pass works on copies of the two filters, written back at the end:
    // the copies' states stay in registers from one sample to the next,
    // where the filters' own members would go through memory (the outputs
    // are stored in between) and add a store and a load to each recursion.
    template <bool useA, bool useB, bool parallel>
    void filterPassOn (VoiceFilter (&filters)[2], const FilterCoefficients (&k)[2], const double* chunkLeft,
                       const double* chunkRight, const float* amplitudeAt, int c, float* left, float* right) noexcept
    {
        if constexpr (useA && useB && ! parallel)
        {
            StereoSample a {};

            for (int i = 0; i <= c; ++i)
            {
                const StereoSample previous = a;

                if (i < c)
                {
                    filters[0].useCoefficients (k[0], i);
                    a = filtered (filters[0], chunkSample (chunkLeft, chunkRight, i));
                }

                if (i > 0)
                {
                    filters[1].useCoefficients (k[1], i - 1);
                    addOutput (left, right, i - 1, amplitudeAt[i - 1], filtered (filters[1], previous));
                }
            }
        }
        else
        {
            for (int i = 0; i < c; ++i)
            {
                const StereoSample x = chunkSample (chunkLeft, chunkRight, i);
                StereoSample y = x;

                if constexpr (useA)
                {
                    filters[0].useCoefficients (k[0], i);
                    y = filtered (filters[0], x);
                }

                if constexpr (useB)
                {
                    filters[1].useCoefficients (k[1], i);
                    y = parallel ? sum (y, filtered (filters[1], x)) : filtered (filters[1], x);
                }

                addOutput (left, right, i, amplitudeAt[i], y);
            }
        }
    }

    template <bool useA, bool useB, bool parallel>
    void filterPass (VoiceFilter (&filters)[2], const FilterCoefficients (&k)[2], const double* chunkLeft,
                     const double* chunkRight, const float* amplitudeAt, int c, float* left, float* right) noexcept
    {
        VoiceFilter local[2] = { filters[0], filters[1] };
        filterPassOn<useA, useB, parallel> (local, k, chunkLeft, chunkRight, amplitudeAt, c, left, right);
        filters[0] = local[0];
        filters[1] = local[1];
    }
}

void Voice::filterChunk (const BlockTargets& t, double sampleRate, const float* cutoffA, const float* cutoffB,
                         const float* amplitudeAt, int c, float* left, float* right) noexcept
{
    const double* chunkLeft = owner->chunkLeft;
    const double* chunkRight = owner->chunkRight;
    const bool useA = t.filterType[0] > 0;
    const bool useB = t.filterType[1] > 0;
    FilterCoefficients k[2];

    if (useA)
        filters[0].prepareChunk (t.filterType[0], cutoffA, c, sampleRate, (double) t.filterResonance[0], k[0]);

    if (useB)
        filters[1].prepareChunk (t.filterType[1], cutoffB, c, sampleRate, (double) t.filterResonance[1], k[1]);

    const auto pass = [&] (auto run) { run (filters, k, chunkLeft, chunkRight, amplitudeAt, c, left, right); };

    if (useA && useB)
    {
        if (t.parallel)
            pass (filterPass<true, true, true>);
        else
            pass (filterPass<true, true, false>);
    }
    else if (useA)
        pass (filterPass<true, false, false>);
    else if (useB && t.parallel)
        pass (filterPass<false, true, true>);  // the dry input beside B
    else if (useB)
        pass (filterPass<false, true, false>);
    else
        pass (filterPass<false, false, false>);
}

void Voice::renderBlock (float* left, float* right, int numSamples, float sampleRate,
                         int solo, int soloIndex, OscillatorBank& bank, BankPath path)
{
    if (! isActive() || program == nullptr || numSamples <= 0)
        return;

    const ProgramData& p = *program;

    if (! (sampleRate > 0.0f))
        sampleRate = 44100.0f;

    soloIndex = clampInt (soloIndex, 0, numPartials - 1);
    const BlockTargets targets = targetsOf (p, sampleRate);
    bool takeBendTarget = false;

    if (resetSmoothing != 0)
    {
        morphBase = targets.morphTarget;
        cutoffBase[0] = targets.cutoffTarget[0];
        cutoffBase[1] = targets.cutoffTarget[1];
        bendSmoothed = 0.0f;
        resetSmoothing = 0;
        takeBendTarget = true;
    }

    partialsetup::Arrays setup;  // working arrays of the partial set-up, refilled every chunk
    int j = 0;

    while (j < numSamples)
    {
        ChunkStart chunk;
        takeBendTarget = startChunk (p, targets, numSamples - j, takeBendTarget, chunk);
        const int c = chunk.length;

        // The partials into the owner's chunk buffers.
        const int32_t counts[2] = { sharedField (p.partialCount[groupA]), sharedField (p.partialCount[groupB]) };
        const int partialCount = clampInt (lerpTruncated (counts, chunk.position.morph), 0, targets.highestCount);
        const int firstPartial = solo != 0 ? soloIndex : 0;
        const int endPartial = solo != 0 ? soloIndex + 1 : partialCount;
        renderPartials (p, chunk, firstPartial, endPartial, bank, path, setup);

        smoothTowardTargets (targets, chunk.bendTarget);
        advanceFrame (chunk);

        // The samples of the chunk: envelopes, then cutoffs, filters and
        // amplitude at every sample.
        float cutoffA[chunkSize], cutoffB[chunkSize], amplitudeAt[chunkSize];
        tickEnvelopes (c, targets.voiceGain, cutoffA, cutoffB, amplitudeAt);
        filterChunk (targets, (double) sampleRate, cutoffA, cutoffB, amplitudeAt, c, left + j, right + j);

        j += c;
    }
}
