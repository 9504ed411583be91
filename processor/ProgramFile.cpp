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
