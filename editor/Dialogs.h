// The editor's file choosers and its OK/Cancel box, behind one small seam.
//
// Every dialog is asynchronous: the call shows it and returns at once, and
// the answer arrives later on the message thread. The returned `Dialog`
// owns what is on screen; destroying it closes the dialog, and its answer
// then never arrives. The processor keeps its open dialog in a member, so a
// processor that the host deletes while a dialog is open takes the dialog
// with it and no answer can reach it.
//
// Who answers, in this order:
//  1. `ScopedAnswers` set by a test in this process;
//  2. the answer file named by the environment variable KESTRIN_DIALOG_ANSWERS
//     (a test that loads the built plug-in into a host process cannot reach
//     the plug-in's own globals, so it answers through this file);
//  3. nobody when there is no display: the dialog is taken as cancelled, so a
//     host without a screen never waits on one;
//  4. the user, through the framework's dialogs.
// Whoever answers, the answer arrives through the message loop, never inside
// the call that opened the dialog.
//
// The answer file is a regular file of plain text of at most 64 KB, read
// when a dialog opens (anything else the variable names, a FIFO or a device,
// is never waited on and answers nothing):
//     file /absolute/path/of/the/file/to/return
//     confirm ok          (or: confirm cancel)
// A file chooser returns the `file` line's path, or cancels when there is no
// such line or its path is not absolute; an OK/Cancel box takes OK only from
// "confirm ok". A save dialog answered with a file that exists asks before
// replacing it, as the framework's does, and that question too takes OK only
// from "confirm ok". The file only picks what a dialog returns, exactly as a
// user could; nothing in it is run, and other lines are ignored. It is read
// by the shipped plug-in too: the hosted tests load the built bundle itself.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace dialogs
{
    enum class FileMode { open, save };

    struct FileRequest
    {
        FileMode mode = FileMode::open;
        juce::String title;
        juce::File start;       // a file or a folder; the empty File for the default place
        juce::String patterns;  // "*.kpf", or several joined by ';'
    };

    struct OkCancelRequest
    {
        juce::String title;
        juce::String text;
    };

    // An open dialog; destroying it closes the dialog without an answer.
    class Dialog
    {
    public:
        virtual ~Dialog() = default;
    };

    // `answer` gets the chosen file, or the empty File when the dialog is
    // cancelled. A save dialog asks before replacing an existing file.
    // Message thread only.
    std::unique_ptr<Dialog> chooseFile (const FileRequest& request,
                                        std::function<void (const juce::File&)> answer);

    // `answer` gets true for OK. The box shows the question icon; Return is
    // OK and Escape Cancel. Message thread only.
    std::unique_ptr<Dialog> askOkCancel (const OkCancelRequest& request, std::function<void (bool)> answer);

    // Answers given in this process, for tests. Each function is asked when
    // its dialog's answer is delivered (so never for a dialog closed before
    // that); a file function returns the empty File to cancel. An empty
    // function cancels its kind of dialog.
    struct Answers
    {
        std::function<juce::File (const FileRequest&)> file;
        std::function<bool (const OkCancelRequest&)> okCancel;
    };

    // Sets `answers` for its lifetime (they replace any set before and are
    // restored after). Message thread only.
    class ScopedAnswers
    {
    public:
        explicit ScopedAnswers (Answers answers);
        ~ScopedAnswers();

    private:
        std::unique_ptr<Answers> previous;

        JUCE_DECLARE_NON_COPYABLE (ScopedAnswers)
    };

    // The environment variable that names the answer file.
    inline constexpr const char* answerFileVariable = "KESTRIN_DIALOG_ANSWERS";
}
