// The dialog seam's answer file, which tests that load the built plug-in
// into a host process answer its dialogs with.
#include "Dialogs.h"
#include "TestSupport.h"
#include "XServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    // Sets the answer-file variable for the scope.
    struct AnswerFile
    {
        // The old file goes first, so that with create false the variable names a path where
        // nothing exists, which is a different case from an unset variable. Instances share the
        // one variable and must not overlap: the destructor unsets it and does not bring back an
        // earlier value.
        explicit AnswerFile (const juce::String& content, bool create = true)
            : file (testsupport::temporaryHome().getChildFile ("dialog-answers.txt"))
        {
            file.deleteFile();
            if (create)
                file.replaceWithText (content);
            setenv (dialogs::answerFileVariable, file.getFullPathName().toRawUTF8(), 1);
        }

        ~AnswerFile()
        {
            unsetenv (dialogs::answerFileVariable);
            file.deleteFile();
        }

        juce::File file;
    };

    // The file a chooser returns, once the message loop has delivered it.
    std::optional<juce::File> chooserAnswer()
    {
        // Declared before the dialog, so it is destroyed after it and the callback never writes to
        // a dead variable. The dialog needs a name of its own: a temporary would be destroyed at
        // once, and a destroyed dialog gives no answer.
        std::optional<juce::File> answer;
        auto dialog = dialogs::chooseFile ({ dialogs::FileMode::open, "Test chooser", {}, "*.kpf" },
                                           [&] (const juce::File& chosen) { answer = chosen; });
        EXPECT_FALSE (answer.has_value());   // never inside the call
        testsupport::dispatchPendingMessages();
        // An empty optional means that the callback never ran; an optional that holds an empty
        // juce::File means that the chooser was cancelled.
        return answer;
    }

    // Works as chooserAnswer does, for the OK/Cancel box: false is a cancel, an empty optional is
    // no answer at all.
    std::optional<bool> boxAnswer()
    {
        std::optional<bool> answer;
        auto dialog = dialogs::askOkCancel ({ "Test box", "Really?" }, [&] (bool ok) { answer = ok; });
        testsupport::dispatchPendingMessages();
        return answer;
    }
}

