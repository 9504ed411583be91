// Page painting: every widget of the current page over its background.
#include "Kestrin.h"

void Kestrin::paintGui (juce::Graphics&) {}
