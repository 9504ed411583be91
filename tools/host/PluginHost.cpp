/*
 * Loads a VST 3 plug-in, describes it, plays MIDI and parameter changes through it offline and
 * writes the result as a WAV file. The parsers turn command-line text or a MIDI file into a
 * sequence in seconds or a timed change, and render turns those seconds into sample positions. A
 * program file goes in through the plug-in's own state, which is read, rebuilt around the file's
 * content, set and read back. Failures travel through the error string together with a null, empty
 * or false result, so callers test the result and then print the string.
 */
#include "PluginHost.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace kestrinhost
{

// Scans the file for its plug-in classes and creates the first one at the given rate and block
// size. The description is filled in before the instance is created, so after a failed creation it
// is still set while the instance is null. Callers must therefore test the instance.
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

    // Copied by value because the array deletes its descriptions when this function returns.
    result.description = *types[0];
    result.instance = format.createInstanceFromDescription (result.description, sampleRate, blockSize, error);
    return result;
}

// Dereferences the bus without a null test. The callers keep their index below getBusCount for the
// same direction, which is what makes the pointer valid.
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

    // After a failed load only the description above is printed, since everything below has to be
    // asked of a live instance.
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
        // Names are collected first because the line with the two counts is printed ahead of the
        // list.
        juce::StringArray names;

        for (auto* parameter : parameters)
        {
            const auto name = parameter->getName (256);

            // Controllers are told apart by their name prefix alone. Listed entries keep the
            // parameter's own index, so skipped ones leave gaps: with a controller at index 5 the
            // list goes from 4 to 6.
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
    // Each entry becomes a note-on and a note-off on channel 1. "60:0:0.5,64:0.5:0.5:90" gives key
    // 60 on at 0 and off at 0.5 with velocity 100, then key 64 on at 0.5 and off at 1.0 with
    // velocity 90.
    juce::MidiMessageSequence sequence;
    const auto entries = juce::StringArray::fromTokens (text, ",", "");

    for (const auto& rawEntry : entries)
    {
        const auto entry = rawEntry.trim();

        // Blank entries are skipped, so a trailing comma or a doubled one does no harm.
        if (entry.isEmpty())
            continue;

        const auto fields = juce::StringArray::fromTokens (entry, ":", "");
        // Only digits and at most one dot count as a number. A sign or an exponent is refused,
        // which is why the range test below has no check for a negative start.
        const auto isNumber = [] (const juce::String& f)
        {
            const auto t = f.trim();
            return t.isNotEmpty() && t.containsOnly ("0123456789.") && t.indexOfChar ('.') == t.lastIndexOfChar ('.');
        };

        bool valid = (fields.size() == 3 || fields.size() == 4);

        for (const auto& f : fields)
            valid = valid && isNumber (f);

        // The fallback values of a malformed entry never reach the sequence, because the test
        // below rejects it on the flag first.
        const int note = valid ? fields[0].trim().getIntValue() : -1;
        const double start = valid ? fields[1].trim().getDoubleValue() : -1.0;
        const double duration = valid ? fields[2].trim().getDoubleValue() : -1.0;
        const int velocity = valid && fields.size() == 4 ? fields[3].trim().getIntValue() : 100;

        // A note-on with velocity 0 means note-off in MIDI, so the lowest velocity is 1. A
        // duration of 0 would put both events of the note on the same instant.
        if (! valid || note > 127 || duration <= 0.0 || velocity < 1 || velocity > 127)
        {
            // One bad entry drops the whole list, including the good notes before it, so a caller
            // never plays half a list.
            error = "bad note \"" + entry + "\" (expected note:start:duration[:velocity], e.g. 60:0:0.5:100)";
            return {};
        }

        // addEvent inserts by time, so entries may come in any order. Equal times keep insertion
        // order: in "60:0:0.5,60:0.5:0.5" the first note's off stays ahead of the second note's
        // on.
        sequence.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) velocity), start);
        sequence.addEvent (juce::MidiMessage::noteOff (1, note), start + duration);
    }

    // Reached for an empty text or one made of commas and spaces alone.
    if (sequence.getNumEvents() == 0)
    {
        error = "the note list holds no notes";
        return {};
    }

    // Links each note-on to its note-off, which can only be done once all events are in place.
    sequence.updateMatchedPairs();
    return sequence;
}

