// The effect states that the processor holds by value, one header for the
// whole chain: distortion, phaser, flanger, equaliser, compressor, chorus,
// stereo delay and plate reverb.
#pragma once

#include "Compressor.h"
#include "Distortion.h"
#include "EffectMath.h"
#include "Equaliser.h"
#include "Flanger.h"
#include "Phaser.h"
#include "PlateReverb.h"
#include "StereoChorus.h"
#include "StereoDelay.h"
