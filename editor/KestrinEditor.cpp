#include "KestrinEditor.h"

#include "Kestrin.h"
#include "KestrinLookAndFeel.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>

namespace
{
    const char* const programExtension = ".kpf";
    const char* const imageExtensions[] = { ".png", ".jpg", ".bmp" };

    juce::String lowerCaseExtension (const juce::File& file)
    {
        return file.getFileExtension().toLowerCase();
    }
}

CKestrinEditor::CKestrinEditor (Kestrin& owner)
    : juce::AudioProcessorEditor (&owner), kestrin (&owner)
{
    // The one look-and-feel of the process, made the default again by every
    // editor.
    KestrinLookAndFeel::makeDefault();

    kestrin->addChangeListener (this);
    setWantsKeyboardFocus (false);
    // Every page background covers the whole window, so what lies behind
    // need not be painted first.
    setOpaque (true);
    setSize (editorWidth, editorHeight);
    kestrin->rebuildSpectrumImage();
    startTimer (timerIntervalMs);
}

CKestrinEditor::~CKestrinEditor()
{
    // An open menu (the program menu) must not outlive the window it came from.
    juce::PopupMenu::dismissAllActiveMenus();
    stopTimer();
    // A window closed mid-drag gets no release: the host must not be left
    // with a gesture that never ends.
    kestrin->endHeldGesture();
    kestrin->removeChangeListener (this);
}

//==============================================================================
void CKestrinEditor::paintPage (juce::Graphics& g)
{
    const int page = kestrin->editorPage;

    if (page >= pagePartials && page <= pageFormant)
        Kestrin::drawImageCell (g, 0, 0, editorWidth, editorHeight, 0, 0,
                                kestrin->guiImages[Kestrin::slotPartialsPage + page]);

    kestrin->paintGui (g);
}

void CKestrinEditor::paint (juce::Graphics& g)
{
    const int page = kestrin->editorPage;

    // The picture holds the window pixel for pixel: it stands in for the
    // drawing only where the context draws 1:1 and a background covers the
    // whole window.
    const bool pictured = page >= pagePartials && page <= pageFormant
                       && g.getInternalContext().getPhysicalPixelScaleFactor() == 1.0f;

    if (pictured)
    {
        if (! pagePictureIsCurrent || ! pagePicture.isValid())
        {
            if (! pagePicture.isValid())
                pagePicture = juce::Image (juce::Image::ARGB, editorWidth, editorHeight, true, juce::SoftwareImageType());
            else
                pagePicture.clear (pagePicture.getBounds());

            juce::Graphics pictureContext (pagePicture);
            paintPage (pictureContext);
            pagePictureIsCurrent = true;
        }

        // Only the part inside the clip: the renderer walks every row of
        // what it is given.
        const auto area = g.getClipBounds().getIntersection (pagePicture.getBounds());

        if (! area.isEmpty())
        {
            g.setOpacity (1.0f);
            g.drawImageAt (pagePicture.getClippedImage (area), area.getX(), area.getY());
        }
    }
    else
    {
        // The window is opaque: without a background it shows black.
        if (page < pagePartials || page > pageFormant)
            g.fillAll (juce::Colours::black);

        paintPage (g);
    }

    if (page == pageEnvelopes)
        kestrin->paintEnvelopePlayheads (g, &drawnPlayheads);
    else if (page == pageFft)
        kestrin->paintSpectrumPlayheads (g, &drawnPlayheads);
    else
        drawnPlayheads.count = 0;
}

void CKestrinEditor::resized() {}

void CKestrinEditor::requestRepaint (juce::Rectangle<int> area)
{
    repaint (area);
}

void CKestrinEditor::repaintPage()
{
    pagePictureIsCurrent = false;
    requestRepaint (getLocalBounds());
}

void CKestrinEditor::repaintPlayheads()
{
    if (kestrin->editorPage != pageEnvelopes && kestrin->editorPage != pageFft)
        return;

    bool sounding = false, unplaced = false;

    for (int v = 0; v < Kestrin::numVoices; ++v)
        if (const auto* voice = kestrin->voices[v].get(); voice != nullptr && voice->isActive())
        {
            sounding = true;
            unplaced = unplaced || kestrin->playheadX[v] == Kestrin::noPlayheadLine;
        }

    // An idle editor repaints nothing.
    if (! sounding)
        return;

    if (unplaced)
    {
        requestRepaint (playheadArea());
        return;
    }

    // The rows of the lines (the Envelopes graph's or the FFT page's), as
    // the last paint's overlay drew them.
    auto area = playheadArea().getIntersection (getLocalBounds());

    if (drawnPlayheads.bottom > drawnPlayheads.top)
        area = area.getIntersection ({ area.getX(), drawnPlayheads.top, area.getWidth(),
                                       drawnPlayheads.bottom - drawnPlayheads.top });

    // The next paint draws a voice's line where playheadX keeps it (a moving
    // voice's previous place, a voice that has just ended), or none; the
    // lines of the last paint must go. Lines outside the area are never seen.
    int columns[2 * Kestrin::numVoices];
    int n = 0;

    for (int v = 0; v < Kestrin::numVoices; ++v)
        if (const int x = kestrin->playheadX[v]; x >= area.getX() && x < area.getRight())
            columns[n++] = x;

    for (int i = 0; i < juce::jmin (drawnPlayheads.count, Kestrin::numVoices); ++i)
        if (const int x = drawnPlayheads.x[i]; x >= area.getX() && x < area.getRight())
            columns[n++] = x;

    // Every line is outside the area: one pixel still gets the overlay to
    // run, which moves the remembered places on, as each tick's paint did.
    if (n == 0)
    {
        requestRepaint (area.withSize (1, 1));
        return;
    }

    // Neighbouring columns go in one strip: a paint costs more per strip
    // than per pixel, and a pixel repainted without need shows the same.
    std::sort (columns, columns + n);
    constexpr int joinedGap = 48;

    for (int i = 0; i < n;)
    {
        int last = columns[i];
        int j = i + 1;

        while (j < n && columns[j] <= last + joinedGap)
            last = columns[j++];

        requestRepaint ({ columns[i], area.getY(), last + 1 - columns[i], area.getHeight() });
        i = j;
    }
}

