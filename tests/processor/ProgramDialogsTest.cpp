// The Open and Save dialogs: what they ask, what they write and load.
#include "BankLibrary.h"
#include "Kestrin.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
    // Stands in for the user while it lives and keeps each request for later checks. The handler
    // captures this, so an Answered must stay where it was built. Only file dialogs get an answer
    // here; the OK/Cancel handler is null.
    struct Answered
    {
        // Every file dialog answers `file`.
        explicit Answered (juce::File answer)
            : file (std::move (answer)),
              answers ({ [this] (const dialogs::FileRequest& request) { asked.push_back (request); return file; }, nullptr })
        {
        }

        juce::File file;
        std::vector<dialogs::FileRequest> asked;
        // Declared last on purpose: members are destroyed in reverse order, so the handler is gone
        // before the file and the list that it uses.
        dialogs::ScopedAnswers answers;
    };

    // Gives an empty folder at every call, so files from an earlier run cannot satisfy an
    // existence check or spoil a count. Each test needs a name of its own, since a second call
    // with the same name deletes the first one's files.
    juce::File folder (const juce::String& name)
    {
        auto f = testsupport::temporaryHome().getChildFile ("program-dialogs").getChildFile (name);
        f.deleteRecursively();
        f.createDirectory();
        return f;
    }

    void fillDistinct (ProgramData& program)
    {
        // Writes into the raw bytes, one in every 4099, so that the marks spread over the whole
        // struct whatever its fields are. The values are cut to eight bits: offset 0 gets 1,
        // offset 4099 gets 28694 mod 256 = 22, and each further mark is 21 higher, wrapping at
        // 256.
        auto* bytes = reinterpret_cast<unsigned char*> (&program);
        for (size_t i = 0; i < sizeof (ProgramData); i += 4099)
            bytes[i] = (unsigned char) (i * 7 + 1);
        // Set after the loop, so that no mark can overwrite it.
        program.gain = 77;
    }

    // The argument is the log's length in characters, taken before the step under test; what comes
    // back is the text added since then.
    juce::String logSince (int before) { return testsupport::readLog().substring (before); }
}

TEST (ProgramDialogs, SaveThenOpenGivesTheSameProgramBytes)
{
    const auto place = folder ("round-trip");
    auto saver = std::make_unique<Kestrin>();
    fillDistinct (saver->program);

    {
        // The user types a name without the extension.
        Answered save (place.getChildFile ("Bright Pad"));
        saver->saveProgramDialog();
        // Handles whatever the dialog has posted to the message queue, so that the checks below
        // see the finished save.
        testsupport::dispatchPendingMessages();

        // Has to stop the test on failure, because the next lines index the first request.
        ASSERT_EQ (save.asked.size(), 1u);
        EXPECT_EQ (save.asked[0].mode, dialogs::FileMode::save);
        EXPECT_EQ (save.asked[0].title, "Kestrin - Save New Program");
        EXPECT_EQ (save.asked[0].start, testsupport::applicationDataFolder().getChildFile ("Banks"));
        EXPECT_EQ (save.asked[0].patterns, "*.kpf");
    }

    const auto saved = place.getChildFile ("Bright Pad.kpf");
    ASSERT_TRUE (saved.existsAsFile());
    EXPECT_FALSE (place.getChildFile ("Bright Pad").exists());

    // A second instance, so that equal bytes at the end can only have come through the file.
    auto opener = std::make_unique<Kestrin>();
    opener->currentProgram = -1;
    {
        Answered open (saved);
        opener->openProgramDialog();
        testsupport::dispatchPendingMessages();

        ASSERT_EQ (open.asked.size(), 1u);
        EXPECT_EQ (open.asked[0].mode, dialogs::FileMode::open);
        EXPECT_EQ (open.asked[0].title, "Kestrin - Read Program");
        EXPECT_EQ (open.asked[0].patterns, "*.kpf");
        EXPECT_EQ (open.asked[0].start, juce::File());   // no current program: the default place
    }

    // Compares the whole struct, so a field that the file format drops or changes shows up without
    // being named here.
    EXPECT_EQ (std::memcmp (&opener->program, &saver->program, sizeof (ProgramData)), 0);
    // The name shown is the file's name without its extension; the test sets no such name itself.
    EXPECT_EQ (opener->getProgramDisplayName (opener->currentProgram), "Bright Pad");
}

