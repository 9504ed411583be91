/*
 * Creates the plugin through createPluginFilter, as a host does, and checks what that leaves in
 * the log and in the process's signal handlers. The first tests match the banner and the set-up
 * lines. The death tests then crash a child process and examine its report, both on standard error
 * and in the log it leaves behind. Parent and child agree on the home folder through an
 * environment variable, which has to be unset once the child is done.
 */
#include "BankTestSupport.h"
#include "CrashReport.h"
#include "Kestrin.h"
#include "PluginEntry.h"

#include <clocale>
#include <csignal>
#include <cstdlib>
#include <regex>
#include <string>

#include <unistd.h>

using testsupport::BankFolders;
using testsupport::banksFolder;

namespace
{
    // Lets a file path stand literally inside a pattern: Init.kpf becomes Init\.kpf. Working byte
    // by byte does not harm UTF-8, since the escaped characters are all ASCII.
    std::string regexEscaped (const juce::String& text)
    {
        std::string escaped;
        for (char c : text.toStdString())
        {
            if (std::strchr ("\\^$.|?*+()[]{}", c) != nullptr)
                escaped += '\\';
            escaped += c;
        }
        return escaped;
    }

    // Sets an environment variable for the life of a scope.
    struct ScopedEnvironment
    {
        ScopedEnvironment (const char* nameToSet, const char* value) : name (nameToSet)
        {
            // The old value is copied into a string because the pointer from getenv may no longer
            // be valid after setenv.
            if (const char* old = std::getenv (name))
                previous = old, hadValue = true;
            setenv (name, value, 1);
        }

        ~ScopedEnvironment()
        {
            if (hadValue)
                setenv (name, previous.c_str(), 1);
            else
                unsetenv (name);
        }

        // Only the pointer is kept, so the name must outlive this object; a string literal does.
        const char* name;
        std::string previous;
        // Tells a variable that was unset from one that was set to an empty string, as previous is
        // empty in both cases.
        bool hadValue = false;
    };

    // A folder that a death test and its child process agree on: the test
    // chooses it, and the child, which runs the test again from the start,
    // finds the choice in the environment it inherited.
    juce::File folderSharedWithChild (const char* variable)
    {
        // Sets the variable only when it is missing. A test that left it set would get the same
        // folder, with its old log, when repeated in the same process.
        if (std::getenv (variable) == nullptr)
            setenv (variable, testsupport::temporaryHome().getChildFile (variable).getFullPathName().toRawUTF8(), 1);

        return juce::File (juce::String (std::getenv (variable)));
    }

    // Spelled out from home because getApplicationDataFolder follows HOME, which in the parent is
    // not the folder that the child used.
    juce::File logFileUnder (const juce::File& home)
    {
        return home.getChildFile ("Documents/Tamblerk/Kestrin/Log.txt");
    }

    void createInstanceIn (const juce::File& home)
    {
        // Comes before the first creation, so that the log is opened below this home.
        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        std::unique_ptr<juce::AudioProcessor> instance (createPluginFilter());
        // Both instances are destroyed when this function returns. The crash that follows
        // therefore happens with no instance alive, and the handler still has to be in place.
        std::unique_ptr<juce::AudioProcessor> another (createPluginFilter());
    }

    [[noreturn]] void crashNow()
    {
        // The inner volatile keeps the store from being dropped, and the outer one keeps the
        // compiler from assuming that the pointer is null. Should the store ever return, abort
        // still ends the process, but with another signal than the tests expect.
        volatile int* volatile nowhere = nullptr;
        *nowhere = 1;
        std::abort();
    }

    // Calls only write and _exit, which are allowed inside a signal handler; printf is not. Exit
    // code 3 shows the test that this handler ran.
    void hostCrashHandler (int signalNumber, siginfo_t*, void*)
    {
        const char text[] = "host handler saw signal ";
        (void) ::write (STDERR_FILENO, text, sizeof (text) - 1);
        // Two digits are enough for signal numbers up to 99: 11 gives '1' and '1'.
        const char number[] = { (char) ('0' + signalNumber / 10), (char) ('0' + signalNumber % 10), '\n' };
        (void) ::write (STDERR_FILENO, number, sizeof (number));
        ::_exit (3);
    }

    int countOf (const juce::String& text, const juce::String& part)
    {
        int count = 0;
        // Moves on by one character after each match, so overlapping matches count too: "aa" is
        // found twice in "aaa".
        for (int at = text.indexOf (part); at >= 0; at = text.indexOf (at + 1, part))
            ++count;
        return count;
    }
}

