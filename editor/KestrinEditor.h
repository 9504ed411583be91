// The plug-in's editor window: one fixed 880 x 500 component that draws the
// current page through the processor's GUI methods, forwards the mouse to
// them, runs the 20 ms timer (repaints and the auto-repeat of a held
// control), repaints on the processor's change messages and accepts one
// dropped program, audio or image file. All GUI state lives in the processor,
// so closing and reopening the window shows the same page. Message thread only.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "Kestrin.h"

class CKestrinEditor : public juce::AudioProcessorEditor,
                       public juce::ChangeListener,
                       public juce::Timer,
                       public juce::FileDragAndDropTarget
{
public:
    static constexpr int editorWidth = 880;
    static constexpr int editorHeight = 500;
    static constexpr int timerIntervalMs = 20;
    static constexpr int repeatThreshold = 32;

    // The area of the graphs that the play-head lines move in (the framework
    // clips it to the editor).
    static juce::Rectangle<int> playheadArea() { return { 188, 80, 512, 512 }; }

    explicit CKestrinEditor (Kestrin& owner);
    ~CKestrinEditor() override;

    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void timerCallback() override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    // The extensions a drop accepts, dot included and lower-case: ".kpf", the
    // picture extensions of the import and those of the framework's audio
    // formats that the import reads.
    static juce::StringArray acceptedExtensions();

protected:
    // Every repaint of the editor goes through here (tests watch it).
    virtual void requestRepaint (juce::Rectangle<int> area);
    // Whether the window still holds a press whose buttons the window
    // system already has up: its release is queued or was lost. Asked of the
    // window system (tests stand in for the pointer).
    virtual bool isReleasePending() const;

private:
    // After a refused drag: lets the window ask about the next drag again.
    void forgetRefusedDrag (const juce::StringArray& files);
    // The whole window after something it shows changed: the page picture is
    // drawn afresh at the next paint.
    void repaintPage();
    // The play-head tick: the columns, inside playheadArea(), whose pixels
    // change between the last paint's lines and those the next paint will
    // draw (the overlay's rule, applied to the voices as they are now); the
    // whole area when a sounding voice has no line placed yet, whose first
    // line's column is known only when the paint places it.
    void repaintPlayheads();
    // The page background and every widget and graph of the page.
    void paintPage (juce::Graphics& g);

    Kestrin* kestrin;

    // The window without its play-head lines, as paintPage draws it; kept
    // until something it shows changes, so that a play-head paint only
    // copies it and draws the lines. Every change of what the window shows
    // comes with a whole-window repaint (a press, a drag, a release, a change
    // message, the dirty flag, an auto-repeat step), which marks it stale.
    juce::Image pagePicture;
    bool pagePictureIsCurrent = false;
    // The lines that the last paint's overlay drew.
    Kestrin::PlayheadLines drawnPlayheads;
    // The strips of the play-head area that the last tick asked to repaint.
    static constexpr int maxStrips = 2 * Kestrin::numVoices;
    juce::Rectangle<int> strips[maxStrips];
    int requestedStrips = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CKestrinEditor)
};
