// The editor window's picture, painted offscreen by the editor itself.
#pragma once

#include "GuiLayout.h"
#include "Kestrin.h"
#include "KestrinEditor.h"

namespace testsupport
{
    // Page `page` of the processor as the editor paints it, 880 x 500.
    inline juce::Image renderPage (Kestrin& k, int page)
    {
        k.editorPage = page;
        CKestrinEditor editor (k);
        juce::Image image (juce::Image::ARGB, guiWidth, guiHeight, true);
        juce::Graphics g (image);
        editor.paint (g);
        return image;
    }
}
