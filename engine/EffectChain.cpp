/*
 * Runs the effects in series over two channel buffers in place, so each active effect works on the
 * output of the active ones before it. Up to the compressor, left and right are processed with the
 * same bytes; the chorus, delay and reverb mix in both channels through one call. Processing skips
 * a switched-off effect entirely, so its state stands still meanwhile.
 */
#include "EffectChain.h"

#include "SharedField.h"

// The chorus and reverb calls in process pass no sample rate, so a new rate reaches those two only
// through here.
void EffectChain::prepare (float sampleRate)
{
    chorus.prepare (sampleRate);
    reverb.setSampleRate (sampleRate);
}

void EffectChain::reset()
{
    chorus.reset();
    reverb.prepare();
}

// Every byte is a host parameter that another thread may write meanwhile:
// each is loaded once, so both channels of an effect get the same value.
void EffectChain::process (const ProgramData& p, float* left, float* right, int count, float sampleRate,
                           float bpm) noexcept
{
    const auto at = [] (const uint8_t& field) { return sharedField (field); };

    if (at (p.distActive) != 0)
    {
        const uint8_t drive = at (p.distDrive), gain = at (p.distGain), mix = at (p.distMix);
        applyDistortion (left, count, drive, gain, mix);
        applyDistortion (right, count, drive, gain, mix);
    }

    if (at (p.phaserActive) != 0)
    {
        // One call covers both channels, so the bytes can be loaded right in the argument list
        // without left and right differing.
        Phaser::processPair (phaserLeft, phaserRight, left, right, count, at (p.phaserDegree), at (p.phaserLfoRate),
                             at (p.phaserLfoDepth), at (p.phaserFeedback), Phaser::stageCountFor (at (p.phaserStages)),
                             at (p.phaserTracking), at (p.phaserTrkSpd), at (p.phaserMix), sampleRate);
    }

    if (at (p.flangerActive) != 0)
    {
        const uint8_t delay = at (p.flangerDelay), rate = at (p.flangerLfoRate), depth = at (p.flangerLfoDepth),
                      feedback = at (p.flangerFeedback), mix = at (p.flangerMix);
        // Equal rate bytes and counts keep the two LFO phases in step. Rate 64 at 44,100 Hz adds
        // 0.25 × 128 / 44,100, about 0.00073 radians per sample, or roughly 5.1 Hz.
        flangerLeft.process (left, count, delay, rate, depth, feedback, mix, sampleRate);
        flangerRight.process (right, count, delay, rate, depth, feedback, mix, sampleRate);
    }

    if (at (p.eqActive) != 0)
    {
        // Index 0 is the 80 Hz band and index 7 the 10,240 Hz band, so the order must be kept.
        uint8_t b[8];
        for (int i = 0; i < 8; ++i)
            b[i] = at (p.eqBand[i]);

        Equaliser::processPair (equaliserLeft, equaliserRight, left, right, count, b[0], b[1], b[2], b[3], b[4],
                                b[5], b[6], b[7], sampleRate);
    }

    if (at (p.compActive) != 0)
    {
        const uint8_t threshold = at (p.compThreshold), ratio = at (p.compRatio), attack = at (p.compAttack),
                      release = at (p.compRelease), gain = at (p.compGain);
        // Each channel's gain follows its own samples, so a peak on the left does not turn down
        // the right.
        compressorLeft.process (left, count, threshold, ratio, attack, release, gain, sampleRate);
        compressorRight.process (right, count, threshold, ratio, attack, release, gain, sampleRate);
    }

    if (at (p.chorusActive) != 0)
        chorus.process (left, right, count, at (p.chorusDelay), at (p.chorusLfoRate), at (p.chorusLfoDepth),
                        at (p.chorusFeedback), at (p.chorusDephase), at (p.chorusMix));

    if (at (p.delayActive) != 0)
        stereoDelay.process (left, right, count, at (p.delayLeft), at (p.delayRight), at (p.delayFeedbackL),
                             at (p.delayFeedbackR), at (p.delayMix), at (p.delayCross), at (p.delaySync),
                             sampleRate, bpm);

    if (at (p.reverbActive) != 0)
        reverb.process (left, right, count, at (p.reverbRoom), at (p.reverbWidth), at (p.reverbDamp), at (p.reverbMix));
}
