// The plug-in's editor window: one fixed 880 x 500 component that draws the
// current page through the processor's GUI methods, forwards the mouse to
// them, runs the 20 ms timer (repaints and the auto-repeat of a held
// control), repaints on the processor's change messages and accepts one
// dropped program, audio or image file. All GUI state lives in the processor,
// so closing and reopening the window shows the same page. Message thread only.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

class Kestrin;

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

private:
    // After a refused drag: lets the window ask about the next drag again.
    void forgetRefusedDrag (const juce::StringArray& files);

    Kestrin* kestrin;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CKestrinEditor)
};
