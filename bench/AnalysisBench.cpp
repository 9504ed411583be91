// The resynthesis analysis without file reading: a sound of 10 and 60 s at
// 44.1 kHz at every transform size, and a 1024 x 1024 picture.
#include "Analysis.h"
#include "ImageImport.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

namespace
{
    // Times the resynthesis steps on input made in memory before the timed loop starts, so making
    // it does not count. The audio case copies a cached tone, resets a program and then analyses
    // the copy into group A again and again, reporting the last run's partial count. The transform
    // and the picture case likewise reuse one buffer and one program for all their iterations.
    constexpr double sampleRate = 44100.0;

    // A 110 Hz tone with harmonics up to 11 kHz, falling as 1/k, and a
    // little noise: a sound that yields many partials.
    std::vector<float> richSound (std::size_t length)
    {
        std::vector<float> out (length);
        std::mt19937 random (1);
        std::normal_distribution<float> noise (0.0f, 0.001f);

        for (std::size_t i = 0; i < length; ++i)
        {
            double v = 0.0;
            // The highest harmonic is 100 * 110 = 11,000 Hz, below the Nyquist frequency of 22,050
            // Hz, so none folds back. The sum peaks near 1.85, and the factor 0.3 brings that to
            // about 0.56.
            for (int k = 1; k <= 100; ++k)
                v += std::sin (2.0 * std::numbers::pi * 110.0 * k * (double) i / sampleRate) / k;
            out[i] = (float) (0.3 * v) + noise (random);
        }

        return out;
    }

    const std::vector<float>& soundOf (int seconds)
    {
        // Sixty seconds take 2,646,000 samples of 100 sines each, so both sounds are made once, on
        // the first call, and kept. Any length other than 10 gives the long one.
        static const auto ten = richSound (10 * 44100);
        static const auto sixty = richSound (60 * 44100);
        return seconds == 10 ? ten : sixty;
    }
}

static void analyseAudio (benchmark::State& state)
{
    const int seconds = (int) state.range (0);
    const auto fftSize = (uint8_t) state.range (1);
    // Plain auto makes a copy here. The analysis normalises in place, and the cached sound has to
    // stay as it was for the next case.
    auto samples = soundOf (seconds);
    auto program = std::make_unique<ProgramData>();
    resetProgramData (*program);
    int partials = 0;

    // Normalising in place again costs the same as the first time.
    for (auto _ : state)
        partials = analyseAudioIntoGroup (*program, groupA, false, samples.data(), samples.size(), sampleRate,
                                          windowBlackman, fftSize).partialCount;

    state.counters["partials"] = partials;
    state.SetLabel (std::to_string (seconds) + " s, " + std::to_string (analysisFftLength (fftSize)) + " points");
}
BENCHMARK (analyseAudio)->ArgsProduct ({ { 10, 60 }, { fftSize1024, fftSize2048, fftSize4096, fftSize8192 } })
                        ->Unit (benchmark::kMillisecond);

static void fft (benchmark::State& state)
{
    const int n = (int) state.range (0);
    // Two floats per point: 8192 points need 16,384 floats.
    std::vector<float> data ((std::size_t) (2 * n), 0.25f);

    for (auto _ : state)
    {
        fftInPlace (data.data(), n);
        benchmark::DoNotOptimize (data.data());
    }
}
BENCHMARK (fft)->Arg (1024)->Arg (2048)->Arg (4096)->Arg (8192);

static void mapPicture (benchmark::State& state)
{
    const int size = 1024;
    std::vector<RgbPixel> pixels ((std::size_t) (size * size));
    // The bytes of the index become the colour. For x = 300, y = 70 the index is 71,980, which
    // gives 44, 25 and 1.
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = { (uint8_t) i, (uint8_t) (i >> 8), (uint8_t) (i >> 16) };

    const PixelSource source = [&] (int x, int y) { return pixels[(std::size_t) (y * size + x)]; };
    float pans[numPartials] {};
    auto program = std::make_unique<ProgramData>();
    resetProgramData (*program);

    for (auto _ : state)
        imageToPartials (*program, groupA, false, size, size, source, pans);
}
BENCHMARK (mapPicture)->Unit (benchmark::kMillisecond);
