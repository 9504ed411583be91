/*
 * Passes both channels in place through a fixed series of effects, each working on what the one
 * before it wrote, so changing the order changes the sound. An effect that is switched off is not
 * called: its samples pass untouched and its state stays frozen until it is switched on again. The
 * chain must be prepared before it processes, and again when the sample rate changes.
 */
#include "EffectChain.h"

void EffectChain::prepare (float sampleRate)
{
    // The chorus and reverb learn the rate only here, as their process calls do not take it; the
    // other effects that need it receive it with every span.
    chorus.prepare (sampleRate);
    reverb.setSampleRate (sampleRate);
}

void EffectChain::reset()
{
    // Filter memories of the equalisers and the compressors' gains carry on through a reset.
    chorus.reset();
    reverb.prepare();
}

void EffectChain::process (const ProgramData& p, float* left, float* right, int count, float sampleRate,
                           float bpm) noexcept
{
    if (p.distActive != 0)
    {
        applyDistortion (left, count, p.distDrive, p.distGain, p.distMix);
        applyDistortion (right, count, p.distDrive, p.distGain, p.distMix);
    }

    if (p.phaserActive != 0)
    {
        Phaser::processPair (phaserLeft, phaserRight, left, right, count, p.phaserDegree, p.phaserLfoRate,
                             p.phaserLfoDepth, p.phaserFeedback, Phaser::stageCountFor (p.phaserStages),
                             p.phaserTracking, p.phaserTrkSpd, p.phaserMix, sampleRate);
    }

    if (p.flangerActive != 0)
    {
        flangerLeft.process (left, count, p.flangerDelay, p.flangerLfoRate, p.flangerLfoDepth, p.flangerFeedback,
                             p.flangerMix, sampleRate);
        flangerRight.process (right, count, p.flangerDelay, p.flangerLfoRate, p.flangerLfoDepth, p.flangerFeedback,
                              p.flangerMix, sampleRate);
    }

    if (p.eqActive != 0)
    {
        const auto& b = p.eqBand;
        Equaliser::processPair (equaliserLeft, equaliserRight, left, right, count, b[0], b[1], b[2], b[3], b[4],
                                b[5], b[6], b[7], sampleRate);
    }

    if (p.compActive != 0)
    {
        // Each channel follows its own level, so a loud left channel does not turn the right one
        // down.
        compressorLeft.process (left, count, p.compThreshold, p.compRatio, p.compAttack, p.compRelease,
                                p.compGain, sampleRate);
        compressorRight.process (right, count, p.compThreshold, p.compRatio, p.compAttack, p.compRelease,
                                 p.compGain, sampleRate);
    }

    // From here on a single object handles both channels in one call.
    if (p.chorusActive != 0)
        chorus.process (left, right, count, p.chorusDelay, p.chorusLfoRate, p.chorusLfoDepth, p.chorusFeedback,
                        p.chorusDephase, p.chorusMix);

    if (p.delayActive != 0)
        stereoDelay.process (left, right, count, p.delayLeft, p.delayRight, p.delayFeedbackL, p.delayFeedbackR,
                             p.delayMix, p.delayCross, p.delaySync, sampleRate, bpm);

    if (p.reverbActive != 0)
        reverb.process (left, right, count, p.reverbRoom, p.reverbWidth, p.reverbDamp, p.reverbMix);
}
