// The four page graphs, drawn by Kestrin::paintGui after the widgets of their
// page. Each leaves the context's state as it found it, apart from the current
// colour and font. Message thread only.
#pragma once

#include <juce_graphics/juce_graphics.h>

class Kestrin;

namespace pagegraphs
{
    // The bar chart of one value of every partial and its scroll bar; limits
    // and stores back `partialScroll`.
    void paintPartialsGraph (Kestrin& k, juce::Graphics& g);

    // The selected envelope with its loop, points and scroll bar.
    void paintEnvelopesGraph (Kestrin& k, juce::Graphics& g);

    // The spectrum picture with its markers, frame bar, loop tabs, the
    // selected partial's frame strip and the selection.
    void paintFftGraph (Kestrin& k, juce::Graphics& g);

    // The selected group's spectral curve, its grid and, while the curve is
    // being drawn, the readout of the point under the mouse.
    void paintFormantGraph (Kestrin& k, juce::Graphics& g);
}
