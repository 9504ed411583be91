// Host programs: what the framework's wrappers offer a host as its program
// list. The plug-in's own programs are the bank library's, chosen by flat
// index through selectProgram; VST 2 hosts pass MIDI program changes on as
// MIDI and see one host program, "Init". VST 3 has no program-change event:
// a VST 3 host delivers a MIDI program change as the program-change
// parameter of the program list, which the framework's wrapper creates only
// for more than one host program. So the VST 3 form offers the library's
// programs as its host programs, and a host program write selects that
// library program.
#include "Kestrin.h"

#include "BankLibrary.h"

int Kestrin::getNumPrograms()
{
    return hostProgramCount;
}

int Kestrin::getCurrentProgram()
{
    // A working program that is no library program (a file from elsewhere,
    // a reset) reads as host program 0.
    const int index = currentProgram;
    return hostProgramCount > 1 && juce::isPositiveAndBelow (index, hostProgramCount) ? index : 0;
}

void Kestrin::setCurrentProgram (int index)
{
    if (hostProgramCount <= 1 || ! juce::isPositiveAndBelow (index, hostProgramCount))
        return;

    // The value the host already has is no change: the framework and hosts
    // write it back when they restore or resynchronise their parameters.
    if (index == getCurrentProgram())
        return;

    if (holdingRestoredProgram.load())
    {
        // The host's view of the program is stale now: tell it again.
        hostProgramSync.triggerAsyncUpdate();
        return;
    }

    // Inside the block call and on the message thread the selection runs at
    // once; from any other host thread (a host that forwards MIDI program
    // changes to the edit controller from its audio thread) the next block
    // takes it, so that the load never reads a file outside the block call
    // and never waits for the block's lock.
    if (isRenderingThread() || juce::MessageManager::existsAndIsCurrentThread())
        selectProgram (index);
    else
        pendingHostProgram.store (index);
}

const juce::String Kestrin::getProgramName (int index)
{
    if (hostProgramCount > 1 && juce::isPositiveAndBelow (index, hostProgramCount))
    {
        // The library as it is now; a program that a later rescan took away
        // keeps a name, as hosts reject an empty one.
        const auto name = BankLibrary::getProgramFile (index).getFileNameWithoutExtension();

        if (name.isNotEmpty())
            return name;
    }

    return "Init";
}

void Kestrin::changeProgramName (int, const juce::String&) {}

void Kestrin::holdHostProgramAfterRestore()
{
    pendingHostProgram.store (-1);
    holdingRestoredProgram.store (true);
}

void Kestrin::applyPendingHostProgram()
{
    holdingRestoredProgram.store (false, std::memory_order_relaxed);

    if (const int index = pendingHostProgram.exchange (-1); index >= 0)
    {
        selectProgram (index);
        programMayHaveChanged();
    }
}
