// Plug-in creation through the framework's VST 3 wrapper, as a host does it.
#include "PluginHost.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

TEST (HostedCreation, WritesTheBannerRescansAndLoadsProgramZero)
{
    // A bank with one program file: a gzip member of a whole program block.
    const auto bank = testsupport::applicationDataFolder().getChildFile ("Banks/Factory");
    // Created through the shared application data folder, so the plug-in finds the bank on its own
    // when it is loaded.
    ASSERT_TRUE (bank.createDirectory().wasOk());
    const auto program = bank.getChildFile ("Init.kpf");

    std::vector<char> block (2107152, 0);
    {
        // The inner scope ends both streams before the plug-in loads. The gzip stream is destroyed
        // first, which writes its last data into the file stream.
        juce::FileOutputStream out (program);
        ASSERT_TRUE (out.openedOk());
        // A juce::FileOutputStream opens an existing file at its end, so going back to 0 and
        // truncating drops old contents.
        out.setPosition (0);
        out.truncate();
        juce::GZIPCompressorOutputStream gzip (out, 6, juce::GZIPCompressorOutputStream::windowBitsGZIP);
        gzip.write (block.data(), block.size());
    }

    // The log may already hold text, so only what is appended after this length is compared.
    const auto before = testsupport::readLog().length();
    juce::String error;
    auto plugin = kestrinhost::loadVst3 (KESTRIN_VST3_PATH, 44100.0, 512, error);
    ASSERT_NE (plugin.instance, nullptr) << error;

    const auto log = testsupport::readLog().substring (before);
    const juce::StringArray inOrder = {
        "\r\n" + juce::String::repeatedString ("=", 60) + "\r\nVersion:  Kestrin v3.7.0 build 20180422 (",
        "\r\nKestrin> Global: Allocating console...\r\n",
        "Kestrin> Global: Setting up crash handler...\r\n",
        "Kestrin> Global: Refresh programs from folders...\r\n",
        "Kestrin> Parsing " + bank.getFullPathName() + "\r\n",
        "Kestrin> Plugin: Opening plugin...\r\n",
        "Kestrin> Plugin: Setting program 0 loading from " + program.getFullPathName() + "\r\n",
        "Kestrin> Loading program from file " + program.getFullPathName() + "...\r\n",
    };

    // Each search starts where the previous match ended. That checks the order while allowing
    // other text between the parts.
    int at = 0;
    for (const auto& part : inOrder)
    {
        const int found = log.indexOf (at, part);
        ASSERT_GE (found, 0) << part << "\nin:\n" << log;
        at = found + part.length();
    }

    // The instance goes before the folder its program was loaded from.
    plugin.instance.reset();
    bank.getParentDirectory().deleteRecursively();
}
