// kestrin-host: a small command-line VST 3 host.
//
//   kestrin-host describe <plugin.vst3>
//       prints what the plug-in tells a host about itself.
//
//   kestrin-host render <plugin.vst3> <output.wav> (--notes <list> | --midi <file.mid>) [options]
//       plays notes or a MIDI file through the plug-in and writes the stereo
//       output as a WAV file. Options:
//         --rate <Hz>                  sample rate (44100)
//         --block <samples>            block size (512)
//         --bits <16|24|32>            WAV sample format, 32 is float (24)
//         --tail <seconds>             time rendered after the last event (1)
//         --length <seconds>           total length instead of last event + tail
//         --param <name>=<value>[@<s>] sets a parameter (normalised 0..1) on
//                                      the sample of a time (0 when left out);
//                                      may repeat
//         --program <file.kpf>         loads a program file before playing
//       A note list is "note:start:duration[:velocity],...", times in seconds.

#include "PluginHost.h"

#include <cstdio>

namespace
{
    int usage()
    {
        std::fprintf (stderr,
                      "usage: kestrin-host describe <plugin.vst3>\n"
                      "       kestrin-host render <plugin.vst3> <output.wav> (--notes <list> | --midi <file.mid>)\n"
                      "                    [--rate <Hz>] [--block <samples>] [--bits 16|24|32] [--tail <s>]\n"
                      "                    [--length <s>] [--program <file.kpf>] [--param <name>=<value>[@<s>]]...\n"
                      "       a note list is note:start:duration[:velocity],... with times in seconds\n");
        return 2;
    }

    // Exit code 1 stands for a bad option value or a failed step, while usage returns 2 for a
    // command line of the wrong form.
    int fail (const juce::String& message)
    {
        std::fprintf (stderr, "kestrin-host: %s\n", message.toRawUTF8());
        return 1;
    }

    // A relative path counts from the folder the program was started in; getChildFile takes an
    // absolute path as it is.
    juce::File argumentFile (const char* path)
    {
        return juce::File::getCurrentWorkingDirectory().getChildFile (path);
    }

    // The two searches agree when there is one point or none, as both then give -1. "0.5" passes;
    // "-1", "1e3" and "1.2.3" do not.
    bool isNumber (const juce::String& text)
    {
        return text.isNotEmpty() && text.containsOnly ("0123456789.") && text.indexOfChar ('.') == text.lastIndexOfChar ('.');
    }

    int render (int argc, char** argv)
    {
        // All options are read into request before the plug-in is loaded, because loading needs
        // the sample rate and block size, and a mistyped option then ends the run early.
        if (argc < 4)
            return usage();

        kestrinhost::RenderRequest request;
        int bits = 24;
        bool haveNotes = false;
        const auto output = argumentFile (argv[3]);

        for (int i = 4; i < argc; ++i)
        {
            const juce::String option (argv[i]);

            // Each option takes one value, so this test makes argv[++i] below valid. An unknown
            // option in last place gets this message too, not the usage text.
            if (i + 1 >= argc)
                return fail ("option " + option + " needs a value");

            const juce::String value (argv[++i]);
            juce::String error;

            if (option == "--notes" || option == "--midi")
            {
                // haveNotes is set only after a successful read and stops a second source from
                // replacing request.midi.
                if (haveNotes)
                    return fail ("give either --notes or --midi, once");

                request.midi = option == "--notes" ? kestrinhost::parseNoteList (value, error)
                                                   : kestrinhost::readMidiFile (argumentFile (value.toRawUTF8()), error);
                if (error.isNotEmpty())
                    return fail (error);

                haveNotes = true;
            }
            else if (option == "--rate" || option == "--block" || option == "--tail" || option == "--length")
            {
                // Zero is a valid tail, but not a valid rate, block size or length.
                const bool valid = option == "--tail" ? isNumber (value) : (isNumber (value) && value.getDoubleValue() > 0.0);

                if (! valid)
                    return fail (option + " takes a positive number, not \"" + value + "\"");

                if (option == "--rate")        request.sampleRate = value.getDoubleValue();
                else if (option == "--block")  request.blockSize = value.getIntValue();
                else if (option == "--tail")   request.tail = value.getDoubleValue();
                else                           request.length = value.getDoubleValue();

                // Still needed after the test above: "--block 0.5" is greater than zero, but
                // getIntValue turns it into 0.
                if (request.blockSize < 1 || request.blockSize > 65536)
                    return fail ("--block takes 1 to 65536 samples");
            }
            else if (option == "--bits")
            {
                bits = value.getIntValue();

                // Compares the text and not the parsed number, since getIntValue reads leading
                // digits and would take "24x" as 24.
                if (value != "16" && value != "24" && value != "32")
                    return fail ("--bits takes 16, 24 or 32");
            }
            else if (option == "--param")
            {
                const auto change = kestrinhost::parseParameterChange (value, error);

                if (! change.has_value())
                    return fail (error);

                request.parameters.push_back (*change);
            }
            else if (option == "--program")
            {
                request.program = argumentFile (value.toRawUTF8());
            }
            else
            {
                return usage();
            }
        }

        if (! haveNotes)
            return fail ("nothing to play: give --notes or --midi");

        juce::String error;
        auto plugin = kestrinhost::loadVst3 (argumentFile (argv[2]).getFullPathName(), request.sampleRate,
                                             request.blockSize, error);

        if (plugin.instance == nullptr)
            return fail (error);

        const auto audio = kestrinhost::render (*plugin.instance, request, error);

        // The error text, not the returned buffer, tells whether rendering failed, so it is tested
        // before the buffer is used.
        if (error.isNotEmpty())
            return fail (error);

        if (! kestrinhost::writeWav (audio, request.sampleRate, bits, output, error))
            return fail (error);

        // Reads channels 0 and 1, so the rendered buffer must hold at least two.
        const auto peak = juce::jmax (audio.getMagnitude (0, 0, audio.getNumSamples()),
                                      audio.getMagnitude (1, 0, audio.getNumSamples()));

        // The floor of -200 gives silence a finite figure; a peak of 0.5 prints as -6.0.
        std::printf ("Rendered %.3f s at %g Hz in blocks of %d, peak %.1f dBFS, into %s\n",
                     (double) audio.getNumSamples() / request.sampleRate, request.sampleRate, request.blockSize,
                     (double) juce::Decibels::gainToDecibels (peak, -200.0f), output.getFullPathName().toRawUTF8());

        // The 16-bit and 24-bit formats cannot hold values beyond full scale, 32-bit float can.
        // The file is already written by now, so this only warns and the exit code stays 0.
        if (peak > 1.0f && bits != 32)
            std::fprintf (stderr, "kestrin-host: warning: samples above full scale were clipped in the %d-bit file "
                                  "(use --bits 32, softer notes or a lower Gain)\n", bits);
        return 0;
    }
}

int main (int argc, char** argv)
{
    if (argc < 3)
        return usage();

    // Sets up JUCE's message handling and has to outlive the plug-in. The instances are locals of
    // render and of the describe block, so they are gone before this is.
    const juce::ScopedJuceInitialiser_GUI framework;
    const juce::String command (argv[1]);

    if (command == "describe")
    {
        juce::String error;
        // No options are read for describe, so the rate and block size are fixed here.
        auto plugin = kestrinhost::loadVst3 (argumentFile (argv[2]).getFullPathName(), 44100.0, 512, error);

        if (plugin.instance == nullptr)
            return fail (error);

        std::printf ("%s", kestrinhost::describe (plugin).toRawUTF8());
        return 0;
    }

    if (command == "render")
        return render (argc, argv);

    return usage();
}