//==============================================================================
TEST_F (BankFolders, CreationWritesTheBannerThenTheSetUpLinesInOrder)
{
    program ("Bank 1", "Init");
    const auto bankPath = banksFolder().getChildFile ("Bank 1").getFullPathName();
    const auto programPath = banksFolder().getChildFile ("Bank 1/Init.kpf").getFullPathName();

    const std::string bits = sizeof (void*) == 8 ? "64bit" : "32bit";
    const std::string line (60, '=');
    // The groups are numbered from the left: 1 is the month, 2 the hour, 3 the system's word size
    // and 4 the megabytes. A new group in front of these shifts the numbers used with found below.
    // The locale line shows that the encoding and the modifier of de_AT.UTF-8@euro are dropped and
    // the underscore becomes a space.
    const std::regex banner (
        "\r\n"
        + line + "\r\n"
        "Version:  Kestrin v3\\.7\\.0 build 20180422 \\(" + bits + "\\)\r\n"
        "Date:     [1-9][0-9]? (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-9]{4}\r\n"
        "Time:     (1?[0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]\r\n"
        "Locale:   de AT\r\n"
        "System:   (64bit|32bit) [^\r\n]* [0-9]+mhz \\([1-9][0-9]* cpu\\) ([0-9]+)MB\r\n"
        "OS:       Linux\r\n"
        + line + "\r\n"
        "\r\n"
        "Kestrin> Global: Allocating console\\.\\.\\.\r\n"
        "Kestrin> Global: Setting up crash handler\\.\\.\\.\r\n"
        "Kestrin> Global: Refresh programs from folders\\.\\.\\.\r\n"
        "Kestrin> Parsing " + regexEscaped (bankPath) + "\r\n"
        "Kestrin> Plugin: Opening plugin\\.\\.\\.\r\n"
        "Kestrin> Plugin: Setting program 0 loading from " + regexEscaped (programPath) + "\r\n"
        "Kestrin> Loading program from file " + regexEscaped (programPath) + "\\.\\.\\.\r\n");

    // A locale that the user has set but that need not be installed, and a
    // host that runs in the C locale: the banner reads the first and leaves
    // the second alone.
    const ScopedEnvironment userLocale ("LC_ALL", "de_AT.UTF-8@euro");
    // Copied at once, since the next setlocale call may overwrite the string it returned.
    const std::string hostLocale = std::setlocale (LC_ALL, nullptr);
    std::setlocale (LC_ALL, "C");

    const auto before = testsupport::readLog().length();
    std::unique_ptr<juce::AudioProcessor> instance (createPluginFilter());
    const auto logged = testsupport::logSince (before).toStdString();

    EXPECT_STREQ (std::setlocale (LC_ALL, nullptr), "C");
    // Put back before the ASSERT below, which could leave the test early and pass the C locale on
    // to later tests.
    std::setlocale (LC_ALL, hostLocale.c_str());

    std::smatch found;
    // regex_match has to cover the whole text, so an extra line or a changed order fails as well.
    ASSERT_TRUE (std::regex_match (logged, found, banner)) << logged;

    // Megabytes of physical memory, computed here another way.
    const auto megabytes = (long long) sysconf (_SC_PHYS_PAGES) * sysconf (_SC_PAGESIZE) / (1024 * 1024);
    EXPECT_NEAR (std::stoll (found[4].str()), megabytes, 1.0);

    // A 64-bit process needs a 64-bit system. A 32-bit one can run on either, so nothing is
    // claimed for it.
    if (sizeof (void*) == 8)
    {
        EXPECT_EQ (found[3].str(), "64bit");
    }

    ASSERT_NE (dynamic_cast<Kestrin*> (instance.get()), nullptr);
    EXPECT_EQ (dynamic_cast<Kestrin*> (instance.get())->currentProgram, 0);
}

TEST (PluginCreation, EveryCreationWritesItsOwnBanner)
{
    const auto before = testsupport::readLog().length();
    {
        std::unique_ptr<juce::AudioProcessor> a (createPluginFilter());
        std::unique_ptr<juce::AudioProcessor> b (createPluginFilter());
    }
    const auto logged = testsupport::logSince (before);
    // The banner has a line of 60 signs at both ends. Including the Version text counts only the
    // upper one, hence once per instance.
    EXPECT_EQ (countOf (logged, "\r\n" + juce::String::repeatedString ("=", 60) + "\r\nVersion:  Kestrin v3.7.0"), 2);
    EXPECT_EQ (countOf (logged, "Kestrin> Global: Setting up crash handler...\r\n"), 2);
    EXPECT_EQ (countOf (logged, "Kestrin> Plugin: Closing plugin...\r\n"), 2);
}

