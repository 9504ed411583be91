// Sums up to 256 sine partials with per-partial amplitude ramps and left and
// right gains, eight partials at a time as two four-lane SSE vectors.
#pragma once

#include <cstddef>
#include <cstdint>

// Storage aligned to 16 bytes. Allocating again frees the old storage first.
template <typename T>
struct AlignedArray
{
    T* data = nullptr;
    std::size_t size = 0;

    AlignedArray() = default;
    AlignedArray (const AlignedArray&) = delete;
    AlignedArray& operator= (const AlignedArray&) = delete;
    ~AlignedArray() { free(); }

    void allocate (std::size_t numElements);
    void free() noexcept;

    T& operator[] (std::size_t i) noexcept { return data[i]; }
    const T& operator[] (std::size_t i) const noexcept { return data[i]; }
};

// Which oscillator loops a voice runs: the scalar double-precision
// addPartialScalar, or the bank's SSE2 or AVX2 loops (the same bits).
enum class BankPath : uint8_t
{
    plain,
    sse2,
    avx2
};

struct alignas (16) FloatVector4
{
    float lane[4];
};

struct OscillatorBank
{
    static constexpr int maxPartials = 256;
    static constexpr int maxSamples = 4096;

    AlignedArray<float> phase;          // radians at the first sample of the call
    AlignedArray<float> increment;      // radians per sample
    AlignedArray<float> amplitude;      // at the first sample
    AlignedArray<float> amplitudeStep;  // added after every sample
    AlignedArray<float> gainLeft;
    AlignedArray<float> gainRight;
    AlignedArray<FloatVector4> laneLeft;   // one vector per sample; lane j sums partials j mod 4
    AlignedArray<FloatVector4> laneRight;

    OscillatorBank();
    ~OscillatorBank();
    OscillatorBank (const OscillatorBank&) = delete;
    OscillatorBank& operator= (const OscillatorBank&) = delete;

    // Renders slots 0..numPartials-1 (rounded up to a group of eight) and
    // overwrites outLeft/outRight[0..numSamples-1], with the SSE2 loops.
    void render (double* outLeft, double* outRight, int numPartials, int numSamples);

    // The same on the AVX2 loops when the path is avx2 and the CPU has AVX2
    // (the same bits), else as above.
    void render (double* outLeft, double* outRight, int numPartials, int numSamples, BankPath path);

    // Adds slots firstPartial..firstPartial+7 into the lane accumulators.
    void renderGroupOfEight (int firstPartial, int numSamples);

private:
    static void foldLanes (const FloatVector4* lanes, double* out, int numSamples) noexcept;
};

bool hasSseSupport();
bool hasAvx2Support();


// The fastest path this CPU runs.
BankPath fastestBankPath();

void addPartialScalar (double phase, double increment, double amplitude, double amplitudeStep,
                       double gainLeft, double gainRight, int numSamples,
                       double* outLeft, double* outRight);
