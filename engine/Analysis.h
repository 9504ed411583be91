// Resynthesis analysis of a sampled sound: the first channel of a file is cut
// into 512 frames, each frame is windowed and transformed, spectral peaks
// that rise above a hearing-threshold curve and stand clear of their
// neighbourhood become up to 256 partials, and a second pass records each
// partial's amplitude and frequency deviation frame by frame.
//
// Plain functions on plain buffers and the program block; the processor's
// import reads the file and hands the samples to `analyseAudioIntoGroup`.
#pragma once

#include "ProgramData.h"

#include <cstddef>
#include <cstdint>

enum AnalysisWindow : uint8_t
{
    windowTriangular = 0,
    windowHann = 1,
    windowHamming = 2,
    windowBlackman = 3
};

enum AnalysisFftSize : uint8_t
{
    fftSize1024 = 0,
    fftSize2048 = 1,
    fftSize4096 = 2,
    fftSize8192 = 3
};

// Files shorter than this are padded with zeros.
inline constexpr int shortestAnalysedLength = 65536;

// The longest stretch of a file that is analysed (128 MB of samples, about
// 12.7 minutes at 44.1 kHz); a longer file is analysed from its start up to
// this length.
inline constexpr int longestAnalysedLength = 1 << 25;

inline constexpr int maxAnalysisPartials = numPartials;
inline constexpr float normalisationFloor = 0.01f;
inline constexpr float magnitudeFloor = 0.000001f;
inline constexpr float levelFloor = -120.0f;
inline constexpr float hearingThresholdOffset = -92.0f;
inline constexpr float peakProminence = 7.0f;
inline constexpr float lowBandEdge = 5500.0f;
inline constexpr float highBandEdge = 11000.0f;

// Frequency ratio 1 sounds at this frequency.
inline constexpr float referenceFrequency = 261.62558f;

// The transform length of an `AnalysisFftSize` (values past the last size
// take the last size).
int analysisFftLength (uint8_t fftSize) noexcept;

// Fills n points of the periodic window (denominator n). Values past the
// last window take the Blackman window.
void fillAnalysisWindow (float* window, int n, uint8_t windowType) noexcept;

// Decimation-in-time radix-2 transform of n complex values held as 2n
// interleaved floats (real first), forward sign, no scaling; n is a power of
// two of at least 2. The twiddle factors come from a single-precision
// recurrence per stage.
void fftInPlace (float* data, int n) noexcept;

// The threshold-of-hearing curve in dB at a frequency in Hz, plus an offset.
float absoluteThresholdOfHearing (float frequency, float offset) noexcept;

// The level in dB of bin k of an n-point spectrum: 20 log10 (2 |X(k)| / n),
// or -120 dB for a magnitude below 1e-6.
float spectrumLevel (const float* spectrum, int bin, int n) noexcept;

// True when bin k stands 7 dB clear of the bins around it (two away below
// 5.5 kHz, two and three away up to 11 kHz, two to six away above). Bins
// below 0 read bin 0; bins past the end read the last bin.
bool isSpectralPeak (const float* spectrum, int bin, float frequency, int n) noexcept;

// True when one of the first count values equals value.
bool arrayContains (const int* array, int count, int value) noexcept;

// Sets non-finite samples to 0, then divides every sample by the largest
// magnitude, but by no less than 0.01. Returns the divisor.
float normaliseSamples (float* samples, std::size_t count) noexcept;

// The number of samples analysed for a file of fileLength samples: at least
// the shortest analysed length, at most the longest.
std::size_t analysedLengthFor (int64_t fileLength) noexcept;

// The hop between frame starts for an analysed length, and the first sample
// of a frame.
float analysisHop (std::size_t length) noexcept;
std::size_t analysisFrameStart (int frame, float hop) noexcept;

struct AudioAnalysisResult
{
    int partialCount = 0;
    float divisor = 0.0f;   // what the samples were divided by
};

// Analyses `length` samples (normalised in place) into one group of the
// program, or into both groups when linked: the partials found get phase 0,
// amplitude 1 and their ratio; the found partials' tracks come from the
// second pass and the other partials' tracks become 0; frame length, loop
// points and partial count are set; then the written groups are sorted by
// ratio (the other group first). Pans are not written: each partial's pan
// moves with it through its own group's sort.
// `length` must be at least the shortest analysed length.
AudioAnalysisResult analyseAudioIntoGroup (ProgramData& program, int group, bool linked,
                                           float* samples, std::size_t length, double sampleRate,
                                           uint8_t windowType, uint8_t fftSize);

// Sorts partials 0 .. count-1 of one group by rising ratio, count being the
// group's partial count (limited to 256); equal ratios keep their order.
// Only that group's values move (phase, amplitude, ratio, pan and both
// tracks); the other group's stay where they are.
void sortGroupByRatio (ProgramData& program, int group);
