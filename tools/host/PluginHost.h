// Loading a built VST 3 bundle through the framework's own VST 3 hosting, for
// the command-line host and the integration tests.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <optional>
#include <vector>

namespace kestrinhost
{
    struct LoadedPlugin
    {
        juce::PluginDescription description;
        std::unique_ptr<juce::AudioPluginInstance> instance;
    };

    // Loads the first plug-in class of the bundle at `path`. On failure the
    // instance is null and `error` says why. Call on the message thread.
    LoadedPlugin loadVst3 (const juce::String& path, double sampleRate, int blockSize, juce::String& error);

    // A readable description: name, vendor, version, category, buses,
    // parameter names and program names, one item a line.
    juce::String describe (const LoadedPlugin& plugin);

    //==========================================================================
    // Rendering: MIDI and parameter changes in, stereo audio out.

    // A host parameter change at a time in seconds. The render splits its
    // block there, so the change reaches the plug-in at the start of a block
    // that begins on that time's sample.
    struct ParameterChange
    {
        double time = 0.0;
        juce::String name;   // the parameter's exact name
        float value = 0.0f;  // normalised, 0 to 1
    };

    // "name=value[@seconds]": a value from 0 to 1 and a time of 0 or more
    // seconds (0 when left out). Nothing on a malformed text, and `error`
    // says why, with the range.
    std::optional<ParameterChange> parseParameterChange (const juce::String& text, juce::String& error);

    struct RenderRequest
    {
        juce::MidiMessageSequence midi;          // time stamps in seconds
        std::vector<ParameterChange> parameters; // any order
        juce::File program;                      // a program file (.kpf) loaded before playing, or none
        double sampleRate = 44100.0;
        int blockSize = 512;
        double length = -1.0;                    // seconds; below 0: the last event plus `tail`
        double tail = 1.0;
    };

    // Loads a program file into a Kestrin instance the way a host restores a
    // project: through the plug-in's state (IComponent::setState), built from
    // the instance's own state with the file's program in place of its own.
    // False, with `error` set, when the file cannot be read or the plug-in
    // does not take it (its log says why). Call on the message thread.
    bool loadProgramFile (juce::AudioPluginInstance& instance, const juce::File& file, juce::String& error);

    // A note list: comma-separated notes "note:start:duration[:velocity]",
    // times in seconds, note 0 to 127 and velocity 1 to 127 (100 when left
    // out), e.g. "60:0:0.5,64:0.5:0.5:90". On a malformed list the result is
    // empty and `error` says why.
    juce::MidiMessageSequence parseNoteList (const juce::String& text, juce::String& error);

    // The channel messages of every track of a standard MIDI file, time
    // stamps in seconds. On failure the result is empty and `error` says why.
    juce::MidiMessageSequence readMidiFile (const juce::File& file, juce::String& error);

    // Plays the request through the instance block by block (prepareToPlay
    // at the request's rate and block size, then releaseResources) and
    // returns the stereo output; a block ends early where a parameter
    // changes. The program file, when given, is loaded first. Unknown
    // parameter names, changes at or past the end of the render and program
    // files that do not load fail with `error` set and an empty buffer. Call
    // on the message thread.
    juce::AudioBuffer<float> render (juce::AudioPluginInstance& instance, const RenderRequest& request,
                                     juce::String& error);

    // The parameter of that exact name, or nullptr.
    juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& instance, const juce::String& name);

    // Writes the buffer as a WAV file of 16, 24 or 32-bit (float) samples.
    bool writeWav (const juce::AudioBuffer<float>& audio, double sampleRate, int bitsPerSample,
                   const juce::File& file, juce::String& error);
}
