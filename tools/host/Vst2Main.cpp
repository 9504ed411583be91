// kestrin-vst2-host: a small command-line VST 2 host, without the framework.
//
//   kestrin-vst2-host describe <plugin.so>
//       loads the library through its VST 2 entry point and prints what the
//       plug-in tells a host about itself.

#include "Vst2Host.h"

#include <cstdio>
#include <string>

namespace
{
    // Returns 2 for a bad command line, so a script can tell it from the 1 that describe returns
    // when the plug-in cannot be loaded.
    int usage()
    {
        std::fprintf (stderr, "usage: kestrin-vst2-host describe <plugin.so>\n");
        return 2;
    }

    // Reads the id from its highest byte down, so 0x41424344 gives "ABCD". The result always has
    // four characters, because a byte outside 32 to 126 becomes '?'.
    std::string fourCharacters (vst2::Int32 id)
    {
        std::string text;

        for (int shift = 24; shift >= 0; shift -= 8)
        {
            // The mask keeps one byte and drops the copies of the sign bit that shifting a
            // negative id brings in.
            const char c = (char) ((id >> shift) & 0xff);
            text += (c >= 32 && c < 127) ? c : '?';
        }

        return text;
    }

    const char* categoryName (vst2::IntPtr category)
    {
        switch (category)
        {
            case vst2::PlugCategory::effect: return "effect";
            case vst2::PlugCategory::synth: return "synth";
            default: return "other";
        }
    }

    int describe (const std::string& path)
    {
        std::string error;
        auto library = vst2host::Library::open (path, error);
        // When open fails, create is skipped, so `error` still holds the reason from open and the
        // one check below covers both failures.
        auto instance = library != nullptr ? vst2host::Instance::create (library, error) : nullptr;

        if (instance == nullptr)
        {
            std::fprintf (stderr, "kestrin-vst2-host: %s\n", error.c_str());
            return 1;
        }

        namespace op = vst2::Opcode;
        // Must come before the queries below, as a plug-in may finish its setup only here. The
        // matching close is left to the Instance destructor.
        instance->dispatch (op::open);
        const auto& effect = instance->effect();

        std::printf ("Name:       %s\n", instance->text (op::getEffectName).c_str());
        std::printf ("Product:    %s\n", instance->text (op::getProductString).c_str());
        std::printf ("Vendor:     %s\n", instance->text (op::getVendorString).c_str());
        std::printf ("Version:    %ld (record %d)\n", (long) instance->dispatch (op::getVendorVersion), (int) effect.version);
        std::printf ("ID:         %s\n", fourCharacters (effect.uniqueID).c_str());
        std::printf ("Category:   %s\n", categoryName (instance->dispatch (op::getPlugCategory)));
        std::printf ("Audio:      %d in, %d out\n", (int) effect.numInputs, (int) effect.numOutputs);
        // Only an answer of exactly 1 counts as yes; 0 or a negative answer prints "no".
        std::printf ("MIDI:       %s in, %s out\n",
                     instance->canDo ("receiveVstMidiEvent") == 1 ? "yes" : "no",
                     instance->canDo ("sendVstMidiEvent") == 1 ? "yes" : "no");
        std::printf ("Editor:     %s\n", (effect.flags & vst2::EffectFlags::hasEditor) != 0 ? "yes" : "no");
        std::printf ("State:      %s\n", (effect.flags & vst2::EffectFlags::programChunks) != 0 ? "chunks" : "parameters");

        std::printf ("Programs:   %d\n", (int) effect.numPrograms);

        for (int i = 0; i < effect.numPrograms; ++i)
        {
            // Zeroed for each program, so a request the plug-in leaves unanswered prints an empty
            // name, not the previous one.
            char name[64] = {};
            instance->dispatch (op::getProgramNameIndexed, i, 0, name);
            std::printf ("  %3d  %s\n", i, name);
        }

        std::printf ("Parameters: %d\n", (int) effect.numParams);

        // The temporary strings live until printf returns, so their c_str() pointers stay valid
        // for the call.
        for (int i = 0; i < effect.numParams; ++i)
            std::printf ("  %3d  %-20s %s %s\n", i, instance->text (op::getParamName, i).c_str(),
                         instance->text (op::getParamDisplay, i).c_str(), instance->text (op::getParamLabel, i).c_str());

        return 0;
    }
}

int main (int argc, char** argv)
{
    // The count is tested first, so argv[1] and argv[2] exist when read. Further arguments are
    // ignored.
    if (argc < 3 || std::string (argv[1]) != "describe")
        return usage();

    return describe (argv[2]);
}
