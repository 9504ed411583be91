/*
 * Calls logMessage and compares the raw bytes it adds to the log file, so that line endings and
 * encoding count as much as the text. The tests share one growing log and measure its size before
 * they act, so what earlier tests wrote does not matter. The last test needs a broken HOME and
 * therefore runs in a child process, which reports back through its exit code and standard error.
 */
#include "Log.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

namespace
{
    juce::MemoryBlock logBytes()
    {
        // Stays empty when there is no log yet, so a first measurement gives size 0.
        juce::MemoryBlock bytes;
        getLogFile().loadFileAsData (bytes);
        return bytes;
    }

    // Everything logged by `action`, as raw bytes.
    std::string bytesLoggedBy (const std::function<void()>& action)
    {
        const auto before = logBytes().getSize();
        action();
        const auto after = logBytes();
        // Relies on the log having only grown: with 100 bytes before and 136 after, the result is
        // the 36 bytes from offset 100.
        return std::string (static_cast<const char*> (after.getData()) + before, after.getSize() - before);
    }
}

TEST (ApplicationDataFolder, IsTamblerkKestrinInsideDocuments)
{
    const auto folder = getApplicationDataFolder();
    EXPECT_EQ (folder.getFullPathName(), testsupport::applicationDataFolder().getFullPathName());
    EXPECT_TRUE (folder.isDirectory());
    EXPECT_EQ (getLogFile(), folder.getChildFile ("Log.txt"));
}

TEST (LogMessage, WritesTheTextAndCrLfExactly)
{
    struct Case { juce::String message; std::string bytes; };
    const std::vector<Case> cases = {
        { "Kestrin> Plugin: Opening plugin...", "Kestrin> Plugin: Opening plugin...\r\n" },
        { "", "\r\n" },
        { "a\nb", "a\r\nb\r\n" },
        { "a\r\nb", "a\r\nb\r\n" },
        { juce::String::fromUTF8 ("Kestrin> Parsing /home/\xc3\xa9t\xc3\xa9/B\xc3\xa4nke"),
          "Kestrin> Parsing /home/\xc3\xa9t\xc3\xa9/B\xc3\xa4nke\r\n" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (bytesLoggedBy ([&] { logMessage (c.message); }), c.bytes) << c.message;

    // Three bytes must exist before the first three are read, hence the ASSERT.
    const auto all = logBytes();
    ASSERT_GE (all.getSize(), 3u);
    EXPECT_FALSE (all[0] == (char) 0xef && all[1] == (char) 0xbb && all[2] == (char) 0xbf) << "no byte-order mark";
}

TEST (LogMessage, PrintsTheSameToStandardOutput)
{
    ::testing::internal::CaptureStdout();
    logMessage ("Kestrin> to the console");
    EXPECT_EQ (::testing::internal::GetCapturedStdout(), "Kestrin> to the console\r\n");
}

TEST (LogMessage, ConcurrentMessagesNeverInterleave)
{
    const auto before = logBytes().getSize();
    std::vector<std::thread> threads;

    for (int t = 0; t < 8; ++t)
        threads.emplace_back ([t]
        {
            const auto line = "Kestrin> thread " + juce::String (t) + " " + juce::String::repeatedString ("x", 200);
            for (int i = 0; i < 50; ++i)
                logMessage (line);
        });

    for (auto& thread : threads)
        thread.join();

    const auto all = logBytes();
    // Splitting at \n alone leaves the \r on each line, and the pattern below demands it. Its ?
    // stands for the one digit of the thread numbers 0 to 7.
    const juce::String written (static_cast<const char*> (all.getData()) + before, all.getSize() - before);
    const auto lines = juce::StringArray::fromTokens (written, "\n", "");

    int complete = 0;
    for (const auto& line : lines)
    {
        if (line.isEmpty())
            continue;
        EXPECT_TRUE (line.matchesWildcard ("Kestrin> thread ? " + juce::String::repeatedString ("x", 200) + "\r", false)) << line;
        ++complete;
    }
    // A lost message breaks no pattern; it shows up only as a count below 400.
    EXPECT_EQ (complete, 8 * 50);
}

// EXPECT_EXIT matches its pattern against standard error, so the child prints the captured
// standard output there. Exit code 0 means that no folder came into being.
TEST (ApplicationDataFolderDeathTest, UncreatableFolderIsLoggedAndSurvived)
{
    // In a fresh child process, HOME is a plain file: nothing can be created
    // below it. The line still reaches standard output, and nothing crashes.
    EXPECT_EXIT (
        {
            const auto home = testsupport::temporaryHome().getChildFile ("not-a-folder");
            home.replaceWithText ("plain file");
            setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

            ::testing::internal::CaptureStdout();
            const auto folder = getApplicationDataFolder();
            logMessage ("Kestrin> still running");
            const auto out = ::testing::internal::GetCapturedStdout();

            std::fprintf (stderr, "%s", out.c_str());
            std::exit (folder.isDirectory() ? 1 : 0);
        },
        ::testing::ExitedWithCode (0),
        "Kestrin> Plugin: Application data directory doesn't exists and cannot create it !\r\n"
        "Kestrin> still running\r\n");
}
