// Editing operations on the program for the mouse handlers.
#include "Kestrin.h"

void Kestrin::applyGroupLink() {}
EnvelopeData* Kestrin::getSelectedEnvelope() { return selectedEnvelope < numEnvelopes ? &program.envelopes[selectedEnvelope] : nullptr; }
int Kestrin::findEnvelopePoint (int, int, float* pointX, bool) { if (pointX != nullptr) *pointX = 0.0f; return -1; }
void Kestrin::beginEnvelopeDrag (int, int) {}
void Kestrin::nudgeParameter (int, uint8_t, int, int) {}
void Kestrin::generateOscillatorWaveform() {}
