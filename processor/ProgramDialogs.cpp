// The Open and Save dialogs of program files.
#include "Kestrin.h"

#include "BankLibrary.h"
#include "Log.h"

namespace
{
    constexpr const char* programPattern = "*.kpf";

    // The bank scan and the Open dialog find programs by ".kpf" exactly: a
    // name without it gets it added ("Pad" and "Pad.v2" become "Pad.kpf" and
    // "Pad.v2.kpf"), and ".KPF" is written in lower case.
    juce::File withProgramExtension (const juce::File& file)
    {
        const auto extension = file.getFileExtension();

        if (extension == ".kpf")
            return file;

        if (extension.equalsIgnoreCase (".kpf"))
            return file.withFileExtension ("kpf");

        return file.getSiblingFile (file.getFileName() + ".kpf");
    }
}

void Kestrin::openProgramDialog()
{
    dialogs::FileRequest request;
    request.mode = dialogs::FileMode::open;
    request.title = "Kestrin - Read Program";
    request.start = BankLibrary::getProgramFile (currentProgram);
    request.patterns = programPattern;

    openDialog = dialogs::chooseFile (request, [this] (const juce::File& chosen)
    {
        // Whatever was chosen, the program file of that name is loaded:
        // "song.txt" loads "song.kpf" beside it, or logs that it cannot.
        if (chosen != juce::File())
            loadProgramFile (chosen.withFileExtension ("kpf"));
    });
}

void Kestrin::saveProgramDialog()
{
    dialogs::FileRequest request;
    request.mode = dialogs::FileMode::save;
    request.title = "Kestrin - Save New Program";
    request.start = getApplicationDataFolder().getChildFile ("Banks");
    request.patterns = programPattern;

    // The saved file joins the bank library at its next rescan; the working
    // program keeps its index and name.
    openDialog = dialogs::chooseFile (request, [this] (const juce::File& chosen)
    {
        if (chosen == juce::File())
            return;

        const auto target = withProgramExtension (chosen);

        if (target == chosen || ! target.exists())
        {
            saveProgramFile (target);
            return;
        }

        // The dialog asked about replacing the name as typed, not about the
        // program file of that name: ask about that one before it goes.
        openDialog = dialogs::askOkCancel ({ "Kestrin - Save New Program",
                                             "Replace the program file \"" + target.getFileName() + "\"?" },
                                           [this, target] (bool replace)
                                           {
                                               if (replace)
                                                   saveProgramFile (target);
                                           });
    });
}