TEST (ProgramDialogs, SaveMakesSureOfTheProgramExtension)
{
    const auto place = folder ("extensions");
    auto k = std::make_unique<Kestrin>();

    // Only .kpf counts as the extension, in either case. "Pad.v2" therefore keeps its ".v2" and
    // gains ".kpf", while "Loud.KPF" is recognised and written in lower case.
    struct Case { const char* typed; const char* written; };
    for (const Case c : { Case { "Lead.kpf", "Lead.kpf" }, Case { "Lead2", "Lead2.kpf" },
                          Case { "Pad.v2", "Pad.v2.kpf" }, Case { "Loud.KPF", "Loud.kpf" } })
    {
        SCOPED_TRACE (c.typed);
        Answered save (place.getChildFile (c.typed));
        k->saveProgramDialog();
        testsupport::dispatchPendingMessages();
        EXPECT_TRUE (place.getChildFile (c.written).existsAsFile());
    }

    juce::Array<juce::File> written;
    place.findChildFiles (written, juce::File::findFilesAndDirectories, false);
    // One entry for each of the four cases. Hidden files and folders are counted too, so a
    // leftover under any name would raise the number.
    EXPECT_EQ (written.size(), 4);   // no temporary file left behind
}

TEST (ProgramDialogs, ANameTypedWithoutTheExtensionAsksBeforeReplacingItsProgramFile)
{
    const auto place = folder ("replace");
    const auto existing = place.getChildFile ("Bass.kpf");
    ASSERT_TRUE (existing.replaceWithText ("the old program"));
    auto k = std::make_unique<Kestrin>();

    // The refusal has to come first: once the file is replaced, the old text is gone and the
    // second round could not tell the two results apart.
    for (const bool replace : { false, true })
    {
        SCOPED_TRACE (replace ? "replace" : "keep");
        std::vector<dialogs::OkCancelRequest> asked;
        const dialogs::ScopedAnswers answers ({ [&] (const dialogs::FileRequest&) { return place.getChildFile ("Bass"); },
                                                [&] (const dialogs::OkCancelRequest& request)
                                                {
                                                    asked.push_back (request);
                                                    return replace;
                                                } });
        k->saveProgramDialog();
        testsupport::dispatchPendingMessages();

        ASSERT_EQ (asked.size(), 1u);
        EXPECT_EQ (asked[0].title, "Kestrin - Save New Program");
        EXPECT_EQ (asked[0].text, "Replace the program file \"Bass.kpf\"?");
        EXPECT_EQ (existing.loadFileAsString() == "the old program", ! replace);
    }

    // The full name, which the dialog itself asked about, is not asked again.
    int asked = 0;
    // The confirmation handler would refuse, but the count is what matters: it stays 0 only if the
    // question is never put.
    const dialogs::ScopedAnswers answers ({ [&] (const dialogs::FileRequest&) { return existing; },
                                            [&] (const dialogs::OkCancelRequest&) { ++asked; return false; } });
    k->saveProgramDialog();
    testsupport::dispatchPendingMessages();
    EXPECT_EQ (asked, 0);
}

TEST (ProgramDialogs, ASavedFileInABankJoinsTheLibraryAtTheNextRescan)
{
    const auto bank = testsupport::applicationDataFolder().getChildFile ("Banks").getChildFile ("Saved");
    // This bank lies in the application data folder that the library scans, not in a folder of the
    // test's own. Leftovers must go before the rescan, or they would be counted in the number to
    // compare with.
    bank.deleteRecursively();
    ASSERT_TRUE (bank.createDirectory().wasOk());
    BankLibrary::rescan();
    const int before = BankLibrary::getNumPrograms();

    auto k = std::make_unique<Kestrin>();
    Answered save (bank.getChildFile ("Fresh"));
    k->saveProgramDialog();
    testsupport::dispatchPendingMessages();

    EXPECT_EQ (BankLibrary::getNumPrograms(), before);
    // The new file has no place in the library yet, so there is no index that could stand for it.
    EXPECT_EQ (k->currentProgram, -1);

    BankLibrary::rescan();
    EXPECT_EQ (BankLibrary::getNumPrograms(), before + 1);
    EXPECT_GE (BankLibrary::indexOfFile (bank.getChildFile ("Fresh.kpf")), 0);

    // The rescan after the deletion takes the bank out of the library again, so that later tests
    // do not meet its entry.
    bank.deleteRecursively();
    BankLibrary::rescan();
}

