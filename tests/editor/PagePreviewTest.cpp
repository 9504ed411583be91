// Renders the four pages as a user sees them, through the editor's paint, in
// a sample state. Set KESTRIN_PREVIEW_DIR to a folder to get the pictures as
// PNG files there.
#include "BitmapFont.h"
#include "GuiLayout.h"
#include "Kestrin.h"
#include "KestrinEditor.h"
#include "PageRender.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>

namespace
{

    void setUpSampleState (Kestrin& k)
    {
        k.selectedGroup = 0;
        k.program.filterEnable[0] = 1;
        k.selectedPartial = 3;
        k.selectedPoint = 1;
        k.selectedEnvelope = 3;
        EnvelopeData& e = k.program.envelopes[3];
        const float times[] = { 0.0f, 0.2f, 0.6f, 0.5f, 0.9f, 1.0f };
        const float levels[] = { 0.0f, 1.0f, 0.7f, 0.55f, 0.6f, 0.0f };
        const float curves[] = { 0.3f, 0.5f, 0.7f, 0.5f, 0.2f, 0.5f };
        for (int i = 0; i < 6; ++i)
        {
            e.time[i] = times[i];
            e.level[i] = levels[i];
            e.curve[i] = curves[i];
        }
        e.lastPoint = 5;
        e.loopStart = 2;
        e.loopEnd = 3;

        // A formant curve, a selection on the FFT page and a decaying track
        // for the selected partial's frame strip.
        for (int p = 0; p < numCurvePoints; ++p)
            k.program.spectralCurve.point[p][0] = (uint8_t) (40.0f + 35.0f * std::sin ((float) p * 0.09f));

        k.spectrumSelection[0] = 300;
        k.spectrumSelection[1] = 200;
        k.spectrumSelection[2] = 10;
        k.spectrumSelection[3] = 40;

        for (int f = 0; f < numFrames; ++f)
            k.program.partials[3].frameAmplitude[f][0] = std::exp (-(float) f / 120.0f);

        k.lastMouseX = 300;
        k.lastMouseY = 150;
        k.setProgramName ("Glass Choir Pad long name");
        k.rebuildSpectrumImage();
    }
}

TEST (PagePreview, EveryPageRendersWithItsWidgets)
{
    auto processor = std::make_unique<Kestrin>();   // several megabytes: never on the stack
    Kestrin& k = *processor;
    setUpSampleState (k);
    const char* folder = std::getenv ("KESTRIN_PREVIEW_DIR");

    for (int page = 0; page < numEditorPages; ++page)
    {
        k.selectedEffect = page == pageEnvelopes ? 2 : (page == pageFormant ? 4 : 0);
        k.guiCommand = page == pageFormant ? commandDrawFormant : commandNone;
        const auto image = testsupport::renderPage (k, page);
        ASSERT_TRUE (image.isValid());

        // The window is covered: no pixel of the page is left transparent.
        for (int y = 0; y < guiHeight; y += 7)
            for (int x = 0; x < guiWidth; x += 7)
                ASSERT_EQ (image.getPixelAt (x, y).getAlpha(), 255) << "page " << page << " at " << x << ", " << y;

        if (folder != nullptr && *folder != 0)
        {
            const juce::File out = juce::File (folder).getChildFile ("page" + juce::String (page) + ".png");
            out.getParentDirectory().createDirectory();
            juce::FileOutputStream stream (out);
            stream.setPosition (0);
            stream.truncate();
            juce::PNGImageFormat().writeImageToStream (image, stream);
        }
    }
}
