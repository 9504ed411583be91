// kestrin-host: a small command-line VST 3 host.
//
//   kestrin-host describe <plugin.vst3>
//       prints what the plug-in tells a host about itself.

#include "PluginHost.h"

#include <cstdio>

static int usage()
{
    std::fprintf (stderr, "usage: kestrin-host describe <plugin.vst3>\n");
    return 2;
}

int main (int argc, char** argv)
{
    if (argc < 3)
        return usage();

    const juce::ScopedJuceInitialiser_GUI framework;
    const juce::String command (argv[1]);

    if (command == "describe")
    {
        juce::String error;
        auto plugin = kestrinhost::loadVst3 (juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]).getFullPathName(),
                                             44100.0, 512, error);

        if (plugin.instance == nullptr)
        {
            std::fprintf (stderr, "kestrin-host: %s\n", error.toRawUTF8());
            return 1;
        }

        std::printf ("%s", kestrinhost::describe (plugin).toRawUTF8());
        return 0;
    }

    return usage();
}
