#include "PluginHost.h"

namespace kestrinhost
{

LoadedPlugin loadVst3 (const juce::String& path, double sampleRate, int blockSize, juce::String& error)
{
    LoadedPlugin result;
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;

    format.findAllTypesForFile (types, path);

    if (types.isEmpty())
    {
        error = "no VST 3 plug-in found in " + path;
        return result;
    }

    result.description = *types[0];
    result.instance = format.createInstanceFromDescription (result.description, sampleRate, blockSize, error);
    return result;
}

static juce::String describeBus (const juce::AudioProcessor::Bus* bus)
{
    return bus->getName() + " (" + juce::String (bus->getNumberOfChannels()) + " channels, "
           + bus->getCurrentLayout().getDescription() + ")";
}

juce::String describe (const LoadedPlugin& plugin)
{
    const auto& d = plugin.description;
    juce::String text;

    text << "Name: " << d.name << "\n"
         << "Vendor: " << d.manufacturerName << "\n"
         << "Version: " << d.version << "\n"
         << "Category: " << d.category << "\n"
         << "Format: " << d.pluginFormatName << "\n"
         << "Instrument: " << (d.isInstrument ? "yes" : "no") << "\n";

    if (auto* instance = plugin.instance.get())
    {
        text << "Accepts MIDI: " << (instance->acceptsMidi() ? "yes" : "no") << "\n"
             << "Produces MIDI: " << (instance->producesMidi() ? "yes" : "no") << "\n"
             << "Has editor: " << (instance->hasEditor() ? "yes" : "no") << "\n";

        for (int i = 0; i < instance->getBusCount (true); ++i)
            text << "Input bus " << i << ": " << describeBus (instance->getBus (true, i)) << "\n";

        for (int i = 0; i < instance->getBusCount (false); ++i)
            text << "Output bus " << i << ": " << describeBus (instance->getBus (false, i)) << "\n";

        // The VST 3 wrapper adds hidden parameters that carry MIDI controllers;
        // they are counted, not listed.
        const auto& parameters = instance->getParameters();
        int midiControllers = 0;
        juce::StringArray names;

        for (auto* parameter : parameters)
        {
            const auto name = parameter->getName (256);

            if (name.startsWith ("MIDI CC "))
                ++midiControllers;
            else
                names.add (juce::String (parameter->getParameterIndex()) + ": " + name);
        }

        text << "Parameters: " << names.size() << " (and " << midiControllers << " MIDI controller parameters)\n";

        for (const auto& name : names)
            text << "  " << name << "\n";

        text << "Programs: " << instance->getNumPrograms() << "\n";

        for (int i = 0; i < instance->getNumPrograms(); ++i)
            text << "  " << i << ": " << instance->getProgramName (i) << "\n";
    }

    return text;
}

} // namespace kestrinhost
