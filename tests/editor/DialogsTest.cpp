// The dialog seam's answer file, which tests that load the built plug-in
// into a host process answer its dialogs with.
#include "Dialogs.h"
#include "TestSupport.h"
#include "XServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace
{
    // Sets the answer-file variable for the scope.
    struct AnswerFile
    {
        // With create false the variable names a path where no file exists, which is how the
        // missing-file case is set up.
        explicit AnswerFile (const juce::String& content, bool create = true)
            : file (testsupport::temporaryHome().getChildFile ("dialog-answers.txt"))
        {
            // A file left by an earlier run must not stand in for the missing one when create is
            // false.
            file.deleteFile();
            if (create)
                file.replaceWithText (content);
            setenv (dialogs::answerFileVariable, file.getFullPathName().toRawUTF8(), 1);
        }

        // The variable is removed, not put back to an earlier value, and every instance uses the
        // same file name, so two of them must not overlap.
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
        // Stays empty if the callback never runs, which keeps that apart from a cancelled chooser,
        // whose callback delivers an empty juce::File.
        std::optional<juce::File> answer;
        // The returned handle has to live until the messages are dispatched, because destroying it
        // drops the answer.
        auto dialog = dialogs::chooseFile ({ dialogs::FileMode::open, "Test chooser", {}, "*.kpf" },
                                           [&] (const juce::File& chosen) { answer = chosen; });
        EXPECT_FALSE (answer.has_value());   // never inside the call
        testsupport::dispatchPendingMessages();
        return answer;
    }

    // Works like chooserAnswer(): no value means the callback never ran, false means it ran and
    // reported cancel.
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
    // The space in the name checks that a path is taken up to the end of its line.
    const auto chosen = testsupport::temporaryHome().getChildFile ("a sound.wav");
    // 71,680 characters. They follow a valid file line, so the empty result in that case comes
    // from the size and not from the content.
    const auto big = juce::String::repeatedString ("x", 70 * 1024);

    struct Case
    {
        const char* name;
        juce::String content;
        bool create;
        juce::File file;   // what the chooser returns
        bool ok;           // what the box returns
    };

    // The relative path row also shows that the confirm word is case-sensitive: "confirm ok" in
    // the first row gives true, "confirm OK" gives false.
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
        // The log keeps growing from case to case, so its length is noted here and only the text
        // added after it is searched.
        const int logBefore = testsupport::readLog().length();

        const auto file = chooserAnswer();
        // Ends the test before an empty optional could be dereferenced.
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

TEST (DialogSeam, AnswersInThisProcessComeFirstAndADestroyedDialogIsNeverAnswered)
{
    // The file says OK while the function below says cancel, so a false result proves which of the
    // two was asked.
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
    // Destroyed before the loop runs. The count staying at 1 shows that the answering function is
    // not consulted until delivery.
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

    // An inherited variable would have the dialogs answered from a file instead of shown.
    unsetenv (dialogs::answerFileVariable);
    auto& modal = *juce::ModalComponentManager::getInstance();
    // Shared by the box and the chooser below, and must remain false through both.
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

    // The owner went out of scope above, and the loop runs once more before the modal count is
    // checked.
    testsupport::dispatchPendingMessages();
    EXPECT_EQ (modal.getNumModalComponents(), 0);
    EXPECT_FALSE (called);

    {
        auto chooser = dialogs::chooseFile ({ dialogs::FileMode::save, "Kestrin - Save New Program", {}, "*.kpf" },
                                            [&] (const juce::File&) { called = true; });
        testsupport::dispatchPendingMessages();
        // A platform dialog need not appear among JUCE's modal components, so the count is checked
        // only for JUCE's own chooser.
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
    // Handed straight to the window, so the test does not depend on keyboard focus.
    shown->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    testsupport::dispatchPendingMessages();
    EXPECT_EQ (answer, std::optional<bool> (true));
    // The box is still in scope, so it was the answer that hid the window, not the destruction of
    // its owner.
    EXPECT_FALSE (shown->isShowing());   // answered boxes go away
}
