// Entry of the processor benchmarks. The processor logs and keeps its files
// under HOME: point it at a fresh temporary folder (removed at the end), and
// give it a message manager.
#include <juce_events/juce_events.h>

#include <benchmark/benchmark.h>

#include <cstdlib>

int main (int argc, char** argv)
{
    char pattern[] = "/tmp/kestrin-bench-home-XXXXXX";
    const char* home = mkdtemp (pattern);
    if (home != nullptr)
        setenv ("HOME", home, 1);
    unsetenv ("XDG_DOCUMENTS_DIR");
    unsetenv ("XDG_CONFIG_HOME");

    int result = 0;

    {
        const juce::ScopedJuceInitialiser_GUI framework;

        benchmark::Initialize (&argc, argv);
        if (benchmark::ReportUnrecognizedArguments (argc, argv))
            result = 1;
        else
            benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }

    if (home != nullptr)
        juce::File (juce::String (home)).deleteRecursively();

    return result;
}
