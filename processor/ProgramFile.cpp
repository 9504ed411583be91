#include "ProgramFile.h"

bool writeProgramStream (juce::OutputStream& out, const ProgramData& program)
{
    bool written = false;

    {
        juce::GZIPCompressorOutputStream gzip (out, 9, juce::GZIPCompressorOutputStream::windowBitsGZIP);
        written = gzip.write (&program, sizeof (ProgramData));
        gzip.flush();
    }

    out.flush();
    return written;
}

juce::int64 readProgramStream (juce::InputStream& in, ProgramData& program)
{
    juce::GZIPDecompressorInputStream gzip (&in, false, juce::GZIPDecompressorInputStream::gzipFormat);
    const int delivered = gzip.read (&program, (int) sizeof (ProgramData));
    return juce::jmax (0, delivered);
}

ProgramFileWrite writeProgramFile (const juce::File& target, const ProgramData& program)
{
    if (target == juce::File() || target.isDirectory()
        || (target.existsAsFile() && ! target.hasWriteAccess()))
        return ProgramFileWrite::cannotOpen;

    // Hidden, and with an extension that the bank scan never takes for a
    // program, should a crash leave it behind.
    const auto temporary = target.getParentDirectory()
                               .getNonexistentChildFile ("." + target.getFileName() + "-saving", ".tmp", false);
    bool complete = false;

    {
        juce::FileOutputStream out (temporary);

        if (! out.openedOk())
            return ProgramFileWrite::cannotOpen;

        complete = writeProgramStream (out, program) && out.getStatus().wasOk();
    }

    // On one file system this is a rename, which replaces the target at once.
    if (complete && temporary.replaceFileIn (target))
        return ProgramFileWrite::written;

    temporary.deleteFile();
    return ProgramFileWrite::cannotWrite;
}
