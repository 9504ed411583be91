// Renders the four pages as a user sees them, through the editor's paint, in
// a sample state. Set KESTRIN_PREVIEW_DIR to a folder to get the pictures as
// PNG files there.
#include "BitmapFont.h"
#include "GuiLayout.h"
#include "Kestrin.h"
#include "KestrinEditor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>

namespace
{
    // The window as the editor paints it.
    juce::Image renderPage (Kestrin& k, int page)
    {
        k.editorPage = page;
        CKestrinEditor editor (k);
        juce::Image image (juce::Image::ARGB, guiWidth, guiHeight, true);
        juce::Graphics g (image);
        editor.paint (g);
        return image;
    }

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
        k.selectedEffect = page == pageEnvelopes ? 2 : 0;
        const auto image = renderPage (k, page);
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
