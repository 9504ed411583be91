#include "KestrinEditor.h"

#include "Kestrin.h"
#include "KestrinLookAndFeel.h"

#include <juce_audio_formats/juce_audio_formats.h>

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
    setSize (editorWidth, editorHeight);
    kestrin->rebuildSpectrumImage();
    startTimer (timerIntervalMs);
}

CKestrinEditor::~CKestrinEditor()
{
    // An open menu (the program menu) must not outlive the window it came from.
    juce::PopupMenu::dismissAllActiveMenus();
    stopTimer();
    kestrin->removeChangeListener (this);
}

//==============================================================================
void CKestrinEditor::paint (juce::Graphics& g)
{
    const int page = kestrin->editorPage;

    if (page >= pagePartials && page <= pageFormant)
        Kestrin::drawImageCell (g, 0, 0, editorWidth, editorHeight, 0, 0,
                                kestrin->guiImages[Kestrin::slotPartialsPage + page]);

    kestrin->paintGui (g);

    if (page == pageEnvelopes)
        kestrin->paintEnvelopePlayheads (g);
    else if (page == pageFft)
        kestrin->paintSpectrumPlayheads (g);
}

void CKestrinEditor::resized() {}

void CKestrinEditor::requestRepaint (juce::Rectangle<int> area)
{
    repaint (area);
}

//==============================================================================
void CKestrinEditor::mouseDown (const juce::MouseEvent& event)
{
    const auto position = event.getPosition();
    kestrin->handleGuiMouseDown (position.x, position.y);
    requestRepaint (getLocalBounds());
}

void CKestrinEditor::mouseDrag (const juce::MouseEvent& event)
{
    const auto position = event.getPosition();
    kestrin->handleGuiMouseDrag (position.x, position.y);
    requestRepaint (getLocalBounds());
}

void CKestrinEditor::mouseUp (const juce::MouseEvent& event)
{
    // In a mouse-up the modifiers name the buttons that were down.
    if (event.mods.isLeftButtonDown())
        kestrin->handleGuiMouseUp();
    else
        kestrin->guiCommand = commandNone;  // no arrow keeps repeating after a right-click

    requestRepaint (getLocalBounds());
}

//==============================================================================
void CKestrinEditor::changeListenerCallback (juce::ChangeBroadcaster*)
{
    requestRepaint (getLocalBounds());
}

void CKestrinEditor::timerCallback()
{
    // A dirty tick only repaints: the repeat count waits.
    if (kestrin->guiDirty.exchange (0) != 0)
    {
        requestRepaint (getLocalBounds());
        return;
    }

    if (++kestrin->repeatTicks > repeatThreshold)
    {
        kestrin->repeatTicks = repeatThreshold;

        if (kestrin->handleGuiRepeat())
        {
            requestRepaint (getLocalBounds());
            kestrin->guiDirty = 0;
            return;
        }
    }

    // The play-head lines move while voices sound; the framework merges the
    // requests.
    if (kestrin->editorPage == pageEnvelopes || kestrin->editorPage == pageFft)
        for (const auto& voice : kestrin->voices)
            if (voice != nullptr && voice->isActive())
                requestRepaint (playheadArea());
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
