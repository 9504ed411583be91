#include "KestrinEditor.h"

#include "DisplayReads.h"

#include "Kestrin.h"
#include "KestrinLookAndFeel.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>

namespace
{
    // Columns this close share a strip of a play-head repaint; at most this
    // many strips go to one tick (see repaintPlayheads).
    constexpr int joinedGap = 2;
    constexpr int maxStripsPerTick = 2 * Kestrin::numVoices;

    const char* const programExtension = ".kpf";
    const char* const imageExtensions[] = { ".png", ".jpg", ".bmp" };

    // Lower-cased because the accepted list is lower-case and is searched case-sensitively:
    // "Kick.WAV" gives ".wav".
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
    const DisplayOnlyReads displayOnly;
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

        // The renderer copies an image through an edge table built for the
        // image's rows and cut by each rectangle of the clip: cheap per pixel,
        // dear per row and rectangle. A tiled image fill walks the clip's own
        // rectangles instead, at a division per pixel. So the picture goes in
        // vertical bands cut at the edges of the strips the last tick asked
        // for, a narrow band as a tiled fill (inside the picture the tile never
        // repeats), a wide one as an image with the clip reduced to it. The
        // bands cover the whole clip: any region (an exposed part of the
        // window, a whole-window repaint) is drawn the same.
        const auto clip = g.getClipBounds().getIntersection (pagePicture.getBounds());
        int cuts[2 * maxStrips + 2];
        int n = 0;
        cuts[n++] = clip.getX();

        for (int i = 0; i < requestedStrips; ++i)
            for (const int edge : { strips[i].getX(), strips[i].getRight() })
                if (edge > clip.getX() && edge < clip.getRight())
                    cuts[n++] = edge;

        cuts[n++] = clip.getRight();
        std::sort (cuts, cuts + n);
        constexpr int narrowBand = 16;

