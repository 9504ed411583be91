// kestrin-factory: makes and installs the factory bank.
//
//   kestrin-factory generate <folder>   makes every factory program into <folder>/<bank>/<name>.kpf
//                                       (banks/ of the source tree)
//   kestrin-factory install <folder>    copies the banks in <folder> into the Banks folder of the
//                                       plug-in's application data folder, never replacing a file
//   kestrin-factory demo <file.mid>     writes the demo phrase, which picks factory programs by
//                                       MIDI program change from the installed bank library
//   kestrin-factory list                prints the programs, one line each
#include "BankLibrary.h"
#include "FactoryBank.h"
#include "Log.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
    int usage()
    {
        std::fprintf (stderr, "usage: kestrin-factory generate <folder>\n"
                              "       kestrin-factory install <folder>\n"
                              "       kestrin-factory demo <file.mid>\n"
                              "       kestrin-factory list\n");
        return 2;
    }

    // Points HOME at a fresh folder for the rest of the process.
    juce::File useTemporaryHome()
    {
        std::string pattern = "/tmp/kestrin-factory-XXXXXX";

        if (mkdtemp (pattern.data()) == nullptr)
            return {};

        setenv ("HOME", pattern.c_str(), 1);
        unsetenv ("XDG_CONFIG_HOME");
        return juce::File (juce::String (pattern));
    }

    juce::File argumentFile (const char* path)
    {
        return juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (path));
    }
}

int main (int argc, char** argv)
{
    if (argc < 2)
        return usage();

    const juce::String command (argv[1]);

    if (command == "list" && argc == 2)
    {
        for (const auto& program : factory::factoryPrograms())
            std::printf ("%s / %s: %s\n", program.bank, program.name, program.description);
        return 0;
    }

    if (argc != 3 || (command != "generate" && command != "install" && command != "demo"))
        return usage();

    if (command == "generate")
    {
        // The processors made here log and keep an application data folder:
        // both go to a home of their own, never the user's documents.
        const juce::File home = useTemporaryHome();

        if (home == juce::File())
        {
            std::fprintf (stderr, "kestrin-factory: cannot create a temporary folder\n");
            return 1;
        }

        const auto output = argumentFile (argv[2]);
        bool ok = false;
        juce::String error;

        {
            const juce::ScopedJuceInitialiser_GUI framework;
            const auto scratch = home.getChildFile ("sources");
            ok = output.createDirectory().wasOk() && scratch.createDirectory().wasOk()
                 && factory::generateFactoryBanks (output, scratch, error);
        }

        home.deleteRecursively();

        if (! ok)
        {
            std::fprintf (stderr, "kestrin-factory: %s\n", error.isEmpty() ? "cannot create the output folder" : error.toRawUTF8());
            return 1;
        }

        std::printf ("Wrote %d programs into %s\n", (int) factory::factoryPrograms().size(), output.getFullPathName().toRawUTF8());
        return 0;
    }

    const juce::ScopedJuceInitialiser_GUI framework;
    juce::StringArray messages;

    if (command == "demo")
    {
        BankLibrary::rescan();
        const auto phrase = factory::demoPhrase (messages);

        for (const auto& line : messages)
            std::printf ("%s\n", line.toRawUTF8());

        // 960 ticks a quarter at 120 beats a minute: 1,920 ticks a second.
        juce::MidiMessageSequence track;
        track.addEvent (juce::MidiMessage::tempoMetaEvent (500000), 0.0);
        for (const auto* event : phrase)
        {
            auto message = event->message;
            message.setTimeStamp (std::round (message.getTimeStamp() * 1920.0));
            track.addEvent (message);
        }
        track.updateMatchedPairs();

        juce::MidiFile midi;
        midi.setTicksPerQuarterNote (960);
        midi.addTrack (track);

        const auto file = argumentFile (argv[2]);
        juce::FileOutputStream out (file);

        if (! out.openedOk() || ! out.setPosition (0) || out.truncate().failed() || ! midi.writeTo (out))
        {
            std::fprintf (stderr, "kestrin-factory: cannot write %s\n", file.getFullPathName().toRawUTF8());
            return 1;
        }

        return 0;
    }

    const bool ok = factory::installFactoryBanks (argumentFile (argv[2]), getApplicationDataFolder().getChildFile ("Banks"), messages);

    for (const auto& line : messages)
        std::printf ("%s\n", line.toRawUTF8());

    return ok ? 0 : 1;
}