namespace
{
    // Saves over a read-only program file through the Save dialog; true when
    // the old file is still there, alone and unchanged.
    bool saveOverReadOnlyKeepsOldFile (bool dropPrivileges)
    {
        // A folder that anybody may write, so that only the file's own mode
        // keeps the old file.
        const auto home = testsupport::temporaryHome();
        const auto place = folder ("read-only");
        // The parents get search permission for everybody, which another user needs to reach the
        // folder at all. The folder itself is writable, and POSIX checks a rename or a deletion
        // against the folder, not the file: replacing the read-only file that way would be
        // permitted, and would be noticed here.
        if (chmod (home.getFullPathName().toRawUTF8(), 0711) != 0
            || chmod (place.getParentDirectory().getFullPathName().toRawUTF8(), 0711) != 0
            || chmod (place.getFullPathName().toRawUTF8(), 0777) != 0)
            return false;

        const auto target = place.getChildFile ("Kept.kpf");
        const juce::String oldContent ("the old program");
        if (! target.replaceWithText (oldContent) || chmod (target.getFullPathName().toRawUTF8(), 0444) != 0)
            return false;

        // Built before the change of user, while the process still has its first rights. The group
        // is changed before the user, because after setuid the process may no longer change its
        // group.
        auto k = std::make_unique<Kestrin>();

        // Permission bits do not bind the superuser: the save then runs as
        // an ordinary user, as a user's host does.
        if (dropPrivileges && (setgid (65534) != 0 || setuid (65534) != 0))
            return false;

        {
            Answered save (target);
            k->saveProgramDialog();
            testsupport::dispatchPendingMessages();
        }

        juce::Array<juce::File> left;
        place.findChildFiles (left, juce::File::findFilesAndDirectories, false);
        // One entry means the old file alone, with no temporary file beside it.
        const bool kept = target.loadFileAsString() == oldContent && left.size() == 1;

        // Makes the file writable again for its owner. After the change of user the process does
        // not own the file, and the call has no effect.
        chmod (target.getFullPathName().toRawUTF8(), 0644);
        return kept;
    }
}

TEST (ProgramDialogs, SavingOverAReadOnlyFileKeepsTheOldFile)
{
    // An ordinary user is already bound by the file's mode, so the save runs in this process,
    // where the log can be read as well.
    if (geteuid() != 0)
    {
        const int logBefore = testsupport::readLog().length();
        EXPECT_TRUE (saveOverReadOnlyKeepsOldFile (false));
        EXPECT_TRUE (logSince (logBefore).contains ("Kestrin> Cannot open write stream for "));
        return;
    }

    // The change of user cannot be undone, so it happens in the child process of a death test and
    // the other tests keep their rights. Exit code 0 means that the old file was kept; a failed
    // preparation gives 1 as well.
    EXPECT_EXIT (std::_Exit (saveOverReadOnlyKeepsOldFile (true) ? 0 : 1), ::testing::ExitedWithCode (0), "");
}