// Merges all tracks into one sequence. A readable file without channel messages gives an empty
// sequence and leaves the error untouched, so an empty result alone does not prove a failure.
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

    // Must run before the filter below, because the conversion needs the tempo events that the
    // filter drops. At 480 ticks a quarter note and 120 beats a minute, tick 960 becomes 1.0
    // second.
    midiFile.convertTimestampTicksToSeconds();
    juce::MidiMessageSequence sequence;

    for (int t = 0; t < midiFile.getNumTracks(); ++t)
    {
        const auto* track = midiFile.getTrack (t);

        // Keeps status bytes 0x80 to 0xef: a note-on (0x90) passes, while system exclusive (0xf0)
        // and meta events (0xff) do not. As the end-of-track marker goes too, silence after the
        // last channel message does not lengthen a render.
        for (const auto* holder : *track)
            if (holder->message.getRawDataSize() > 0 && holder->message.getRawData()[0] >= 0x80
                && holder->message.getRawData()[0] < 0xf0)
                sequence.addEvent (holder->message);
    }

    // render walks the events with an index that only moves forward, so times must ascend across
    // the merged tracks.
    sequence.sort();
    sequence.updateMatchedPairs();
    return sequence;
}

//==============================================================================
static bool isDecimal (const juce::String& text)
{
    // Accepts "1", ".5" and "5." but not "-1", "1e-3", " 1" or "1.2.3". No negative number gets
    // through, so callers need to test only an upper limit.
    return text.isNotEmpty() && text != "." && text.containsOnly ("0123456789.")
           && text.indexOfChar ('.') == text.lastIndexOfChar ('.');
}

std::optional<ParameterChange> parseParameterChange (const juce::String& text, juce::String& error)
{
    // Each refusal quotes the whole argument, so that the user can find it among several.
    const auto fail = [&] (const juce::String& why) -> std::optional<ParameterChange>
    {
        error = "--param \"" + text + "\": " + why;
        return std::nullopt;
    };

    if (! text.containsChar ('='))
        return fail ("expected <name>=<value>[@<seconds>]");

    ParameterChange change;
    change.name = text.upToLastOccurrenceOf ("=", false, false);
    auto value = text.fromLastOccurrenceOf ("=", false, false);

    if (change.name.isEmpty())
        return fail ("no parameter name before the '='");

    // Everything after the first '@' is the time, so "0.5@1@2" fails on the time "1@2" and "0.5@"
    // fails on an empty one.
    if (value.containsChar ('@'))
    {
        const auto time = value.fromFirstOccurrenceOf ("@", false, false);
        value = value.upToFirstOccurrenceOf ("@", false, false);

        if (! isDecimal (time))
            return fail ("the time must be a number of seconds, 0 or more, not \"" + time + "\"");

        change.time = time.getDoubleValue();
    }

    // Tested after the time is cut off, so the value is a bare number here. Both 0 and 1 are
    // allowed.
    if (! isDecimal (value) || value.getDoubleValue() > 1.0)
        return fail ("the value must be a number from 0 to 1, not \"" + value + "\"");

    change.value = value.getFloatValue();
    return change;
}

//==============================================================================
// The plug-in's state as the VST 3 component keeps it: Kestrin's own block
// ("KSTS", its version, the program index, 64 bytes of program name, then
// the program block as one gzip member, which is exactly a program file's
// content), followed by the framework wrapper's private data, which ends
// in its identifier.
namespace
{
    constexpr char stateMagic[4] = { 'K', 'S', 'T', 'S' };
    // 76 bytes: the magic at offset 0, the version at 4, the program index at 8 and the name at
    // 12. The program block starts at 76.
    constexpr std::size_t stateHeaderSize = 4 + 4 + 4 + 64;
    constexpr const char* wrapperDataIdentifier = "JUCEPrivateData";
    // 64 MiB, or 67108864 bytes, checked before the file is read into memory.
    constexpr std::uintmax_t maxProgramFileBytes = 64u << 20;