//==============================================================================
void CKestrinEditor::mouseDown (const juce::MouseEvent& event)
{
    const auto position = event.getPosition();
    kestrin->handleGuiMouseDown (position.x, position.y);
    repaintPage();
}

void CKestrinEditor::mouseDrag (const juce::MouseEvent& event)
{
    const auto position = event.getPosition();
    kestrin->handleGuiMouseDrag (position.x, position.y);
    repaintPage();
}

void CKestrinEditor::mouseUp (const juce::MouseEvent& event)
{
    // In a mouse-up the modifiers name the buttons that were down.
    if (event.mods.isLeftButtonDown())
        kestrin->handleGuiMouseUp();
    else
        kestrin->guiCommand = commandNone;  // no arrow keeps repeating after a right-click

    // Any button's release ends the press's gesture.
    kestrin->endHeldGesture();
    repaintPage();
}

//==============================================================================
void CKestrinEditor::changeListenerCallback (juce::ChangeBroadcaster*)
{
    repaintPage();
}

bool CKestrinEditor::isReleasePending() const
{
    // The framework still holds a press on the window, the window system
    // has every button up.
    return isMouseButtonDown (true) && ! juce::ModifierKeys::getCurrentModifiersRealtime().isAnyMouseButtonDown();
}

void CKestrinEditor::timerCallback()
{
    // Every button is up while the press's gesture is still held: the
    // release has not reached the window yet, or never will (the pointer was
    // grabbed elsewhere mid-drag). The press is over either way: its gesture
    // ends and its control stops repeating, as at a release. The pointer is
    // asked only while a gesture is held.
    if (kestrin->heldGesture >= 0 && isReleasePending())
    {
        kestrin->endHeldGesture();
        kestrin->guiCommand = commandNone;
    }

    // A dirty tick only repaints: the repeat count waits.
    if (kestrin->guiDirty.exchange (0) != 0)
    {
        repaintPage();
        return;
    }

    if (++kestrin->repeatTicks > repeatThreshold)
    {
        kestrin->repeatTicks = repeatThreshold;

        if (kestrin->handleGuiRepeat())
        {
            repaintPage();
            kestrin->guiDirty = 0;
            return;
        }
    }

    // The play-head lines move while voices sound; the framework merges the
    // requests.
    repaintPlayheads();
}

//==============================================================================
juce::StringArray CKestrinEditor::acceptedExtensions()
{
    juce::StringArray extensions;
    extensions.add (programExtension);

    for (const char* e : imageExtensions)
        extensions.add (e);

    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::OggVorbisAudioFormat ogg;
    juce::FlacAudioFormat flac;

    for (juce::AudioFormat* format : { (juce::AudioFormat*) &wav, (juce::AudioFormat*) &aiff,
                                       (juce::AudioFormat*) &ogg, (juce::AudioFormat*) &flac })
        for (const auto& e : format->getFileExtensions())
            extensions.addIfNotAlreadyThere (e.toLowerCase());

    return extensions;
}

bool CKestrinEditor::isInterestedInFileDrag (const juce::StringArray& files)
{
    if (files.size() != 1 || files[0].isEmpty() || ! juce::File::isAbsolutePath (files[0]))
        return false;

    const juce::File file (files[0]);
    return file.existsAsFile() && acceptedExtensions().contains (lowerCaseExtension (file));
}

void CKestrinEditor::filesDropped (const juce::StringArray& files, int, int)
{
    if (files.size() != 1 || ! juce::File::isAbsolutePath (files[0]))
        return;

    const juce::File file (files[0]);
    const auto extension = lowerCaseExtension (file);

    if (extension == programExtension)
    {
        kestrin->loadProgramFile (file);
        return;
    }

    if (! acceptedExtensions().contains (extension))
        return;

    kestrin->importFile (file);
    kestrin->sendChangeMessage();
    kestrin->updateHostDisplay();
}