TEST (DialogSeam, TheAnswerFileChoosesWhatADialogReturns)
{
    const auto chosen = testsupport::temporaryHome().getChildFile ("a sound.wav");
    // 71,680 characters, put after a valid file line in the last case, so that the cancel expected
    // there comes from the size and not from a missing answer.
    const auto big = juce::String::repeatedString ("x", 70 * 1024);

    struct Case
    {
        const char* name;
        juce::String content;
        bool create;
        juce::File file;   // what the chooser returns
        bool ok;           // what the box returns
    };

    // The two lines may come in either order. In the CR LF case a carriage return left on the path
    // would make it differ from the chosen file. The relative path case also writes "confirm OK"
    // and expects false, so the word counts in lower case only. A missing answer file still
    // answers, with cancel for both dialogs.
    const Case cases[] = {
        { "a file and OK", "confirm ok\nfile " + chosen.getFullPathName() + "\n", true, chosen, true },
        { "CR LF lines, cancel", "file " + chosen.getFullPathName() + "\r\nconfirm cancel\r\n", true, chosen, false },
        { "a relative path cancels", "file sounds/a.wav\nconfirm OK\n", true, juce::File(), false },
        { "no lines for either", "something else\n", true, juce::File(), false },
        { "an answer file that is not there", "", false, juce::File(), false },
        { "an answer file too large to be one", "file " + chosen.getFullPathName() + "\n" + big, true, juce::File(), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const AnswerFile answers (c.content, c.create);
        // The log grows from case to case; cutting it at this length keeps a line of an earlier
        // case from satisfying the checks below.
        const int logBefore = testsupport::readLog().length();

        const auto file = chooserAnswer();
        ASSERT_TRUE (file.has_value());
        EXPECT_EQ (*file, c.file);

        const auto ok = boxAnswer();
        ASSERT_TRUE (ok.has_value());
        EXPECT_EQ (*ok, c.ok);

        // An answer that no user gave is written down.
        const auto log = testsupport::readLog().substring (logBefore);
        EXPECT_TRUE (log.contains ("Kestrin> Plugin: Dialog \"Test chooser\" answered from " + answers.file.getFullPathName()))
            << log;
        EXPECT_TRUE (log.contains ("Kestrin> Plugin: Dialog \"Test box\" answered from ")) << log;
    }
}

TEST (DialogSeam, AnAnswerFileThatIsNoRegularFileIsNeverWaitedOn)
{
    // A FIFO: opening it to read waits until something opens it to write.
    const auto fifo = testsupport::temporaryHome().getChildFile ("dialog-answers.fifo");
    // mkfifo fails when the path exists, so one left by an earlier run has to go first.
    fifo.deleteFile();
    ASSERT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    setenv (dialogs::answerFileVariable, fifo.getFullPathName().toRawUTF8(), 1);

    // Should the dialogs wait on it, a writer comes after two seconds and
    // lets them go on, so that the test fails instead of waiting for ever.
    std::atomic<bool> returned { false }, hadToWrite { false };
    // The thread uses locals by reference and must be joined before they go. No ASSERT may stand
    // between here and the join: it would return from the test and destroy a joinable thread,
    // which ends the whole process.
    std::thread writer ([&]
    {
        const auto start = std::chrono::steady_clock::now();

        while (! returned)
        {
            if (std::chrono::steady_clock::now() - start > std::chrono::seconds (2))
            {
                // Opened without blocking, a FIFO accepts a writer only while something has it
                // open for reading, and fails otherwise. A valid descriptor therefore proves that
                // a dialog is at the FIFO after two seconds; closing it gives that reader its end
                // of file.
                const int fd = ::open (fifo.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);

                if (fd >= 0)
                {
                    hadToWrite = true;
                    ::close (fd);
                }
            }

            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
    });

    const int logBefore = testsupport::readLog().length();
    const auto file = chooserAnswer();
    const auto ok = boxAnswer();
    // Has to come before the join, since the writer's loop ends on nothing else.
    returned = true;
    writer.join();

    EXPECT_FALSE (hadToWrite) << "a dialog waited on the FIFO";
    // EXPECT and not ASSERT, so that a failure still reaches the clean-up at the end, which no
    // destructor does here.
    EXPECT_EQ (file, std::optional<juce::File> (juce::File()));
    EXPECT_EQ (ok, std::optional<bool> (false));
    const auto log = testsupport::readLog().substring (logBefore);
    EXPECT_TRUE (log.contains ("Kestrin> Plugin: Dialog \"Test chooser\" answered from " + fifo.getFullPathName() + ": cancel"))
        << log;

    unsetenv (dialogs::answerFileVariable);
    fifo.deleteFile();
}

TEST (DialogSeam, ASaveAnsweredFromTheFileAsksBeforeReplacingAFile)
{
    const auto existing = testsupport::temporaryHome().getChildFile ("answered-save.kpf");
    const auto fresh = testsupport::temporaryHome().getChildFile ("answered-new.kpf");
    // The first file has to exist and the second must not: whether a save asks depends on that.
    ASSERT_TRUE (existing.replaceWithText ("the old program"));
    fresh.deleteFile();

    struct Case
    {
        const char* name;
        dialogs::FileMode mode;
        juce::String content;
        juce::File answer;
        bool asked;
    };

    // A save onto an existing file takes two answers, the file and the confirmation. With no
    // confirm line the second counts as cancel, and the chooser then returns an empty file
    // although a path was given. A new file, or opening an existing one, needs no confirmation.
    const Case cases[] = {
        { "no confirm line", dialogs::FileMode::save, "file " + existing.getFullPathName() + "\n", juce::File(), true },
        { "confirm cancel", dialogs::FileMode::save, "file " + existing.getFullPathName() + "\nconfirm cancel\n", juce::File(), true },
        { "confirm ok", dialogs::FileMode::save, "confirm ok\nfile " + existing.getFullPathName() + "\n", existing, true },
        { "a new file", dialogs::FileMode::save, "file " + fresh.getFullPathName() + "\n", fresh, false },
        { "opening", dialogs::FileMode::open, "file " + existing.getFullPathName() + "\n", existing, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const AnswerFile answers (c.content);
        const int logBefore = testsupport::readLog().length();

        std::optional<juce::File> answer;
        auto dialog = dialogs::chooseFile ({ c.mode, "Test save", {}, "*.kpf" },
                                           [&] (const juce::File& chosen) { answer = chosen; });
        EXPECT_FALSE (answer.has_value());
        // This one dispatch has to carry the chooser's answer and, where it is asked, the question
        // about replacing.
        testsupport::dispatchPendingMessages();

        ASSERT_TRUE (answer.has_value());
        EXPECT_EQ (*answer, c.answer);

        const auto log = testsupport::readLog().substring (logBefore);
        // The question is recognised by a log line that has just ok or cancel after the answer
        // file's path. A line that goes on with anything else does not count as asked.
        const juce::String prefix = "Kestrin> Plugin: Dialog \"Test save\" answered from " + answers.file.getFullPathName() + ": ";
        EXPECT_EQ (log.contains (prefix + "ok\r\n") || log.contains (prefix + "cancel\r\n"), c.asked) << log;
    }

    // Even the confirmed save leaves the content alone: the dialog only returns the path, and
    // writing is up to its caller.
    EXPECT_EQ (existing.loadFileAsString(), "the old program");
}

TEST (DialogSeam, AnswersInThisProcessComeFirstAndADestroyedDialogIsNeverAnswered)
{
    // The file says ok and the function below says false, so the result shows which of the two
    // answered.
    const AnswerFile fromFile ("confirm ok\n");
    int asked = 0;
    const dialogs::ScopedAnswers answers ({ nullptr, [&] (const dialogs::OkCancelRequest& request)
    {
        ++asked;
        EXPECT_EQ (request.title, "Test box");
        return false;
    } });

    EXPECT_EQ (boxAnswer(), std::optional<bool> (false));
    EXPECT_EQ (asked, 1);

    bool called = false;
    auto dialog = dialogs::askOkCancel ({ "Test box", "Really?" }, [&] (bool) { called = true; });
    // Destroyed before the messages are dispatched: neither the callback nor the answering
    // function may run, so the count stays at 1.
    dialog.reset();
    testsupport::dispatchPendingMessages();
    EXPECT_FALSE (called);
    EXPECT_EQ (asked, 1);

    // No function for the kind of dialog: cancelled.
    EXPECT_EQ (chooserAnswer(), std::optional<juce::File> (juce::File()));
}

TEST (DialogSeam, TheFrameworksDialogsCloseWithTheirOwnerAndNeverAnswerLate)
{
    if (! testsupport::prepareXServer() || juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "no X server (run under xvfb-run)";

    // With the variable set, the answer file would reply and no window would open.
    unsetenv (dialogs::answerFileVariable);
    auto& modal = *juce::ModalComponentManager::getInstance();
    bool called = false;

    {
        auto box = dialogs::askOkCancel ({ "Reset Program", "Reset all values?" }, [&] (bool) { called = true; });
        testsupport::dispatchPendingMessages();

        ASSERT_EQ (modal.getNumModalComponents(), 1);
        auto* shown = dynamic_cast<juce::AlertWindow*> (modal.getModalComponent (0));
        ASSERT_NE (shown, nullptr);
        EXPECT_EQ (shown->getName(), "Reset Program");
        EXPECT_EQ (shown->getAlertType(), juce::MessageBoxIconType::QuestionIcon);
        EXPECT_TRUE (shown->isShowing());
    }

    // The box was destroyed at the end of the block. Dispatching now lets its window go and would
    // also deliver a late answer, if one were still queued.
    testsupport::dispatchPendingMessages();
    EXPECT_EQ (modal.getNumModalComponents(), 0);
    EXPECT_FALSE (called);

    {
        auto chooser = dialogs::chooseFile ({ dialogs::FileMode::save, "Kestrin - Save New Program", {}, "*.kpf" },
                                            [&] (const juce::File&) { called = true; });
        testsupport::dispatchPendingMessages();
        // A platform chooser is not one of the framework's modal components, so they are counted
        // only when the framework shows its own.
        if (! juce::FileChooser::isPlatformDialogAvailable())
        {
            EXPECT_EQ (modal.getNumModalComponents(), 1);   // the framework's own chooser
        }
    }

    testsupport::dispatchPendingMessages();
    EXPECT_EQ (modal.getNumModalComponents(), 0);
    EXPECT_FALSE (called);

    // Answered by the user: Return is OK.
    std::optional<bool> answer;
    auto box = dialogs::askOkCancel ({ "Reset Program", "Reset all values?" }, [&] (bool ok) { answer = ok; });
    testsupport::dispatchPendingMessages();
    ASSERT_EQ (modal.getNumModalComponents(), 1);
    auto* shown = modal.getModalComponent (0);
    // The key goes straight to the component, so the test does not depend on the window having the
    // keyboard focus.
    shown->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    testsupport::dispatchPendingMessages();
    EXPECT_EQ (answer, std::optional<bool> (true));
    EXPECT_FALSE (shown->isShowing());   // answered boxes go away
}