    // Where the wrapper's data starts in a component state (its size when
    // there is none).
    std::size_t wrapperDataStart (const juce::MemoryBlock& state)
    {
        // The wrapper's data has no marker at its start, so it is found backwards from the
        // identifier at the very end.
        const auto size = state.getSize();
        const auto idLength = std::strlen (wrapperDataIdentifier);
        const auto* bytes = static_cast<const char*> (state.getData());

        // The 16 bytes are the two 64-bit integers of the trailer. With the 15 characters of the
        // identifier the shortest trailer takes 31 bytes, and this test keeps the subtractions
        // below from wrapping.
        if (size < idLength + 16 || std::memcmp (bytes + size - idLength, wrapperDataIdentifier, idLength) != 0)
            return size;

        juce::uint64 privateSize = 0;
        // Copied out bytewise because the offset need not be aligned for a 64-bit read. The number
        // is stored little-endian.
        std::memcpy (&privateSize, bytes + size - idLength - 8, 8);
        privateSize = juce::ByteOrder::swapIfBigEndian (privateSize);

        // A zero int64, the private data, its size, the identifier.
        if (privateSize > size - idLength - 16)
            return size;

        // With 1000 bytes of state and 20 of private data this gives 1000 - 15 - 16 - 20 = 949:
        // the zero is at 949, the private data at 957, its size at 977 and the identifier at 985.
        return (std::size_t) (size - idLength - 16 - privateSize);
    }

    // The instance's component state inside the host's state record.
    juce::XmlElement* componentStateOf (juce::XmlElement& record)
    {
        // The element belongs to the record and lives only as long as it does. Null when the
        // record has none.
        return record.getChildByName ("IComponent");
    }

    // Gives an empty name for a state shorter than the header. The length is capped at the 64-byte
    // field, so a name without a terminator does not run on into the program block.
    juce::String stateProgramName (const juce::MemoryBlock& state)
    {
        if (state.getSize() < stateHeaderSize)
            return {};

        const auto* name = static_cast<const char*> (state.getData()) + 12;
        return juce::String::fromUTF8 (name, (int) strnlen (name, 64));
    }

    // Returns the host's whole record and puts the decoded component state in the second argument.
    // Both are needed to write a changed state back: the block to edit and the record to wrap it
    // in again.
    std::unique_ptr<juce::XmlElement> readState (juce::AudioPluginInstance& instance, juce::MemoryBlock& component)
    {
        juce::MemoryBlock state;
        instance.getStateInformation (state);
        auto record = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());

        // The order matters: the element must exist before its text is decoded, and the size must
        // be known before the magic is compared. A non-null result thus promises a complete header
        // and an element to write to.
        if (record == nullptr || componentStateOf (*record) == nullptr
            || ! component.fromBase64Encoding (componentStateOf (*record)->getAllSubText())
            || component.getSize() < stateHeaderSize || std::memcmp (component.getData(), stateMagic, 4) != 0)
            return nullptr;

        return record;
    }
}

