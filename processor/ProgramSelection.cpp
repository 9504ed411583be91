// Program files and program selection: loading a program file into the
// working program, selecting a program of the bank library by flat index,
// the PROGRAM field's text and saving the working program.
#include "Kestrin.h"

#include "BankLibrary.h"
#include "Log.h"
#include "ProgramFile.h"

#include <cstring>

namespace
{
    void log (const juce::String& text)
    {
        logMessage (juce::String (logPrefix) + text);
    }

    // UTF-8 of one code point; anything that is no character becomes U+FFFD.
    int encodeUtf8 (juce::juce_wchar c, char* out)
    {
        if ((c >= 0xd800 && c <= 0xdfff) || c > 0x10ffff)
            c = 0xfffd;

        if (c < 0x80)
        {
            out[0] = (char) c;
            return 1;
        }

        if (c < 0x800)
        {
            out[0] = (char) (0xc0 | (c >> 6));
            out[1] = (char) (0x80 | (c & 0x3f));
            return 2;
        }

        if (c < 0x10000)
        {
            out[0] = (char) (0xe0 | (c >> 12));
            out[1] = (char) (0x80 | ((c >> 6) & 0x3f));
            out[2] = (char) (0x80 | (c & 0x3f));
            return 3;
        }

        out[0] = (char) (0xf0 | (c >> 18));
        out[1] = (char) (0x80 | ((c >> 12) & 0x3f));
        out[2] = (char) (0x80 | ((c >> 6) & 0x3f));
        out[3] = (char) (0x80 | (c & 0x3f));
        return 4;
    }
}

void Kestrin::selectProgram (int index)
{
    if ((unsigned) index >= (unsigned) BankLibrary::getNumPrograms())
        return;

    currentProgram = index;

    // A rescan in between may have taken the program away: the load then
    // fails on the empty path.
    const auto file = BankLibrary::getProgramFile (index);

    log ("Plugin: Setting program " + juce::String (index) + " loading from " + file.getFullPathName());
    loadProgramFile (file);
}

void Kestrin::loadProgramFile (const juce::File& file)
{
    const auto path = file.getFullPathName();
    log ("Loading program from file " + path + "...");

    {
        // A folder opens for reading here but delivers nothing: it is no file.
        juce::FileInputStream in (file);

        if (file.isDirectory() || ! in.openedOk())
        {
            log ("Cannot open read stream for " + path);
            return;
        }

        // Whatever the stream delivers counts as loaded; a short, damaged or
        // plain file leaves the rest of the program as it was.
        replaceProgram ([&in] (ProgramData& target)
        {
            readProgramStream (in, target);
            return true;
        });
    }

    currentProgram = BankLibrary::indexOfFile (file);
    setProgramName (file.getFileNameWithoutExtension());

    // On the audio thread this only marks the picture for the message thread.
    requestSpectrumImageRebuild();
    guiDirty = 1;

    // On the audio thread the editor's timer repaints from guiDirty: no
    // message is posted from there.
    if (juce::MessageManager::existsAndIsCurrentThread())
        sendChangeMessage();

    updateHostDisplay (ChangeDetails().withProgramChanged (true).withNonParameterStateChanged (true));
    announceParameterValues();
}

juce::String Kestrin::getProgramDisplayName (int index)
{
    if (index < 0)
        return programName[0] != 0 ? juce::String::fromUTF8 (programName, (int) strnlen (programName, sizeof (programName)))
                                   : juce::String ("000 Memory");

    return BankLibrary::getProgramFile (index).getFileNameWithoutExtension();
}

void Kestrin::saveProgramFile (const juce::File& file)
{
    const auto path = file.getFullPathName();
    log ("Saving program to file " + path);

    // Compress from a copy, so that the audio thread never waits for the
    // compression.
    switch (writeProgramFile (file, *copyProgram()))
    {
        case ProgramFileWrite::written:     break;
        case ProgramFileWrite::cannotOpen:  log ("Cannot open write stream for " + path); break;
        case ProgramFileWrite::cannotWrite: log ("Cannot write program file " + path); break;
    }
}

void Kestrin::setProgramName (const juce::String& name)
{
    std::memset (programName, 0, sizeof (programName));

    const auto kept = name.substring (0, 62);
    size_t used = 0;

    for (auto text = kept.getCharPointer(); ! text.isEmpty();)
    {
        char bytes[4];
        const auto length = (size_t) encodeUtf8 (text.getAndAdvance(), bytes);

        if (used + length > sizeof (programName) - 1)
            break;

        std::memcpy (programName + used, bytes, length);
        used += length;
    }
}
