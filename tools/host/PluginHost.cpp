#include "PluginHost.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>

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

//==============================================================================
juce::MidiMessageSequence parseNoteList (const juce::String& text, juce::String& error)
{
    juce::MidiMessageSequence sequence;
    const auto entries = juce::StringArray::fromTokens (text, ",", "");

    for (const auto& rawEntry : entries)
    {
        const auto entry = rawEntry.trim();

        if (entry.isEmpty())
            continue;

        const auto fields = juce::StringArray::fromTokens (entry, ":", "");
        const auto isNumber = [] (const juce::String& f)
        {
            const auto t = f.trim();
            return t.isNotEmpty() && t.containsOnly ("0123456789.") && t.indexOfChar ('.') == t.lastIndexOfChar ('.');
        };

        bool valid = (fields.size() == 3 || fields.size() == 4);

        for (const auto& f : fields)
            valid = valid && isNumber (f);

        const int note = valid ? fields[0].trim().getIntValue() : -1;
        const double start = valid ? fields[1].trim().getDoubleValue() : -1.0;
        const double duration = valid ? fields[2].trim().getDoubleValue() : -1.0;
        const int velocity = valid && fields.size() == 4 ? fields[3].trim().getIntValue() : 100;

        if (! valid || note > 127 || duration <= 0.0 || velocity < 1 || velocity > 127)
        {
            error = "bad note \"" + entry + "\" (expected note:start:duration[:velocity], e.g. 60:0:0.5:100)";
            return {};
        }

        sequence.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) velocity), start);
        sequence.addEvent (juce::MidiMessage::noteOff (1, note), start + duration);
    }

    if (sequence.getNumEvents() == 0)
    {
        error = "the note list holds no notes";
        return {};
    }

    sequence.updateMatchedPairs();
    return sequence;
}

juce::MidiMessageSequence readMidiFile (const juce::File& file, juce::String& error)
{
    juce::FileInputStream in (file);
    juce::MidiFile midiFile;

    if (! in.openedOk())
    {
        error = "cannot open " + file.getFullPathName();
        return {};
    }

    if (! midiFile.readFrom (in))
    {
        error = file.getFullPathName() + " is not a standard MIDI file";
        return {};
    }

    midiFile.convertTimestampTicksToSeconds();
    juce::MidiMessageSequence sequence;

    for (int t = 0; t < midiFile.getNumTracks(); ++t)
    {
        const auto* track = midiFile.getTrack (t);

        for (const auto* holder : *track)
            if (holder->message.getRawDataSize() > 0 && holder->message.getRawData()[0] >= 0x80
                && holder->message.getRawData()[0] < 0xf0)
                sequence.addEvent (holder->message);
    }

    sequence.sort();
    sequence.updateMatchedPairs();
    return sequence;
}

juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& instance, const juce::String& name)
{
    for (auto* parameter : instance.getParameters())
        if (parameter->getName (1024) == name)
            return parameter;

    return nullptr;
}

juce::AudioBuffer<float> render (juce::AudioPluginInstance& instance, const RenderRequest& request, juce::String& error)
{
    const double rate = request.sampleRate;
    const int blockSize = request.blockSize;

    if (! (rate > 0.0) || blockSize < 1)
    {
        error = "the sample rate and the block size must be positive";
        return {};
    }

    struct Change
    {
        juce::int64 sample;
        juce::AudioProcessorParameter* parameter;
        float value;
    };

    std::vector<Change> changes;
    double lastTime = 0.0;

    for (const auto& p : request.parameters)
    {
        auto* parameter = findParameter (instance, p.name);

        if (parameter == nullptr)
        {
            error = "the plug-in has no parameter \"" + p.name + "\"";
            return {};
        }

        changes.push_back ({ (juce::int64) std::llround (juce::jmax (0.0, p.time) * rate), parameter, p.value });
        lastTime = juce::jmax (lastTime, p.time);
    }

    std::stable_sort (changes.begin(), changes.end(), [] (const Change& a, const Change& b) { return a.sample < b.sample; });

    if (request.midi.getNumEvents() > 0)
        lastTime = juce::jmax (lastTime, request.midi.getEndTime());

    const double length = request.length >= 0.0 ? request.length : lastTime + juce::jmax (0.0, request.tail);
    const auto total = (juce::int64) std::llround (length * rate);

    const int channels = juce::jmax (2, instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels());
    juce::AudioBuffer<float> output (2, (int) total);
    output.clear();
    juce::AudioBuffer<float> block (channels, blockSize);
    juce::MidiBuffer midi;

    instance.setNonRealtime (true);
    instance.prepareToPlay (rate, blockSize);

    size_t nextChange = 0;
    int nextEvent = 0;

    for (juce::int64 start = 0; start < total; start += blockSize)
    {
        const int n = (int) juce::jmin ((juce::int64) blockSize, total - start);

        for (; nextChange < changes.size() && changes[nextChange].sample < start + n; ++nextChange)
            changes[nextChange].parameter->setValue (changes[nextChange].value);

        midi.clear();

        for (; nextEvent < request.midi.getNumEvents(); ++nextEvent)
        {
            const auto& message = request.midi.getEventPointer (nextEvent)->message;
            const auto sample = (juce::int64) std::llround (juce::jmax (0.0, message.getTimeStamp()) * rate);

            if (sample >= start + n)
                break;

            midi.addEvent (message, (int) juce::jmax ((juce::int64) 0, sample - start));
        }

        block.setSize (channels, n, false, false, true);
        block.clear();
        instance.processBlock (block, midi);

        for (int c = 0; c < 2; ++c)
            output.copyFrom (c, (int) start, block, juce::jmin (c, channels - 1), 0, n);
    }

    instance.releaseResources();
    return output;
}

bool writeWav (const juce::AudioBuffer<float>& audio, double sampleRate, int bitsPerSample, const juce::File& file,
               juce::String& error)
{
    if (bitsPerSample != 16 && bitsPerSample != 24 && bitsPerSample != 32)
    {
        error = "a WAV file here has 16, 24 or 32 bits per sample";
        return false;
    }

    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);

    if (! stream->openedOk())
    {
        error = "cannot write " + file.getFullPathName();
        return false;
    }

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate,
                                                                          (unsigned int) audio.getNumChannels(),
                                                                          bitsPerSample, {}, 0));

    if (writer == nullptr)
    {
        error = "cannot write a WAV file at " + juce::String (sampleRate) + " Hz";
        return false;
    }

    stream.release();  // the writer owns it now

    if (! writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()))
    {
        error = "writing " + file.getFullPathName() + " failed";
        return false;
    }

    return true;
}

} // namespace kestrinhost