// Checks the file, splices its content into the instance's current state and sets that state. The
// instance is not touched until the file has passed the checks and its own state has been
// recognised.
bool loadProgramFile (juce::AudioPluginInstance& instance, const juce::File& file, juce::String& error)
{
    const auto path = file.getFullPathName();
    std::error_code failure;
    const std::filesystem::path where (path.toStdString());

    // Only a regular file is read: a FIFO or a device would block the read.
    if (! std::filesystem::is_regular_file (where, failure))
    {
        error = "program file " + path + (std::filesystem::exists (where, failure) ? " is not a regular file" : " does not exist");
        return false;
    }

    // When the size cannot be read, file_size returns the largest possible number, so that case is
    // refused here too.
    if (std::filesystem::file_size (where, failure) > maxProgramFileBytes)
    {
        error = "program file " + path + " is larger than any program file";
        return false;
    }

    juce::MemoryBlock program;

    if (! file.loadFileAsData (program))
    {
        error = "cannot read program file " + path;
        return false;
    }

    const auto* programBytes = static_cast<const juce::uint8*> (program.getData());

    // A gzip member has a 10-byte header and an 8-byte trailer, so fewer than 18 bytes cannot be
    // one. Only the length and the two magic bytes are checked here; the plug-in has to judge the
    // rest.
    if (program.getSize() < 18 || programBytes[0] != 0x1f || programBytes[1] != 0x8b)
    {
        error = "program file " + path + " is not a program file (no gzip stream)";
        return false;
    }

    juce::MemoryBlock component;
    auto record = readState (instance, component);

    if (record == nullptr)
    {
        error = "the plug-in's state is not a Kestrin state: it cannot take a program file";
        return false;
    }

    // The plug-in's own header (magic and version), no bank index, the
    // file's name as the program name (at most 62 characters in 63 bytes,
    // as a load from the bank gives it), the file's content, the wrapper's data.
    const auto wrapperData = wrapperDataStart (component);
    // Zeroed first, because all 64 bytes go into the state and those after the name must not be
    // stack leftovers.
    char name[64] {};
    file.getFileNameWithoutExtension().substring (0, 62).copyToUTF8 (name, sizeof (name));
    const juce::int32 noBankIndex = juce::ByteOrder::swapIfBigEndian ((juce::int32) -1);

    juce::MemoryBlock next;
    // 8, 4 and 64 bytes make up the 76-byte header. The old program block, from offset 76 to the
    // wrapper's data, is what gets left out. Without wrapper data the last append adds nothing.
    next.append (component.getData(), 8);
    next.append (&noBankIndex, 4);
    next.append (name, sizeof (name));
    next.append (program.getData(), program.getSize());
    next.append (static_cast<const char*> (component.getData()) + wrapperData, component.getSize() - wrapperData);

    auto* componentState = componentStateOf (*record);
    // The old text has to go first: addTextElement appends, and reading the element joins its
    // texts into one. Other elements of the record go back unchanged.
    componentState->deleteAllTextElements();
    componentState->addTextElement (next.toBase64Encoding());

    juce::MemoryBlock state;
    juce::AudioProcessor::copyXmlToBinary (*record, state);
    // setStateInformation returns nothing, so success can only be learnt from the state
    // afterwards.
    instance.setStateInformation (state.getData(), (int) state.getSize());

    // The plug-in takes the name only with the whole program: read it back.
    juce::MemoryBlock after;

    // Compared with the shortened name that was written, not with the file name, so a long file
    // name still matches.
    if (readState (instance, after) == nullptr || stateProgramName (after) != juce::String::fromUTF8 (name))
    {
        error = "the plug-in did not take program file " + path + " (damaged or not a program file; its log says more)";
        return false;
    }

    return true;
}

// Case and spaces must match. If two parameters share a name, the first in the instance's order is
// returned. The pointer belongs to the instance.
juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& instance, const juce::String& name)
{
    for (auto* parameter : instance.getParameters())
        if (parameter->getName (1024) == name)
            return parameter;

    return nullptr;
}