TEST (ProgramDialogs, OpeningAFileThatIsNoProgramFileChangesNothing)
{
    const auto place = folder ("not-programs");
    const auto text = place.getChildFile ("song.txt");
    ASSERT_TRUE (text.replaceWithText ("la la la"));

    auto k = std::make_unique<Kestrin>();
    k->setProgramName ("Before");
    k->currentProgram = -1;
    // A copy by value, taken after the name is set, as the state that both attempts must leave
    // untouched.
    const auto was = std::make_unique<ProgramData> (k->program);
    const int logBefore = testsupport::readLog().length();

    {
        // "song.txt" means "song.kpf", which does not exist.
        Answered open (text);
        k->openProgramDialog();
        testsupport::dispatchPendingMessages();
    }

    const auto wanted = place.getChildFile ("song.kpf");
    // Compares the complete new text, so any further line would fail too. Opening puts .kpf in
    // place of another extension, unlike saving, which adds it after "Pad.v2".
    EXPECT_EQ (logSince (logBefore), "Kestrin> Loading program from file " + wanted.getFullPathName() + "...\r\n"
                                     "Kestrin> Cannot open read stream for " + wanted.getFullPathName() + "\r\n");
    EXPECT_EQ (std::memcmp (&k->program, was.get(), sizeof (ProgramData)), 0);
    EXPECT_EQ (k->getProgramDisplayName (-1), "Before");

    // Cancelled: not a word.
    const int logBeforeCancel = testsupport::readLog().length();
    {
        // An empty file is the answer of a cancelled dialog. The extra parentheses keep the line
        // from being read as a function declaration.
        Answered cancel ((juce::File()));
        k->openProgramDialog();
        testsupport::dispatchPendingMessages();
    }
    EXPECT_EQ (logSince (logBeforeCancel), "");
    EXPECT_EQ (std::memcmp (&k->program, was.get(), sizeof (ProgramData)), 0);
}

TEST (ProgramDialogs, OpenStartsAtTheCurrentProgramOfTheLibrary)
{
    const auto bank = testsupport::applicationDataFolder().getChildFile ("Banks").getChildFile ("Start");
    bank.deleteRecursively();
    ASSERT_TRUE (bank.createDirectory().wasOk());

    auto k = std::make_unique<Kestrin>();
    k->saveProgramFile (bank.getChildFile ("One.kpf"));
    BankLibrary::rescan();
    // Looked up after the rescan, since that is what gives the new file its index.
    const int index = BankLibrary::indexOfFile (bank.getChildFile ("One.kpf"));
    ASSERT_GE (index, 0);
    k->currentProgram = index;

    // Cancels the dialog, as only the request matters here: it must start at the program file
    // itself, not just at its folder.
    Answered open ((juce::File()));
    k->openProgramDialog();
    testsupport::dispatchPendingMessages();
    ASSERT_EQ (open.asked.size(), 1u);
    EXPECT_EQ (open.asked[0].start, bank.getChildFile ("One.kpf"));

    bank.deleteRecursively();
    BankLibrary::rescan();
}

// Here the full name is asked about, unlike in the replace test above, because the answer file
// takes the place of the dialog that would have asked.
TEST (ProgramDialogs, ASaveAnsweredByTheAnswerFileReplacesAProgramFileOnlyWhenConfirmed)
{
    // The answer file, as a test that loads the built plug-in into a host
    // answers the Save dialog; left set, it must not save over a program.
    const auto place = folder ("answer-file");
    const auto existing = place.getChildFile ("Kept.kpf");
    const auto answers = place.getChildFile ("answers.txt");
    auto k = std::make_unique<Kestrin>();

    for (const bool confirmed : { false, true })
    {
        SCOPED_TRACE (confirmed ? "confirm ok" : "no confirm line");
        // Written anew in each round, so that both start from the same old file.
        ASSERT_TRUE (existing.replaceWithText ("the old program"));
        ASSERT_TRUE (answers.replaceWithText ("file " + existing.getFullPathName() + "\n"
                                              + (confirmed ? "confirm ok\n" : "")));
        setenv (dialogs::answerFileVariable, answers.getFullPathName().toRawUTF8(), 1);

        k->saveProgramDialog();
        testsupport::dispatchPendingMessages();
        // Unset before the checks, so that no later dialog in this process is answered from the
        // file.
        unsetenv (dialogs::answerFileVariable);

        EXPECT_EQ (existing.loadFileAsString() == "the old program", ! confirmed);
        // The old text has 15 characters, so a size above 1000 shows that a program was written
        // and not merely that the text is gone.
        EXPECT_EQ (existing.getSize() > 1000, confirmed);   // a program file in its place
    }
}
