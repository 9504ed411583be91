// The dialog seam: answers from a test, from an answer file, "cancelled"
// without a display, or the framework's own dialogs.
#include "Dialogs.h"

#include "Log.h"

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dialogs
{
    namespace
    {
        void log (const juce::String& text)
        {
            logMessage (juce::String (logPrefix) + text);
        }

        // Message thread only, like every dialog.
        std::unique_ptr<Answers> testAnswers;

        // Compared with the file's size before anything is read. A larger file is left unread,
        // which leaves the value empty and so cancels the dialog.
        constexpr juce::int64 maxAnswerFileBytes = 64 * 1024;

        // One answer, delivered through the message loop unless the dialog
        // has been destroyed by then.
        class AnsweredDialog : public Dialog
        {
        public:
            // The answer is only queued here, so the caller has the returned Dialog in hand before
            // it comes. `deliver` moves into the queued message and no longer depends on this
            // object.
            explicit AnsweredDialog (std::function<void()> deliver)
            {
                juce::MessageManager::callAsync ([open = std::weak_ptr<bool> (alive), deliver = std::move (deliver)]
                {
                    // The token belongs to the dialog, and the message holds it only weakly. Once
                    // the dialog is destroyed, lock() gives null and the queued message does
                    // nothing. Since `deliver` lives in the message, the answer itself may destroy
                    // the dialog.
                    if (const auto stillOpen = open.lock())
                        deliver();
                });
            }

        private:
            std::shared_ptr<bool> alive = std::make_shared<bool> (true);
        };

        class FileChooserDialog : public Dialog
        {
        public:
            FileChooserDialog (const FileRequest& request, std::function<void (const juce::File&)> answer)
                : chooser (request.title, request.start, request.patterns)
            {
                using Browser = juce::FileBrowserComponent;
                // Only files can be picked, one at a time. Saving adds the question before an
                // existing file is overwritten.
                const int flags = Browser::canSelectFiles
                                  | (request.mode == FileMode::save ? Browser::saveMode | Browser::warnAboutOverwriting
                                                                    : Browser::openMode);

                chooser.launchAsync (flags, [open = std::weak_ptr<bool> (alive), answer = std::move (answer)]
                                            (const juce::FileChooser& finished)
                {
                    // A cancelled chooser has an empty result, so the empty File reaches `answer`
                    // without a separate branch.
                    if (const auto stillOpen = open.lock())
                        answer (finished.getResult());
                });
            }

        private:
            std::shared_ptr<bool> alive = std::make_shared<bool> (true);
            // Destroyed first: closing the chooser never calls back.
            juce::FileChooser chooser;
        };

        class OkCancelDialog : public Dialog
        {
        public:
            // The look-and-feel hands over a new window, which the unique_ptr then owns. The empty
            // string stands in the place of a third button, and 2 is the number of buttons. The
            // `false` at the end of enterModalState keeps the framework from deleting the window
            // as well.
            OkCancelDialog (const OkCancelRequest& request, std::function<void (bool)> answer)
                : window (juce::LookAndFeel::getDefaultLookAndFeel()
                              .createAlertWindow (request.title, request.text, TRANS ("OK"), TRANS ("Cancel"), {},
                                                  juce::MessageBoxIconType::QuestionIcon, 2, nullptr))
            {
                // Two buttons: the first returns 1, the second 0. The box is
                // ours, not the framework's to delete: hide it once answered.
                window->enterModalState (true, juce::ModalCallbackFunction::create (
                    [open = std::weak_ptr<bool> (alive), shown = window.get(), answer = std::move (answer)] (int result)
                    {
                        // `shown` is a raw pointer and valid only while the dialog lives, so the
                        // token is tested before the window is touched.
                        if (const auto stillOpen = open.lock())
                        {
                            // Hiding comes before the answer, because the answer may destroy this
                            // dialog and the window with it.
                            shown->setVisible (false);
                            answer (result == 1);
                        }
                    }), false);
            }

            ~OkCancelDialog() override
            {
                // The framework reports a box that goes away as cancelled,
                // later: the token is gone by then, and nothing is called.
                alive.reset();
                window->exitModalState (0);
            }

        private:
            std::shared_ptr<bool> alive = std::make_shared<bool> (true);
            std::unique_ptr<juce::AlertWindow> window;
        };

        // Asked after the test answers and the answer file, so both of these also work without a
        // screen.
        bool hasDisplay()
        {
            return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
        }

        // The text of the answer file, or nothing. Only a regular file is
        // read, and it is opened without waiting: the variable may name a
        // FIFO (whose open waits for a writer) or a device (whose reads may
        // never end), and the host's message thread must not wait on either.
        // The type is checked on the opened file itself, so a file swapped
        // for something else after a look at its name is not read.
        std::optional<juce::String> readAnswerFile (const juce::String& path)
        {
            const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);

            if (fd < 0)
                return std::nullopt;

            std::optional<juce::String> text;
            struct stat info {};

            if (::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && info.st_size <= maxAnswerFileBytes)
            {
                // One byte more than allowed, to see a file that grew since.
                std::vector<char> bytes ((std::size_t) maxAnswerFileBytes + 1);
                std::size_t size = 0;
                bool failed = false;

                while (size < bytes.size())
                {
                    const auto got = ::read (fd, bytes.data() + size, bytes.size() - size);

                    if (got == 0)
                        break;

                    if (got < 0)
                    {
                        if (errno == EINTR)
                            continue;

                        failed = true;
                        break;
                    }

                    size += (std::size_t) got;
                }

                if (! failed && size <= (std::size_t) maxAnswerFileBytes)
                    text = juce::String::createStringFromData (bytes.data(), (int) size);
            }

            ::close (fd);
            return text;
        }

        // The `key` line of the answer file, if the variable names a file.
        std::optional<juce::String> answerFileLine (const juce::String& key, const juce::String& title)
        {
            const char* const name = std::getenv (answerFileVariable);

            if (name == nullptr || *name == 0)
                return std::nullopt;

            const juce::String path = juce::String::fromUTF8 (name);
            juce::String value;

            if (juce::File::isAbsolutePath (path))
            {
                if (const auto text = readAnswerFile (path))
                {
                    juce::StringArray lines;
                    lines.addLines (*text);

                    for (const auto& line : lines)
                        if (line.upToFirstOccurrenceOf (" ", false, false) == key)
                        {
                            value = line.fromFirstOccurrenceOf (" ", false, false).trim();
                            break;
                        }
                }
            }

            log ("Plugin: Dialog \"" + title + "\" answered from " + path + ": "
                 + (value.isNotEmpty() ? value : juce::String ("cancel")));
            return value;
        }

        // The path is tested first because the File constructor expects an absolute one.
        juce::File fileFromAnswer (const juce::String& answer)
        {
            return juce::File::isAbsolutePath (answer) ? juce::File (answer) : juce::File();
        }
    }

    std::unique_ptr<Dialog> chooseFile (const FileRequest& request, std::function<void (const juce::File&)> answer)
    {
        if (testAnswers != nullptr)
        {
            return std::make_unique<AnsweredDialog> ([request, answer = std::move (answer)]
            {
                // Looked up at delivery: a test may end its answers first.
                const auto ask = testAnswers != nullptr ? testAnswers->file : nullptr;
                answer (ask ? ask (request) : juce::File());
            });
        }

        if (const auto line = answerFileLine ("file", request.title))
        {
            const auto chosen = fileFromAnswer (*line);

            // As the framework's save dialog does: a file that is there is
            // replaced only after a question, answered by the file's
            // "confirm" line (none cancels).
            if (request.mode == FileMode::save && chosen.exists())
                return askOkCancel ({ request.title, "There is already a file called \"" + chosen.getFileName()
                                                         + "\". Replace it?" },
                                    [chosen, answer = std::move (answer)] (bool replace)
                                    {
                                        answer (replace ? chosen : juce::File());
                                    });

            return std::make_unique<AnsweredDialog> ([chosen, answer = std::move (answer)] { answer (chosen); });
        }

        if (! hasDisplay())
        {
            log ("Plugin: No display to show \"" + request.title + "\", taken as cancelled");
            return std::make_unique<AnsweredDialog> ([answer = std::move (answer)] { answer (juce::File()); });
        }

        return std::make_unique<FileChooserDialog> (request, std::move (answer));
    }

    std::unique_ptr<Dialog> askOkCancel (const OkCancelRequest& request, std::function<void (bool)> answer)
    {
        if (testAnswers != nullptr)
        {
            return std::make_unique<AnsweredDialog> ([request, answer = std::move (answer)]
            {
                const auto ask = testAnswers != nullptr ? testAnswers->okCancel : nullptr;
                answer (ask ? ask (request) : false);
            });
        }

        if (const auto line = answerFileLine ("confirm", request.title))
        {
            // An exact comparison: "OK", "yes" or a missing line all count as Cancel.
            const bool ok = *line == "ok";
            return std::make_unique<AnsweredDialog> ([ok, answer = std::move (answer)] { answer (ok); });
        }

        if (! hasDisplay())
        {
            log ("Plugin: No display to show \"" + request.title + "\", taken as cancelled");
            return std::make_unique<AnsweredDialog> ([answer = std::move (answer)] { answer (false); });
        }

        return std::make_unique<OkCancelDialog> (request, std::move (answer));
    }

    // The set in force moves into `previous` and the new one takes its place. Scopes must end in
    // reverse order: with B opened inside A, ending B brings A back, and ending A brings back what
    // was there before, perhaps nothing.
    ScopedAnswers::ScopedAnswers (Answers answers)
        : previous (std::exchange (testAnswers, std::make_unique<Answers> (std::move (answers))))
    {
    }

    ScopedAnswers::~ScopedAnswers()
    {
        testAnswers = std::move (previous);
    }
}
