// The page graphs and the play-head overlays of the Envelopes and FFT pages.
#include "Kestrin.h"

void Kestrin::paintEnvelopePlayheads (juce::Graphics&) {}
void Kestrin::paintSpectrumPlayheads (juce::Graphics&) {}
