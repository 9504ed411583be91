// The distortion, first in the effect chain: a pre-gain into the soft
// clipper, an output gain and the mix law. It keeps no state.
#pragma once

// In place on count samples of one channel; the bytes are 0..128.
void applyDistortion (float* samples, int count, int drive, int gain, int mix) noexcept;

// The pre-gain 1/g^2 with g = (129 - drive)/128: 0.98456 at drive 0,
// 16384 at drive 128.
float distortionPreGain (int drive) noexcept;
