// The effect states that the processor holds by value, one header for the
// whole chain: distortion, phaser, flanger, equaliser, compressor, chorus,
// stereo delay and plate reverb.
#pragma once

// The effect records are not written yet; the processor holds them so that
// the chain can be switched on without changing the processor's layout.
struct Phaser {};
struct Flanger {};
struct Equaliser {};
struct Compressor {};
struct StereoChorus {};
struct StereoDelay {};
struct PlateReverb {};