//==============================================================================
TEST (CrashReportDeathTest, CrashAfterCreationGoesToTheLogAndStandardError)
{
    const auto home = folderSharedWithChild ("KESTRIN_TEST_CRASH_HOME");

    // The process must still die of SIGSEGV after the report is written, so the handler may not
    // swallow the signal. The $ makes the report the last output.
    EXPECT_EXIT ({ createInstanceIn (home); crashNow(); },
                 ::testing::KilledBySignal (SIGSEGV),
                 "\r\nKestrin> Crash detected:\r\n0: [^\r\n]+]\r\n.*]\r\n\r\n$");

    unsetenv ("KESTRIN_TEST_CRASH_HOME");

    // Two instances were created, but the report is written once.
    const auto log = logFileUnder (home).loadFileAsString();
    EXPECT_EQ (countOf (log, "Kestrin> Crash detected:"), 1);

    const auto report = log.fromFirstOccurrenceOf ("\r\nKestrin> Crash detected:\r\n", false, false);
    ASSERT_TRUE (report.endsWith ("\r\n\r\n")) << log;

    // Trimming removes the blank line at the end, so what remains is one line per frame, numbered
    // from 0.
    const auto frames = juce::StringArray::fromLines (report.trimEnd());
    ASSERT_GE (frames.size(), 3) << report;
    for (int i = 0; i < frames.size(); ++i)
        EXPECT_TRUE (frames[i].startsWith (juce::String (i) + ": ") && frames[i].endsWith ("]")) << frames[i];
    // Either name will do, since a frame may show just the program that the function belongs to.
    EXPECT_TRUE (report.contains ("crashNow") || report.contains ("kestrin_processor_tests")) << report;
}

TEST (CrashReportDeathTest, TheHandlerThatWasThereBeforeStillRuns)
{
    const auto home = folderSharedWithChild ("KESTRIN_TEST_CHAIN_HOME");

    // The host's handler is installed before the plugin's, so the plugin's runs first and has to
    // pass the signal on. The pattern fixes that order, and exit code 3 can only come from
    // hostCrashHandler. Signal 11 is SIGSEGV on Linux.
    EXPECT_EXIT (
        {
            struct sigaction host {};
            host.sa_sigaction = hostCrashHandler;
            host.sa_flags = SA_SIGINFO;
            sigemptyset (&host.sa_mask);
            sigaction (SIGSEGV, &host, nullptr);

            createInstanceIn (home);
            crashNow();
        },
        ::testing::ExitedWithCode (3),
        "\r\nKestrin> Crash detected:\r\n0: .*\r\n\r\nhost handler saw signal 11\n$");

    unsetenv ("KESTRIN_TEST_CHAIN_HOME");
    EXPECT_EQ (countOf (logFileUnder (home).loadFileAsString(), "Kestrin> Crash detected:\r\n"), 1);
}

TEST (CrashReportDeathTest, UnwritableLogSendsTheReasonToStandardErrorOnly)
{
    const auto home = folderSharedWithChild ("KESTRIN_TEST_PLAIN_HOME");
    home.getParentDirectory().createDirectory();
    // With a file in place of the home folder, opening a log below it fails with ENOTDIR, which is
    // error 20 on Linux. The reason then stands where the frames would be.
    home.replaceWithText ("a plain file where the home folder should be");

    EXPECT_EXIT ({ createInstanceIn (home); crashNow(); },
                 ::testing::KilledBySignal (SIGSEGV),
                 "\r\nKestrin> Crash detected: cannot write stacktrace file - Not a directory \\(20\\)\r\n\r\n$");

    unsetenv ("KESTRIN_TEST_PLAIN_HOME");
    EXPECT_TRUE (home.existsAsFile());
}

TEST (CrashReportDeathTest, RemovingPutsTheEarlierHandlersBack)
{
    // Installing twice checks that the second call does not save handleCrash as the earlier
    // handler, because removal would then put it back. The digits stand for: ours while installed,
    // the host's on SIGBUS after removal, and the default on SIGSEGV. _Exit does not flush
    // streams, hence the fflush before it.
    EXPECT_EXIT (
        {
            struct sigaction host {};
            host.sa_sigaction = hostCrashHandler;
            host.sa_flags = SA_SIGINFO;
            sigemptyset (&host.sa_mask);
            sigaction (SIGBUS, &host, nullptr);

            installCrashHandler();
            installCrashHandler();

            struct sigaction current {};
            sigaction (SIGBUS, nullptr, &current);
            const bool oursWhileInstalled = current.sa_sigaction == handleCrash;

            removeCrashHandler();
            sigaction (SIGBUS, nullptr, &current);
            const bool hostsAgain = current.sa_sigaction == hostCrashHandler;
            sigaction (SIGSEGV, nullptr, &current);
            const bool defaultAgain = current.sa_handler == SIG_DFL;

            std::fprintf (stderr, "%d%d%d", oursWhileInstalled, hostsAgain, defaultAgain);
            std::fflush (stderr);
            std::_Exit (0);
        },
        ::testing::ExitedWithCode (0), "111$");
}