// Validates the request, loads the program, turns times into samples and then runs the block loop.
// Every failure returns before prepareToPlay, so no error path owes a releaseResources.
juce::AudioBuffer<float> render (juce::AudioPluginInstance& instance, const RenderRequest& request, juce::String& error)
{
    const double rate = request.sampleRate;
    const int blockSize = request.blockSize;

    // Written as a negated comparison so that a rate that is not a number fails as well. The time
    // and value tests below do the same.
    if (! (rate > 0.0) || blockSize < 1)
    {
        error = "the sample rate and the block size must be positive";
        return {};
    }

    // A default File means no program. Loading comes before the changes are applied, so a change
    // at time 0 overrides what the program set.
    if (request.program != juce::File() && ! loadProgramFile (instance, request.program, error))
        return {};

    struct Change
    {
        juce::int64 sample;
        juce::AudioProcessorParameter* parameter;
        float value;
    };

    double lastTime = 0.0;

    for (const auto& p : request.parameters)
    {
        if (! (p.time >= 0.0) || ! (p.value >= 0.0f && p.value <= 1.0f))
        {
            error = "the change of \"" + p.name + "\" needs a time of 0 or more seconds and a value from 0 to 1";
            return {};
        }

        lastTime = juce::jmax (lastTime, p.time);
    }

    if (request.midi.getNumEvents() > 0)
        lastTime = juce::jmax (lastTime, request.midi.getEndTime());

    // With the last event at 2 s and a tail of 1 s the length is 3 s, or 132300 samples at 44100
    // Hz. A negative tail counts as 0, while a length of 0 is taken as given.
    const double length = request.length >= 0.0 ? request.length : lastTime + juce::jmax (0.0, request.tail);
    const auto total = (juce::int64) std::llround (length * rate);

    std::vector<Change> changes;

    for (const auto& p : request.parameters)
    {
        auto* parameter = findParameter (instance, p.name);

        if (parameter == nullptr)
        {
            error = "the plug-in has no parameter \"" + p.name + "\"";
            return {};
        }

        // A change on the last sample or later would never be heard.
        if (p.time * rate >= (double) total)
        {
            error = "the change of \"" + p.name + "\" at " + juce::String (p.time) + " s lies past the end of the render"
                    + " (times from 0 to " + juce::String ((double) (total - 1) / rate) + " s)";
            return {};
        }

        changes.push_back ({ (juce::int64) std::llround (p.time * rate), parameter, p.value });
    }

    // Stable, so changes on the same sample keep the request's order and the later one in the list
    // wins.
    std::stable_sort (changes.begin(), changes.end(), [] (const Change& a, const Change& b) { return a.sample < b.sample; });

    // processBlock takes its input and leaves its output in the same buffer, so the buffer needs
    // the larger of the two channel counts. Only the first two channels reach the result.
    const int channels = juce::jmax (2, instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels());
    juce::AudioBuffer<float> output (2, (int) total);
    output.clear();
    juce::AudioBuffer<float> block (channels, blockSize);
    juce::MidiBuffer midi;

    // Set before prepareToPlay so that the plug-in knows of the offline run when it prepares. It
    // stays set after the render.
    instance.setNonRealtime (true);
    instance.prepareToPlay (rate, blockSize);

    size_t nextChange = 0;
    int nextEvent = 0;

    // A parameter reaches the plug-in at the start of a block (the VST 3
    // wrapper applies one value per block): a block that would hold a change
    // ends before it, so the change starts the next block on its own sample.
    for (juce::int64 start = 0; start < total;)
    {
        for (; nextChange < changes.size() && changes[nextChange].sample <= start; ++nextChange)
            changes[nextChange].parameter->setValue (changes[nextChange].value);

        // With blocks of 512 and a change at sample 700 the blocks are 0 to 512, 512 to 700 and
        // 700 to 1212. Changes up to the start were applied just above, so the next one lies later
        // and every block has at least one sample.
        juce::int64 end = juce::jmin (start + blockSize, total);

        if (nextChange < changes.size())
            end = juce::jmin (end, changes[nextChange].sample);

        const int n = (int) (end - start);
        midi.clear();

        // Takes the events before the block's end and leaves the rest for the next one, so a note
        // on the same sample as a change is played with the new value. Events at or past the end
        // of the render are not sent: with a tail of 0 that includes a final note-off.
        for (; nextEvent < request.midi.getNumEvents(); ++nextEvent)
        {
            const auto& message = request.midi.getEventPointer (nextEvent)->message;
            const auto sample = (juce::int64) std::llround (juce::jmax (0.0, message.getTimeStamp()) * rate);

            if (sample >= end)
                break;

            midi.addEvent (message, (int) juce::jmax ((juce::int64) 0, sample - start));
        }

        // The last argument lets the buffer keep its memory when it shrinks, as a block is never
        // longer than the size first allocated. Clearing it then gives the plug-in silent inputs.
        block.setSize (channels, n, false, false, true);
        block.clear();
        instance.processBlock (block, midi);

        for (int c = 0; c < 2; ++c)
            output.copyFrom (c, (int) start, block, juce::jmin (c, channels - 1), 0, n);

        start = end;
    }

    instance.releaseResources();
    return output;
}

// The bit depth is checked before the disk is touched, so a wrong one leaves an existing file as
// it was.
bool writeWav (const juce::AudioBuffer<float>& audio, double sampleRate, int bitsPerSample, const juce::File& file,
               juce::String& error)
{
    if (bitsPerSample != 16 && bitsPerSample != 24 && bitsPerSample != 32)
    {
        error = "a WAV file here has 16, 24 or 32 bits per sample";
        return false;
    }

    // FileOutputStream continues at the end of an existing file, so without this the new WAV data
    // would follow the old.
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);

    if (! stream->openedOk())
    {
        error = "cannot write " + file.getFullPathName();
        return false;
    }

    juce::WavAudioFormat wav;
    // The writer takes over the stream only when it is created. On failure the unique_ptr still
    // owns the stream and closes it.
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate,
                                                                          (unsigned int) audio.getNumChannels(),
                                                                          bitsPerSample, {}, 0));

    if (writer == nullptr)
    {
        error = "cannot write a WAV file at " + juce::String (sampleRate) + " Hz";
        return false;
    }

    stream.release();  // the writer owns it now

    // The writer is destroyed on return, which completes the WAV header and closes the file.
    if (! writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()))
    {
        error = "writing " + file.getFullPathName() + " failed";
        return false;
    }

    return true;
}

} // namespace kestrinhost