        for (int i = 0; i + 1 < n; ++i)
        {
            const juce::Rectangle<int> band (cuts[i], clip.getY(), cuts[i + 1] - cuts[i], clip.getHeight());

            if (band.isEmpty() || ! g.clipRegionIntersects (band))
                continue;

            const juce::Graphics::ScopedSaveState state (g);

            if (band.getWidth() < narrowBand)
            {
                g.setTiledImageFill (pagePicture, 0, 0, 1.0f);
                g.fillRect (band);
            }
            else
            {
                g.reduceClipRegion (band);
                g.setOpacity (1.0f);
                g.drawImageAt (pagePicture.getClippedImage (band), band.getX(), band.getY());
            }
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
    requestedStrips = 0;
    requestRepaint (getLocalBounds());
}

void CKestrinEditor::repaintPlayheads()
{
    if (kestrin->editorPage != pageEnvelopes && kestrin->editorPage != pageFft)
        return;

    requestedStrips = 0;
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

    // Only columns whose pixels change: a line of the last paint that the
    // next one will not draw again, and a line the next paint will draw
    // where the last drew none (if the voices stay where they are now; a
    // voice that moves before the paint has its line placed one tick later).
    // Lines outside the area are never seen.
    Kestrin::PlayheadLines next;
    kestrin->predictPlayheadLines (next);

    auto contains = [] (const int* xs, int count, int x) { return std::find (xs, xs + count, x) != xs + count; };
    const int drawnCount = juce::jmin (drawnPlayheads.count, Kestrin::numVoices);
    int columns[2 * Kestrin::numVoices];
    int n = 0;

    auto add = [&] (int x)
    {
        if (x >= area.getX() && x < area.getRight() && ! contains (columns, n, x))
            columns[n++] = x;
    };

    for (int i = 0; i < next.count; ++i)
        if (! contains (drawnPlayheads.x, drawnCount, next.x[i]))
            add (next.x[i]);

    for (int i = 0; i < drawnCount; ++i)
        if (! contains (next.x, next.count, drawnPlayheads.x[i]))
            add (drawnPlayheads.x[i]);

    if (n == 0)
    {
        // Nothing on screen changes, but lines will be placed (or drawn
        // outside the area): one pixel gets the overlay to run and move the
        // remembered places on, as each tick's paint did.
        if (next.count > 0)
            requestRepaint (area.withSize (1, 1));

        return;
    }

    // Columns go in strips: every strip costs the framework and the X
    // server a pass of its own (a clear, a picture band, a blit and its
    // completion event), and every pixel a blend; a pixel repainted without
    // need shows the same. Measured with 16 voices spread over the FFT page,
    // the fewest pixels win: only columns next to each other (a line that
    // moved by one) share a strip, and the cap on strips is a safeguard.
    std::sort (columns, columns + n);
    int starts[2 * Kestrin::numVoices], ends[2 * Kestrin::numVoices];
    int count = 0;

    for (int i = 0; i < n; ++i)
    {
        if (count > 0 && columns[i] <= ends[count - 1] + joinedGap)
            ends[count - 1] = columns[i];
        else
        {
            starts[count] = ends[count] = columns[i];
            ++count;
        }
    }

    while (count > maxStripsPerTick)
    {
        int narrowest = 1;
        for (int i = 2; i < count; ++i)
            if (starts[i] - ends[i - 1] < starts[narrowest] - ends[narrowest - 1])
                narrowest = i;

        ends[narrowest - 1] = ends[narrowest];
        for (int i = narrowest; i + 1 < count; ++i)
        {
            starts[i] = starts[i + 1];
            ends[i] = ends[i + 1];
        }
        --count;
    }

    for (int i = 0; i < count; ++i)
    {
        const juce::Rectangle<int> strip (starts[i], area.getY(), ends[i] + 1 - starts[i], area.getHeight());
        requestRepaint (strip);

        if (requestedStrips < maxStrips)
            strips[requestedStrips++] = strip;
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
    const DisplayOnlyReads displayOnly;
    repaintPlayheads();
}

//==============================================================================
juce::StringArray CKestrinEditor::acceptedExtensions()
{
    juce::StringArray extensions;
    extensions.add (programExtension);

    for (const char* e : imageExtensions)
        extensions.add (e);

    // These format objects are made just to be asked for their extensions; nothing is opened or
    // decoded here.
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::OggVorbisAudioFormat ogg;
    juce::FlacAudioFormat flac;

    // The casts give the list one element type. Formats may share an extension, hence the check
    // for duplicates.
    for (juce::AudioFormat* format : { (juce::AudioFormat*) &wav, (juce::AudioFormat*) &aiff,
                                       (juce::AudioFormat*) &ogg, (juce::AudioFormat*) &flac })
        for (const auto& e : format->getFileExtensions())
            extensions.addIfNotAlreadyThere (e.toLowerCase());

    return extensions;
}

bool CKestrinEditor::isInterestedInFileDrag (const juce::StringArray& files)
{
    const bool interested = files.size() == 1 && files[0].isNotEmpty() && juce::File::isAbsolutePath (files[0])
                            && juce::File (files[0]).existsAsFile()
                            && acceptedExtensions().contains (lowerCaseExtension (juce::File (files[0])));

    if (! interested)
        forgetRefusedDrag (files);

    return interested;
}

void CKestrinEditor::forgetRefusedDrag (const juce::StringArray& files)
{
    // The window's peer asks for a target again only when the component under
    // the mouse changes, and after a drop that found no target it keeps that
    // component until a drag leaves the window: the next drag over the editor
    // would find no target, whatever it holds. Telling the peer, once the
    // refused drag has been handled, that the drag left makes the next one
    // ask again. The editor is the only drop target in its window (it has no
    // children), so the peer's target is the editor or none. An empty list is
    // no file drag and never comes from the peer.
    if (files.isEmpty())
        return;

    juce::MessageManager::callAsync ([editor = juce::Component::SafePointer<CKestrinEditor> (this), files]
    {
        if (editor == nullptr)
            return;

        if (auto* peer = editor->getPeer())
        {
            juce::ComponentPeer::DragInfo info;
            info.files = files;
            peer->handleDragExit (info);
        }
    });
}

void CKestrinEditor::filesDropped (const juce::StringArray& files, int, int)
{
    if (files.size() != 1 || ! juce::File::isAbsolutePath (files[0]))
        return;

    const juce::File file (files[0]);
    const auto extension = lowerCaseExtension (file);

    // Programs are handled first: ".kpf" is also in the accepted list, so without this return a
    // program would go on to importFile().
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
