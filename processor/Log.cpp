#include "Log.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace
{
    std::mutex& logMutex()
    {
        static std::mutex mutex;
        return mutex;
    }

    juce::File makeApplicationDataFolder (bool& created)
    {
        auto folder = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
                          .getChildFile ("Tamblerk")
                          .getChildFile ("Kestrin");
        created = folder.exists() || folder.createDirectory().wasOk();
        return folder;
    }
}

juce::File getApplicationDataFolder()
{
    // The first call (from any thread) finds and creates the folder once; the
    // failure is logged after the path is known, so the log call below gets
    // the kept path instead of recursing into this initialisation.
    static bool created = true;
    static const juce::File folder = makeApplicationDataFolder (created);
    static std::atomic<bool> reported { false };

    if (! created && ! reported.exchange (true))
        logMessage (juce::String (logPrefix) + "Plugin: Application data directory doesn't exists and cannot create it !");

    return folder;
}

juce::File getLogFile()
{
    return getApplicationDataFolder().getChildFile ("Log.txt");
}

void logMessage (const juce::String& message)
{
    const auto logFile = getLogFile();
    const std::lock_guard<std::mutex> lock (logMutex());

    logFile.appendText (message + "\r\n", false, false, "\r\n");

    std::printf ("%s%s", message.toRawUTF8(), "\r\n");
    std::fflush (stdout);
}
