// The processor's side of the effect chain: the master switch and the host's
// tempo; the chain itself is the framework-free EffectChain record.

#include "Kestrin.h"
#include "SharedField.h"

void Kestrin::applyEffectChain (float* left, float* right, int count, float sampleRate)
{
    if (effectsOn == 0)
        return;

    // The host's tempo is asked for only while the delay runs.
    const float bpm = sharedField (program.delayActive) != 0 ? (float) getHostBpm() : 0.0f;
    effects.process (program, left, right, count, sampleRate, bpm);
}
