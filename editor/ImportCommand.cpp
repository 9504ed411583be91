// The Import command: a file chooser for one audio file or picture, whose
// answer is analysed into the selected group (both groups when linked).
#include "Kestrin.h"

#include "KestrinEditor.h"

namespace
{
    // The pictures and audio files that a drop accepts, as patterns joined
    // by ';': "*.png;*.jpg;*.bmp;*.wav;...".
    juce::String importFilePatterns()
    {
        juce::StringArray patterns;

        for (const auto& extension : CKestrinEditor::acceptedExtensions())
            if (extension != ".kpf")
                patterns.add ("*" + extension);

        return patterns.joinIntoString (";");
    }
}

void Kestrin::openImportDialog()
{
    dialogs::FileRequest request;
    request.mode = dialogs::FileMode::open;
    request.title = juce::String::formatted ("Kestrin - Wave Resynthesis (Group '%c')", selectedGroup != 0 ? 'B' : 'A');
    request.start = importFolder;
    request.patterns = importFilePatterns();

    openDialog = dialogs::chooseFile (request, [this] (const juce::File& chosen)
    {
        // A file that cannot be read leaves the program as it was; the next
        // Import still starts in its folder.
        if (chosen != juce::File())
        {
            importFolder = chosen.getParentDirectory();
            importFile (chosen);
        }

        // Chosen or not, the editor repaints and the host hears of it; only a
        // chosen file marks the host's session as changed.
        sendChangeMessage();
        updateHostDisplay (ChangeDetails().withNonParameterStateChanged (chosen != juce::File()));
    });
}
