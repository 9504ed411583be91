// Renders the four pages as a user sees them: the background picture with
// every widget of the layout table drawn over it by the drawing helpers, in
// a sample state. Set KESTRIN_PREVIEW_DIR to a folder to get the pictures as
// PNG files there.
#include "BitmapFont.h"
#include "GuiLayout.h"
#include "Kestrin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>

namespace
{
    using gui::Control;
    using gui::Part;

    bool isOn (const Kestrin& k, const gui::Widget& w)
    {
        switch (w.action)
        {
            case gui::Action::selectGroup:        return k.selectedGroup == w.value;
            case gui::Action::toggleLink:         return k.groupLink != 0;
            case gui::Action::selectPage:         return k.editorPage == w.value;
            case gui::Action::setPlayMode:        return k.program.playMode == w.value;
            case gui::Action::toggleAutoGlide:    return k.program.autoGlide != 0;
            case gui::Action::setPartialView:     return k.partialView == w.value;
            case gui::Action::toggleSolo:         return k.soloPartial != 0;
            case gui::Action::selectEnvelope:     return k.selectedEnvelope == w.value;
            case gui::Action::setHarmonize:       return k.program.harmonize[k.selectedGroup] == w.value;
            case gui::Action::setSpectrumDisplay: return k.spectrumDisplay == w.value;
            case gui::Action::toggleHighQuality:  return k.highQuality != 0;
            case gui::Action::setZoom:            return k.zoom == w.value;
            case gui::Action::setFftWindow:       return k.fftWindow == w.value;
            case gui::Action::setFftSize:         return k.fftSize == w.value;
            case gui::Action::setOscillatorShape: return k.oscillatorShape == w.value;
            case gui::Action::toggleEffectsOn:    return k.effectsOn != 0;
            case gui::Action::selectEffect:       return k.selectedEffect == w.value;
            case gui::Action::toggleEffectActive: return w.value % 3 == 0;
            case gui::Action::toggleFilterEnable: return k.program.filterEnable[w.value] != 0;
            default:                              return false;
        }
    }

    const char* sampleText (const Kestrin& k, const gui::Widget& w)
    {
        switch (w.control)
        {
            case Control::editPartial:        return "1";
            case Control::editPhase:          return "0.0";
            case Control::editAmp:            return "0.0 dB";
            case Control::editFreq:           return "x1.000";
            case Control::editPanning:        return "0.0%";
            case Control::optionsPartials:    return "64";
            case Control::optionsDephs:       return "0";
            case Control::optionsEns:         return "12";
            case Control::optionsTune:        return "440 Hz";
            case Control::pointIndex:         return "2";
            case Control::pointDelta:         return "0.500 sec";
            case Control::pointValue:         return "75.0%";
            case Control::pointSlope:         return "50.0%";
            case Control::pointLoopStart:     return "2";
            case Control::pointLoopEnd:       return "3";
            case Control::pointTotal:         return "5";
            case Control::frameLength:        return "1.486";
            case Control::program:            return "000 Memory";
            case Control::gain:               return "-6.0 dB";
            case Control::voices:             return "8";
            case Control::pitchEnvRange:      return "12 St";
            case Control::pitchBendRange:     return "2.00 St";
            case Control::detune:             return "1.010";
            case Control::filter1Type:        return " LPF  ";
            case Control::filter2Type:        return " BP2  ";
            case Control::routing:            return k.program.filterRouting != 0 ? "Parallel" : " Serial ";
            case Control::effectRow1:         return k.selectedEffect == 2 ? "Dgree:64" : "Drive:64";
            case Control::effectRow2:         return k.selectedEffect == 2 ? "LFORa:20" : "Gain :80";
            case Control::effectRow3:         return k.selectedEffect == 2 ? "LFOAm:90" : "Mix  :128";
            case Control::effectRow4:         return k.selectedEffect == 2 ? "Fdbck:40" : "";
            case Control::effectRow5:         return k.selectedEffect == 2 ? "Ntaps:4" : "";
            case Control::effectRow6:         return k.selectedEffect == 2 ? "Trckn:0" : "";
            case Control::effectRow7:         return k.selectedEffect == 2 ? "TrkSp:10" : "";
            case Control::effectRow8:         return k.selectedEffect == 2 ? "Mix  :64" : "";
            default:                          return "";
        }
    }

    void paintPartialsGraph (Kestrin& k, juce::Graphics& g)
    {
        Kestrin::fillRectangle (g, 188, 80, 512, 173, 0xff141926);

        for (int i = 0; i < 256; ++i)
        {
            const float ratio = k.program.partials[i].ratio[0];
            const float q = ratio / 172.0f;
            const float v = q > 0.0f ? std::log (q) / 6.9314718f + 1.0f : 0.0f;
            const int h = juce::jlimit (0, 172, (int) (172.0f * v));
            const juce::uint32 base = i == k.selectedPartial ? 0xffd0d0d0 : (i < k.program.partialCount[0] ? 0xff648cbb : 0xff142c4b);
            Kestrin::fillRectangle (g, 188 + 2 * i, 252 - h, 1, h + 1, base - (juce::uint32) (h / 4) * 0x00FEFEFFu);
        }

        Kestrin::fillRectangle (g, 188, 254, 512, 8, 0xff244c6b);
        Kestrin::drawScrollThumb (g, 188, 512, 0xfe94accb);
    }

