// Loading a built VST 3 bundle through the framework's own VST 3 hosting, for
// the command-line host and the integration tests.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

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
}
