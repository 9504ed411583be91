// One VST 2 plug-in instance: the effect record that the host holds, and the
// answers to the host's requests, given by the framework processor that the
// instance owns. The entry point (Vst2Entry.cpp) creates the processor
// through `createPluginFilter` and hands it to a new Vst2Plugin; the host's
// close request deletes the instance again.
//
// Threads: the host calls the dispatcher from its GUI thread (editor, state,
// programs, set-up) and processReplacing, processEvents and the parameter
// calls from its audio thread, as the interface prescribes. Inside a host
// on Linux the framework's message loop runs on a thread of its own, and on
// the host's GUI thread while the editor is open, where the host's idle calls
// drive it (MessageLoop::hostDriven). Tests that run the message loop
// themselves use MessageLoop::external.
#pragma once

#include "Vst2Abi.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <optional>

class Vst2Plugin : private juce::AudioProcessorListener,
                   private juce::AudioProcessorParameter::Listener,
                   private juce::AsyncUpdater
{
public:
    // What the host is told about the product. The vendor version is the
    // decimal form of the version 3.7.0; the record's version is the same.
    static constexpr const char* effectName = "Kestrin";
    static constexpr const char* productString = "Kestrin";
    static constexpr const char* vendorString = "Tamblerk";
    static constexpr vst2::Int32 vendorVersion = 370;
    static constexpr vst2::Int32 uniqueId = vst2::fourCharacters ("KST2");

    enum class MessageLoop { hostDriven, external };

    Vst2Plugin (vst2::HostCallback host, std::unique_ptr<juce::AudioProcessor> processor, MessageLoop loop);
    ~Vst2Plugin() override;

    vst2::Effect* getEffect() noexcept { return &effect; }
    juce::AudioProcessor& getProcessor() noexcept { return *processor; }

    // The record's entries; the dispatcher deletes the instance on close.
    static vst2::IntPtr dispatcherEntry (vst2::Effect*, vst2::Int32 opcode, vst2::Int32 index,
                                         vst2::IntPtr value, void* ptr, float opt);
    static void processReplacingEntry (vst2::Effect*, float** inputs, float** outputs, vst2::Int32 frames);
    static void processEntry (vst2::Effect*, float** inputs, float** outputs, vst2::Int32 frames);
    static void processDoubleReplacingEntry (vst2::Effect*, double** inputs, double** outputs, vst2::Int32 frames);
    static void setParameterEntry (vst2::Effect*, vst2::Int32 index, float value);
    static float getParameterEntry (vst2::Effect*, vst2::Int32 index);

    vst2::IntPtr dispatch (vst2::Int32 opcode, vst2::Int32 index, vst2::IntPtr value, void* ptr, float opt);

private:
    class PlayHead;
    class EditorHolder;
    struct LinuxMessageLoop;

    enum class Output { replace, accumulate };

    void render (float** outputs, vst2::Int32 frames, Output mode);
    void resume();
    void suspend();
    void readHostTime();
    void addEvents (const vst2::Events* events);
    bool queueEvent (const void* data, int size, int position);
    juce::AudioProcessorParameter* parameterAt (vst2::Int32 index) const;
    void setParameter (vst2::Int32 index, float value);
    void updateEditorFlag();

    vst2::IntPtr getChunk (bool currentProgramOnly, void** data);
    vst2::IntPtr setChunk (bool currentProgramOnly, const void* data, vst2::IntPtr size);
    bool makeEditor();
    vst2::IntPtr getEditorRect (vst2::Rect** rect);
    vst2::IntPtr openEditor (void* parentWindow);
    void closeEditor();
    void deleteEditorWindow();
    void editorIdle();
    vst2::IntPtr canDo (const char* text) const;
    vst2::IntPtr getOutputProperties (vst2::Int32 index, vst2::PinProperties* properties) const;
    vst2::IntPtr setSpeakerArrangement (const vst2::SpeakerArrangementHead* input,
                                        const vst2::SpeakerArrangementHead* output) const;
    vst2::IntPtr callHost (vst2::Int32 opcode, vst2::Int32 index = 0, vst2::IntPtr value = 0,
                           void* ptr = nullptr, float opt = 0.0f);

    // Parameter and processor notifications, passed on to the host.
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int parameterIndex, bool gestureIsStarting) override;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override;
    void handleAsyncUpdate() override;

    // Declared first: the framework stays up until everything below is gone.
    juce::ScopedJuceInitialiser_GUI framework;
    std::unique_ptr<LinuxMessageLoop> messageLoop;

    vst2::HostCallback host;
    std::unique_ptr<juce::AudioProcessor> processor;
    std::unique_ptr<PlayHead> playHead;
    juce::Array<juce::AudioProcessorParameter*> parameters;
    vst2::Effect effect {};

    double sampleRate = 44100.0;
    int blockSize = 1024;
    bool active = false;

    // Events waiting for the next block, in the room reserved here. A host
    // that sends events again and again without rendering (a stopped
    // transport that still passes MIDI on, events sent before the first
    // block) would otherwise grow the queue without end, allocating and
    // sorting on its audio thread. Beyond the room the newest events are
    // dropped: those queued arrived first and are due first, and the queue's
    // memory stays fixed without moving what it holds. 64 KiB hold 7,281
    // short messages, far more than any real block carries.
    static constexpr std::size_t pendingEventRoom = 64 * 1024;
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> scratch;

    juce::MemoryBlock chunk;

    // The editor's window: made at the first request for the editor and kept
    // until the instance ends (see EditorHolder); the processor's editor in
    // it lives from an open (or a size request) to the close.
    std::unique_ptr<EditorHolder> editor;
    vst2::Rect editorRect {};

    std::atomic<bool> displayChanged { false }, latencyChanged { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Vst2Plugin)
};
