#include "OscillatorBank.h"

#include <cstdlib>
#include <new>

template <typename T>
void AlignedArray<T>::allocate (std::size_t numElements)
{
    free();

    void* storage = std::aligned_alloc (16, ((numElements * sizeof (T) + 15) / 16) * 16);

    if (storage == nullptr)
        throw std::bad_alloc();

    data = static_cast<T*> (storage);
    size = numElements;
}

template <typename T>
void AlignedArray<T>::free() noexcept
{
    if (data != nullptr)
        std::free (data);

    data = nullptr;
    size = 0;
}

template struct AlignedArray<float>;
template struct AlignedArray<FloatVector4>;

OscillatorBank::OscillatorBank()
{
    phase.allocate (maxPartials);
    increment.allocate (maxPartials);
    amplitude.allocate (maxPartials);
    amplitudeStep.allocate (maxPartials);
    gainLeft.allocate (maxPartials);
    gainRight.allocate (maxPartials);
    laneLeft.allocate (maxSamples);
    laneRight.allocate (maxSamples);
}

OscillatorBank::~OscillatorBank()
{
    laneRight.free();
    laneLeft.free();
    gainRight.free();
    gainLeft.free();
    amplitudeStep.free();
    amplitude.free();
    increment.free();
    phase.free();
}