    void paintFftGraph (Kestrin& k, juce::Graphics& g)
    {
        Kestrin::drawImageCell (g, 188, 80, 512, 256, 0, 0, k.guiImages[Kestrin::slotSpectrum]);
        Kestrin::fillRectangle (g, 188, 336, 512, 72, 0xff141926);

        for (int f = 0; f < 512; ++f)
        {
            const int h = (int) (36.0f + 30.0f * std::sin ((float) f * 0.05f));
            Kestrin::fillRectangle (g, 188 + f, 408 - h, 1, h, 0xff808080 - (juce::uint32) h * 0x00FEFEFFu);
        }

        const juce::uint32 rows[][2] = { { 0xff031c3b, 0xff233c4c }, { 0xff042c4b, 0xff244c5c }, { 0xff143c5b, 0xff345c6c } };
        for (int r = 0; r < 3; ++r)
        {
            Kestrin::fillRectangle (g, 188, 409 + r, 512, 1, rows[r][0]);
            Kestrin::fillRectangle (g, 188, 421 - r, 512, 1, rows[r][0]);
        }
        Kestrin::fillRectangle (g, 188, 412, 512, 8, 0xff244c6b);
        Kestrin::fillRectangle (g, 188 + 40, 412, 300, 8, 0xff446c7c);
        Kestrin::drawMarkerTab (g, 188 + 40 - 10, false, 0xffd0d4d8, ">");
        Kestrin::drawMarkerTab (g, 188 + 340, true, 0xffd0d4d8, "<");
    }

    void paintFormantGraph (Kestrin&, juce::Graphics& g)
    {
        Kestrin::fillRectangle (g, 188, 80, 512, 173, 0xff141926);

        for (int y = 80; y <= 248; y += 24)
            Kestrin::fillRectangle (g, 188, y, 512, 1, 0xff192232);

        for (int t = 1; t <= 22; ++t)
            Kestrin::fillRectangle (g, 188 + t * t, 80, 1, 168, 0xff192232);

        auto curve = [] (int p) { return (int) (40.0f + 35.0f * std::sin ((float) p * 0.09f)); };
        for (int p = 0; p < 127; ++p)
            Kestrin::drawLineSegment (g, 188 + 4 * p, 80 + curve (p), 192 + 4 * p, 80 + curve (p + 1), 0xff8090a0);

        const juce::uint32 band[] = { 0xff001050, 0xff081858 };
        Kestrin::fillRectangle (g, 188, 250, 512, 1, band[0]);
        Kestrin::fillRectangle (g, 188, 251, 512, 1, band[1]);
        Kestrin::fillRectangle (g, 188, 252, 512, 10, 0xff102060);
        Kestrin::fillRectangle (g, 188, 262, 512, 1, band[1]);
        Kestrin::fillRectangle (g, 188, 263, 512, 1, band[0]);
    }

    juce::Image renderPage (Kestrin& k, int page)
    {
        juce::Image image (juce::Image::ARGB, guiWidth, guiHeight, true);
        juce::Graphics g (image);
        k.editorPage = page;
        Kestrin::drawImageCell (g, 0, 0, guiWidth, guiHeight, 0, 0, k.guiImages[Kestrin::slotPartialsPage + page]);

        int effectRows = k.selectedEffect == 2 ? 8 : 3;

        for (const auto* w : gui::widgetsOnPage (page))
        {
            const auto& d = w->drawn;

            switch (w->part)
            {
                case Part::lamp:   k.drawLamp (g, d.x, d.y, isOn (k, *w)); break;
                case Part::toggle: k.drawToggleButton (g, d.x, d.y, isOn (k, *w)); break;
                case Part::push:   k.drawPushButton (g, d.x, d.y, w->command == k.guiCommand); break;
                case Part::led:    k.drawLed (g, d.x, d.y, isOn (k, *w)); break;
                case Part::largeKnob: k.drawLargeKnob (g, d.x, w->command * 7 % 129); break;
                case Part::wheel:  k.drawWheel (g, d.x, d.y, w->control == Control::pitchWheel ? 63 : 20); break;

                case Part::smallKnob:
                {
                    const bool effectRow = w->control >= Control::effectRow1 && w->control <= Control::effectRow8;
                    if (! effectRow || (int) w->control - (int) Control::effectRow1 < effectRows)
                        k.drawSmallKnob (g, d.x, d.y, (w->command * 37) % 129);
                    break;
                }

                case Part::field:
                    k.drawFixedText (g, d.x, d.y, sampleText (k, *w), w->cells);
                    break;

                default:
                    break;
            }
        }

        if (page == pagePartials)
            paintPartialsGraph (k, g);
        else if (page == pageEnvelopes)
        {
            Kestrin::fillRectangle (g, 188, 80, 512, 173, 0xff141926);
            k.paintEnvelope (g, 0xff141926);
        }
        else if (page == pageFft)
            paintFftGraph (k, g);
        else
            paintFormantGraph (k, g);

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
